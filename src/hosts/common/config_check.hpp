#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "hosts/common/command_line.hpp"

namespace talvero {

inline constexpr std::string_view kProblemPrefix = "Problem: ";

// What a start of the service in the home would do, as told by its settings
// and the files it reads, one fact a line; a line that begins with
// kProblemPrefix tells what is wrong. Reads only: nothing is created,
// upgraded or locked, so it may run beside the service.
struct ConfigReport {
  std::vector<std::string> lines;
  bool ok = true;  // no problem found
};

ConfigReport CheckConfig(const CommandLine& line, const std::filesystem::path& home);

}  // namespace talvero
