#pragma once

#include <array>
#include <string>
#include <vector>

#include "config/setting_table.hpp"

namespace talvero {

// An engine setting whose value in the file is not valid, and the value that
// takes its place.
struct SettingFallback {
  SettingKey key;
  std::string read;  // trimmed; empty for a missing key
  std::string taken;
};

// The engine settings of the file's values that fall back, in key order.
std::vector<SettingFallback> SettingFallbacks(
    const std::array<std::string, kSettingKeyCount>& values);

// One line for the administrator: the key, what was read, why it is refused
// and what is taken instead.
std::string FallbackText(const SettingFallback& fallback);

}  // namespace talvero
