/*
 * Tests how a log write is weighed against a size bound on its file and against the free space of
 * the file system. LogReserve gives the free space to keep: 16 MB / 8 = 2 MB, halved to 1 MB when
 * its second argument is 2, at most 64 MB, and none when that argument is 0. ShortageFor sets a
 * file's size plus the text against the bound: 150 + 50 = 200 fits a 200 bound, 151 + 50 does not.
 * It also checks that free space less the text stays at least the reserve: 2 MB + 49 - 50 falls
 * below 2 MB.
 */
#include "log/log_room.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace {

constexpr uint64_t kMB = 1 << 20;

TEST(LogRoom, KeepsAnEighthOfASmallFileSystemAnd64MbOfALargeOneFree) {
  EXPECT_EQ(LogReserve(16 * kMB, 1), 2 * kMB);
  EXPECT_EQ(LogReserve(16 * kMB, 2), kMB);
  EXPECT_EQ(LogReserve(100'000 * kMB, 1), 64 * kMB);
  EXPECT_EQ(LogReserve(100'000 * kMB, 0), 0u);
}

TEST(LogRoom, AWriteFitsWithinTheFileBoundAndAboveTheReserve) {
  struct Case {
    const char* name;
    LogSpace space;
    size_t text;
    LogRoomLimits limits;
    LogShortage expected;
  };
  const Case cases[] = {
      {"room", {100, 10 * kMB, 16 * kMB}, 50, {200, 1}, LogShortage::None},
      {"file bound reached exactly", {150, 10 * kMB, 16 * kMB}, 50, {200, 1}, LogShortage::None},
      {"file bound passed", {151, 10 * kMB, 16 * kMB}, 50, {200, 1}, LogShortage::FileFull},
      {"no file bound", {1 << 30, 10 * kMB, 16 * kMB}, 50, {0, 1}, LogShortage::None},
      {"into the reserve", {0, 2 * kMB + 49, 16 * kMB}, 50, {0, 1}, LogShortage::DiskLow},
      {"just above it", {0, 2 * kMB + 50, 16 * kMB}, 50, {0, 1}, LogShortage::None},
      {"half the reserve for important logs",
       {0, 2 * kMB, 16 * kMB},
       50,
       {0, 2},
       LogShortage::None},
      {"below half of it", {0, kMB, 16 * kMB}, 50, {0, 2}, LogShortage::DiskLow},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortageFor(c.space, c.text, c.limits), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace talvero
