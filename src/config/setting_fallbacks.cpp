/*
 * Finds the engine settings whose values in the settings file fail validation and words one
 * message for each. SettingFallbacks walks the key table in key order and skips flag keys. It
 * trims each value and keeps those that ValidateSetting refuses, together with the value the check
 * gives in their place. FallbackText then turns one such record into a line for the administrator,
 * with RuleText describing the form that was expected.
 */
#include "config/setting_fallbacks.hpp"

#include <fmt/format.h>

#include "base/trim.hpp"
#include "base/visible_text.hpp"
#include "config/setting_value.hpp"
#include "config/settings_lines.hpp"

namespace talvero {
namespace {

// The description comes from the table's rule and its min and max. A flag, like any rule not named
// in the switch, leaves the switch and reads "0 or 1".
std::string RuleText(const SettingDef& def) {
  switch (def.rule) {
    case SettingRule::Range:
    case SettingRule::FourDigits:
      return fmt::format("a whole number from {} to {}", def.min, def.max);
    case SettingRule::RangeOrZero:
      return fmt::format("0 or a whole number from {} to {}", def.min, def.max);
    case SettingRule::NameLength:
      return fmt::format("a name of {} to {} characters", def.min, def.max);
    case SettingRule::Flag:
      break;
  }
  return "0 or 1";
}

}  // namespace

std::vector<SettingFallback> SettingFallbacks(
    const std::array<std::string, kSettingKeyCount>& values) {
  std::vector<SettingFallback> fallbacks;
  for (size_t i = 0; i < kSettingKeyCount; ++i) {
    const SettingDef& def = kSettingTable[i];
    if (def.rule == SettingRule::Flag) {
      continue;  // the desktop's flags, no engine settings
    }
    const std::string read(TrimText(values[i]));
    // When the check fails, check.text is the value used instead; it is stored as taken.
    const SettingCheck check = ValidateSetting(def, read);
    if (!check.valid) {
      fallbacks.push_back({static_cast<SettingKey>(i), read, check.text});
    }
  }
  return fallbacks;
}

std::string FallbackText(const SettingFallback& fallback) {
  const SettingDef& def = SettingDefOf(fallback.key);
  // An empty read value means the key had no value at all, so no rule text is given for it.
  const std::string what =
      fallback.read.empty()
          ? fmt::format("{} has no value in {}", def.name, kSettingsFileName)
          : fmt::format("{} \"{}\" in {} is not {}", def.name, VisibleText(fallback.read),
                        kSettingsFileName, RuleText(def));
  // The port's fallback moves the receiver away from where the units send.
  if (fallback.key == SettingKey::TcpUdpSrvPort) {
    // The port gets its own wording, which also says the receiver listens on every address.
    return fmt::format("{}: the receiver listens on port {} on every address instead", what,
                       fallback.taken);
  }
  return fmt::format("{}: {} is taken instead", what, fallback.taken);
}

}  // namespace talvero
