/*
 * Decides whether a log line fits its file's bound and the free-space reserve, and words the notes
 * a log gets when lines start or stop being left out. ShortageFor tests the file bound first, then
 * free space against LogReserve plus the text's size.
 */
#include "log/log_room.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace talvero {
namespace {

std::string Megabytes(uint64_t bytes) {
  // One MB here is 1 << 20 bytes.
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1 << 20));
}

}  // namespace

// Example: on a 1 GiB file system an eighth is 128 MiB, capped at 64 MiB; with share 2 that gives
// 32 MiB. A share of 0 means no reserve.
uint64_t LogReserve(uint64_t fileSystemBytes, unsigned reserveShare) {
  if (reserveShare == 0) {
    return 0;
  }
  return std::min(LogRoomLimits::kMostReserved, fileSystemBytes / 8) / reserveShare;
}

LogShortage ShortageFor(const LogSpace& space, size_t textBytes, const LogRoomLimits& limits) {
  // A fileBytes limit of 0 switches the file bound off.
  if (limits.fileBytes > 0 && space.fileBytes + textBytes > limits.fileBytes) {
    return LogShortage::FileFull;
  }
  // The text's own size is added, so the reserve is left intact after the write.
  if (space.freeBytes < LogReserve(space.fileSystemBytes, limits.reserveShare) + textBytes) {
    return LogShortage::DiskLow;
  }
  return LogShortage::None;
}

std::string ShortageNote(LogShortage shortage, const LogSpace& space, const LogRoomLimits& limits) {
  if (shortage == LogShortage::FileFull) {
    return fmt::format("!! LOG FILE AT ITS BOUND OF {}: FURTHER LINES ARE LEFT OUT",
                       Megabytes(limits.fileBytes));
  }
  return fmt::format(
      "!! LESS THAN {} FREE ON THE DISK: LOG LINES ARE LEFT OUT TO KEEP ROOM FOR THE JOURNAL",
      Megabytes(LogReserve(space.fileSystemBytes, limits.reserveShare)));
}

std::string LeftOutNote(uint64_t lines) {
  return fmt::format("... {} log lines were left out", lines);
}

}  // namespace talvero
