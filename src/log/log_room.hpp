#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvero {

// What a log file may take: a bound of its own, and a share of the free space
// it must leave on its file system so that the journal and the database always
// find room. Zero switches either off.
struct LogRoomLimits {
  // Free space kept: kMostReserved, or an eighth of a smaller file system.
  static constexpr uint64_t kMostReserved = 64ull << 20;

  uint64_t fileBytes = 0;
  // The reserve divided by this: routine lines stop first (1), the important
  // ones at half of it (2).
  unsigned reserveShare = 0;
};

// The file and its file system at the moment of a write.
struct LogSpace {
  uint64_t fileBytes = 0;
  uint64_t freeBytes = 0;
  uint64_t fileSystemBytes = 0;
};

enum class LogShortage : uint8_t { None, FileFull, DiskLow };

// The free space a log leaves on a file system of this size.
uint64_t LogReserve(uint64_t fileSystemBytes, unsigned reserveShare);

// Whether text of this size fits. Pure logic.
LogShortage ShortageFor(const LogSpace& space, size_t textBytes, const LogRoomLimits& limits);

// The line a log gets once when its lines start to be left out, and the one
// when they are written again.
std::string ShortageNote(LogShortage shortage, const LogSpace& space, const LogRoomLimits& limits);
std::string LeftOutNote(uint64_t lines);

}  // namespace talvero
