/*
 * Brings a settings file on disk up to the current layout of keys. A missing file is written with
 * the default lines, and a recognised older layout is rewritten with the missing keys added. Any
 * other layout is left untouched. The work runs inside Guarded, whose result is returned.
 */
#include "config/rewrite_settings_file.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "base/guard.hpp"
#include "base/text_file.hpp"
#include "config/setting_table.hpp"
#include "config/settings_lines.hpp"

namespace talvero {
namespace {

// Layout of 7 bare values for the keys 0..6.
constexpr size_t kBareValueLines = 7;

}  // namespace

bool RewriteSettingsFile_Old2New(const std::filesystem::path& path, Logger& log) {
  return Guarded(log, "RewriteSettingsFile_Old2New", [&] {
    if (!std::filesystem::exists(path)) {
      ReplaceFileWithLines(path, DefaultSettingsLines());
      return;
    }
    // A layout that UpgradedSettingsLines does not recognise gives nullopt, so such a file is
    // never rewritten.
    if (const auto upgraded = UpgradedSettingsLines(ReadWholeFile(path))) {
      ReplaceFileWithLines(path, *upgraded);
    }
  });
}

std::optional<std::vector<std::string>> UpgradedSettingsLines(std::string_view text) {
  const std::vector<std::string_view> lines = SplitLines(text);
  std::vector<std::string> upgraded;
  // Bare values are recognised by exactly seven lines and no '=' anywhere in the text; line k
  // becomes the keyed line of key k.
  if (lines.size() == kBareValueLines && text.find('=') == std::string_view::npos) {
    for (size_t k = 0; k < kBareValueLines; ++k) {
      upgraded.push_back(SettingLine(static_cast<SettingKey>(k), lines[k]));
    }
  } else if (lines.size() == 11 || lines.size() == 13) {
    // Files of 11 or 13 lines are kept verbatim as already keyed; only their missing tail is added
    // below.
    upgraded.assign(lines.begin(), lines.end());
  } else {
    return std::nullopt;
  }
  // The keys the old layout lacks, with their built-in values.
  for (size_t k = lines.size(); k < kSettingKeyCount; ++k) {
    upgraded.push_back(SettingLine(static_cast<SettingKey>(k), kSettingTable[k].builtIn));
  }
  return upgraded;
}

}  // namespace talvero
