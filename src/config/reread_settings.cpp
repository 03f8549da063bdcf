/*
 * Reads the settings file again and applies only the grid rows whose value differs from the one in
 * force, gathering a line of changes for the log. A row whose file value validates to the text
 * already shown is skipped without calling CheckSetValue. The others go through it, and their new
 * texts replace the old ones in the result.
 */
#include "config/reread_settings.hpp"

#include <fmt/format.h>

#include "base/guard.hpp"
#include "base/text_file.hpp"
#include "base/trim.hpp"
#include "config/setting_value.hpp"
#include "config/settings_lines.hpp"

namespace talvero {

std::optional<SettingsReread> RereadSettings(SettingsEditor& editor,
                                             const std::filesystem::path& path,
                                             const ShownSettings& inForce) {
  std::optional<SettingsReread> reread;
  Guarded(editor.Log(), "ReadSettings", [&] {
    if (!std::filesystem::exists(path)) {
      return;
    }
    const auto values = FindSettingValues(SplitLines(ReadWholeFile(path)));
    SettingsReread result{inForce, {}};
    for (size_t r = 0; r < kSettingsGridRowCount; ++r) {
      const SettingKey key = kSettingsGridRows[r].key;
      const std::string& text = values[static_cast<size_t>(key)];
      const SettingDef& def = SettingDefOf(key);
      // The comparison is made after trimming and validation, so a value that differs only in
      // surrounding spaces, or that validates to the same text, counts as unchanged.
      if (ValidateSetting(def, TrimText(text)).text == inForce.values[r]) {
        continue;
      }
      const std::string now = editor.CheckSetValue(static_cast<int>(key), text).text;
      // The key encrypts the units' frames: the log says only that it changed.
      const std::string change = key == SettingKey::EncryptionKey
                                     ? fmt::format("{} changed", def.name)
                                     : fmt::format("{} {} -> {}", def.name, inForce.values[r], now);
      // Changes are joined with ", ": two edits give "A 1 -> 2, B x -> y".
      result.changes += (result.changes.empty() ? "" : ", ") + change;
      result.shown.values[r] = now;
    }
    reread = std::move(result);
  });
  return reread;
}

}  // namespace talvero
