#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dc09/supervision.hpp"

namespace talvero::dc09 {

// Where the supervision of the panels' accounts is kept across a restart.
inline constexpr std::string_view kHeardFileName = "Talvero_dc09_heard.dat";

// The file's text: a first line naming it, then one line an account:
//   talvero-dc09-heard 1
//   1234 1797030903123 1
// the account, its last message in ms since 1970 (UTC), its raised levels
// (bit 0: level 1 ... bit 2: level 3).
std::string HeardText(const std::vector<HeardRecord>& records);

struct HeardRead {
  std::vector<HeardRecord> records;
  // Why the file as a whole was not taken (no records then); none when it was.
  std::optional<std::string> refused;
  size_t badLines = 0;  // lines left out, each unreadable
};
HeardRead ReadHeardText(std::string_view text);

// The file as ReadHeardText reads it; no records when there is none. Throws
// when it cannot be read.
HeardRead ReadHeardFile(const std::filesystem::path& path);

// Writes the records atomically (beside the file, synced, renamed); throws
// when it cannot.
void WriteHeardFile(const std::filesystem::path& path, const std::vector<HeardRecord>& records);

}  // namespace talvero::dc09
