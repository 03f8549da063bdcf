/*
 * Reads the settings file into what the grid shows and the host applies. Each grid row's value
 * goes through the editor's CheckSetValue, whose text is kept for that row. The check boxes and
 * the start-up entry are read as flags, and invalid values are collected as fallbacks. A throw
 * before the end leaves the result nullopt.
 */
#include "config/read_settings.hpp"

#include <array>
#include <string>

#include "base/guard.hpp"
#include "base/text_file.hpp"
#include "base/trim.hpp"
#include "config/save_settings.hpp"
#include "config/setting_value.hpp"
#include "config/settings_lines.hpp"

namespace talvero {
namespace {

// A flag is on only when its trimmed text validates to the number 1; any other number reads as
// off.
bool FlagIsOn(const std::array<std::string, kSettingKeyCount>& values, SettingKey key) {
  const SettingDef& def = SettingDefOf(key);
  return ValidateSetting(def, TrimText(values[static_cast<size_t>(key)])).number == 1;
}

}  // namespace

std::optional<SettingsRead> ReadSettings(SettingsEditor& editor,
                                         const std::filesystem::path& path) {
  std::optional<SettingsRead> read;
  Guarded(editor.Log(), "ReadSettings", [&] {
    // With no file nothing is applied and nullopt is returned, before any read could throw.
    if (!std::filesystem::exists(path)) {
      return;
    }
    const std::string text = ReadWholeFile(path);
    const auto values = FindSettingValues(SplitLines(text));
    SettingsRead result;
    for (size_t r = 0; r < kSettingsGridRowCount; ++r) {
      const SettingKey key = kSettingsGridRows[r].key;
      result.shown.values[r] =
          editor.CheckSetValue(static_cast<int>(key), values[static_cast<size_t>(key)]).text;
    }
    result.shown.systemTray = FlagIsOn(values, SettingKey::SystemTray);
    result.shown.playSounds = FlagIsOn(values, SettingKey::PlaySounds);
    result.autoStartUp = FlagIsOn(values, SettingKey::AutoStartUp);
    result.fallbacks = SettingFallbacks(values);
    // The file is rewritten from the texts CheckSetValue gave, so it holds the values as checked.
    if (editor.Host() == HostKind::Desktop) {
      SaveSettings(path, result.shown, editor.Log());
    }
    read = std::move(result);
  });
  return read;
}

}  // namespace talvero
