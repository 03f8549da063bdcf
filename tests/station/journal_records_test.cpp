/*
 * Tests the journal's record writer and reader. LineRecord writes "L", a 16-digit hex id, a blank,
 * eight checked characters, a blank and the line in hex, as one text line; RemovedRecord writes
 * "R" and an id. ReadJournalRecords plays the records in order into the waiting lines. It counts
 * removals of unknown ids, damaged records and the bytes of an unfinished tail apart, and it also
 * reads the older "A"/"D" format.
 */
#include "station/journal_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace {

using Lines = std::vector<StationLine>;

// Three lines differing only in their last digits, so each record's line can be told apart.
const StationLine kA = "5077 181111E13001001";
const StationLine kB = "5077 182222E13001002";
const StationLine kC = "5077 183333E13001003";

std::string L(uint64_t id, const StationLine& line) {
  return LineRecord(id, line);
}
std::string R(uint64_t id) {
  return RemovedRecord(id);
}

// A record of the journals that earlier versions wrote: "A", the FNV-1a sum of
// the line, a blank, the line in hex; and "D" for the oldest line answered.
std::string OldAdded(const StationLine& line) {
  // The 32-bit FNV-1a offset basis; each byte is XORed in and multiplied by the FNV prime,
  // wrapping modulo 2^32.
  uint32_t sum = 2166136261u;
  std::string hex;
  for (const char c : line) {
    sum = (sum ^ static_cast<uint8_t>(c)) * 16777619u;
    hex += fmt::format("{:02X}", static_cast<uint8_t>(c));
  }
  // For the line "5" this gives "A", eight hex digits of the sum, a blank and "35", the hex of
  // '5'.
  return fmt::format("A{:08X} {}\n", sum, hex);
}

TEST(JournalRecords, ARecordIsOneTextLineWhateverBytesTheLineHolds) {
  // The line holds a newline, a NUL, an "R" and a CR, then text shaped like a record; the length
  // 11 keeps the NUL, which would otherwise end the literal.
  const StationLine hostile = std::string("5077 18\n\0R\r", 11) + "L0000000000000001 00";
  const std::string record = L(7, hostile);
  // The newline is only the last byte, because every byte of the line goes out as two hex digits.
  EXPECT_EQ(record.find('\n'), record.size() - 1);
  EXPECT_EQ(ReadJournalRecords(record).lines, Lines{hostile});
  const std::string five = L(1, "5");
  // For id 1 the id takes 16 hex digits and the blank sits at index 17; indexes 18 to 25 hold
  // eight characters before " 35".
  EXPECT_EQ(five.substr(0, 18), "L0000000000000001 ");
  EXPECT_EQ(five.substr(26), " 35\n");
  // 0x1F shows the id is written in upper-case hex.
  EXPECT_EQ(R(0x1F).substr(0, 18), "R000000000000001F ");
}

TEST(JournalRecords, ARemovalTakesTheLineItNames) {
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
    size_t unknown;
  };
  // "the same text twice" shows that a removal takes a line by id, not by text: R(2) takes the
  // second kA. An unknown id is counted and reading goes on. The old "D" takes the oldest waiting
  // line, kA.
  const Case cases[] = {
      {"empty", "", {}, 0},
      {"added", L(1, kA) + L(2, kB), {kA, kB}, 0},
      {"the oldest removed", L(1, kA) + L(2, kB) + R(1), {kB}, 0},
      {"a younger one removed", L(1, kA) + L(2, kB) + L(3, kC) + R(2), {kA, kC}, 0},
      {"all removed", L(1, kA) + R(1) + L(2, kB) + R(2), {}, 0},
      {"the same text twice", L(1, kA) + L(2, kA) + R(2), {kA}, 0},
      {"a removal of an unknown id", L(1, kA) + R(9) + L(2, kB), {kA, kB}, 1},
      {"a removal twice", L(1, kA) + R(1) + R(1), {}, 1},
      // Earlier versions' journals, as an upgrade finds them.
      {"old records", OldAdded(kA) + OldAdded(kB) + "D\n" + OldAdded(kC), {kB, kC}, 0},
  };
  for (const Case& c : cases) {
    const JournalContent content = ReadJournalRecords(c.bytes);
    EXPECT_EQ(content.lines, c.lines) << c.name;
    EXPECT_EQ(content.unknownRemovals, c.unknown) << c.name;
    // Unknown removals are counted apart and are not damage.
    EXPECT_FALSE(content.Damaged()) << c.name;
  }
}

TEST(JournalRecords, DamageLosesOnlyTheDamagedRecord) {
  const std::string a = L(1, kA);
  const std::string b = L(2, kB);
  const std::string c = L(3, kC);
  // Swapping '3' and '4' keeps a hex digit valid, so only the record's check can catch the change.
  auto flip = [](std::string record, size_t at) {
    record[at] = record[at] == '3' ? '4' : '3';
    return record;
  };
  struct Case {
    const char* name;
    std::string bytes;
    Lines lines;
    size_t damaged;
    size_t torn;
  };
  // An unfinished tail with no newline is counted in tornBytes and is not damage. A bad record in
  // the middle is skipped and the records after it are kept. A run of NULs with no newline counts
  // as torn bytes. An old "D" with nothing waiting is damage, whereas a new removal of an unknown
  // id is not.
  const Case cases[] = {
      {"a torn last record", a + b + c.substr(0, 10), {kA, kB}, 0, 10},
      {"a torn removal", a + b + R(1).substr(0, 20), {kA, kB}, 0, 20},
      {"a flipped digit of a line", a + flip(b, 30) + c, {kA, kC}, 1, 0},
      {"a flipped digit of an id", a + flip(b, 5) + c, {kA, kC}, 1, 0},
      // The removal's sum fails: its line stays and goes out once more,
      // rather than another line being taken for it.
      {"a flipped digit of a removal's id", a + b + flip(R(1), 16) + R(2), {kA}, 1, 0},
      {"three answered lines whose removals are damaged",
       a + b + c + L(4, kA) + flip(R(1), 16) + flip(R(2), 16) + flip(R(3), 16),
       {kA, kB, kC, kA},
       3,
       0},
      {"garbage between", a + "\x01\xff garbage\n" + c, {kA, kC}, 1, 0},
      {"an empty record", a + "\n" + c, {kA, kC}, 1, 0},
      {"an id given twice", a + L(1, kB) + c, {kA, kC}, 1, 0},
      // Ids rise from line to line: one below its forerunner is not of this journal.
      {"an id below the one before", L(2, kA) + L(1, kB) + c, {kA, kC}, 1, 0},
      {"a record too long to be one", a + std::string(70000, '3') + "\n" + c, {kA, kC}, 1, 0},
      {"odd hex digits", a + b.substr(0, b.size() - 2) + "\n" + c, {kA, kC}, 1, 0},
      {"no blank", a.substr(0, 17) + "x" + a.substr(18), {}, 1, 0},
      {"an old removal with nothing waiting", "D\n" + a, {kA}, 1, 0},
      {"a file of zeros", std::string(4096, '\0'), {}, 0, 4096},
      {"zeros after the lines", a + b + std::string(100, '\0'), {kA, kB}, 0, 100},
  };
  for (const Case& cs : cases) {
    const JournalContent content = ReadJournalRecords(cs.bytes);
    EXPECT_EQ(content.lines, cs.lines) << cs.name;
    EXPECT_EQ(content.damagedRecords, cs.damaged) << cs.name;
    EXPECT_EQ(content.tornBytes, cs.torn) << cs.name;
  }
}

}  // namespace
}  // namespace talvero
