/*
 * Drives ChunkAssembler through timed scripts with no real clock. Each step either adds bytes at a
 * moment and collects every chunk Add returns, or asks TakeIfQuiet whether the waiting bytes have
 * gone quiet. The cases pin down where a chunk ends: at a line's DC4, at once for a lone ACK or
 * NAK, at the 3072-byte limit, or after a quiet span measured from the last byte. Two plain tests
 * cover QuietDue's deadline and TakeAll.
 */
#include "platform/serial/chunk_assembler.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace {

using std::chrono::milliseconds;

// One step of a script: bytes arriving, or a look for a quiet chunk, at a
// moment in ms from the start.
struct Step {
  int atMs;
  std::string bytes;  // empty: a look for a quiet chunk
};

struct ScriptCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> chunks;  // every chunk the steps produce, in order
};

class ChunkScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ChunkScriptTest, GivesTheExpectedChunks) {
  // Starts an hour past the default time point, so every scripted moment lies well after it.
  const auto start = ChunkAssembler::TimePoint{} + std::chrono::hours(1);
  ChunkAssembler assembler;
  std::vector<std::string> chunks;
  for (const auto& step : GetParam().steps) {
    const auto now = start + milliseconds(step.atMs);
    if (step.bytes.empty()) {
      // A look may find nothing due yet, and then no chunk is recorded.
      if (auto chunk = assembler.TakeIfQuiet(now)) {
        chunks.push_back(*chunk);
      }
    } else {
      for (auto& chunk : assembler.Add(step.bytes, now)) {
        chunks.push_back(chunk);
      }
    }
  }
  // The expected chunks follow from the quiet span. Two bytes at 0 ms fall due at 252.2 ms, so the
  // look at 252 finds nothing and the look at 253 takes them. 7000 bytes split into 3072, 3072 and
  // 856, and the last 856 wait 250 + 941.6 ms, which falls between the looks at 1191 and 1192.
  EXPECT_EQ(chunks, GetParam().chunks);
}

// A 21-byte line ending in DC4, built the same way as the heartbeat in the port test.
const std::string kHeartbeat = std::string("1011") + std::string(11, ' ') + "@    " + '\x14';

// Quiet spans: 250 ms plus 1.1 ms per waiting byte.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ChunkScriptTest,
    ::testing::Values(
        ScriptCase{
            "OtherBytesWaitForTheQuietSpan", {{0, "\x01\x02"}, {252, ""}, {253, ""}}, {"\x01\x02"}},
        ScriptCase{"ALineWithoutItsEndWaitsForTheQuietSpan",
                   {{0, "1011"}, {254, ""}, {255, ""}},
                   {"1011"}},
        ScriptCase{"ALineEndsAtItsDc4", {{0, kHeartbeat}}, {kHeartbeat}},
        ScriptCase{"AHeartbeatInTwoPiecesIsOneChunk",
                   {{0, kHeartbeat.substr(0, 8)}, {20, ""}, {20, kHeartbeat.substr(8)}},
                   {kHeartbeat}},
        ScriptCase{"BytesAfterTheDc4BeginTheNextChunk",
                   {{0,
                     "ab\x14"
                     "cd"},
                    {10, "\x14"}},
                   {"ab\x14", "cd\x14"}},
        ScriptCase{"ALoneAnswerAfterALineInTheSameRead", {{0, "ab\x14\x06"}}, {"ab\x14", "\x06"}},
        ScriptCase{
            "ADc4AmongOtherBytesEndsNothing", {{0, "\x01\x14"}, {1, ""}, {253, ""}}, {"\x01\x14"}},
        ScriptCase{"ALoneAckOrNakIsAChunkAtOnce",
                   {{0, "\x06"}, {1, ""}, {30, "\x15"}, {31, ""}},
                   {"\x06", "\x15"}},
        ScriptCase{
            "TwoAnswersTogetherAreOneChunk", {{0, "\x15\x15"}, {252, ""}, {253, ""}}, {"\x15\x15"}},
        ScriptCase{"AnAckBehindWaitingBytesJoinsThem",
                   {{0, "10"}, {2, "\x06"}, {300, ""}},
                   {std::string("10\x06")}},
        ScriptCase{"AnAckWithMoreBytesWaitsForQuiet",
                   {{0,
                     "\x06"
                     "1011"},
                    {255, ""},
                    {256, ""}},
                   {"\x06"
                    "1011"}},
        ScriptCase{"QuietCountsFromTheLastByte",
                   {{0, "\x01\x02"}, {200, "\x03\x04"}, {454, ""}, {455, ""}},
                   {"\x01\x02\x03\x04"}},
        ScriptCase{"TwoBurstsApartAreTwoChunks",
                   {{0, "\x01"}, {300, ""}, {500, "\x02"}, {800, ""}},
                   {"\x01", "\x02"}},
        ScriptCase{"ExactlyTheLimitIsAChunkAtOnce",
                   {{0, std::string(3072, 'a')}, {1, ""}},
                   {std::string(3072, 'a')}},
        ScriptCase{"LimitReachedAcrossPieces",
                   {{0, std::string(3071, 'a')}, {1, "b"}, {2, "c"}, {300, ""}},
                   {std::string(3071, 'a') + "b", "c"}},
        ScriptCase{"LargePieceSplitsAtTheLimit",
                   {{0, std::string(7000, 'z')}, {1191, ""}, {1192, ""}},
                   {std::string(3072, 'z'), std::string(3072, 'z'), std::string(856, 'z')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkAssemblerTest, QuietDueFollowsTheLastInputAndTheWaitingBytes) {
  const auto start = ChunkAssembler::TimePoint{} + std::chrono::hours(1);
  ChunkAssembler assembler;
  EXPECT_FALSE(assembler.QuietDue());
  assembler.Add("a", start);
  // One waiting byte: 250 ms plus 1.1 ms gives a deadline 251.1 ms after its arrival.
  EXPECT_EQ(assembler.QuietDue(), start + std::chrono::microseconds(251'100));
  assembler.Add("b", start + milliseconds(4));
  // The deadline moves to the newer byte and grows with the count: 4 ms + 250 ms + 2 × 1.1 ms =
  // 256.2 ms.
  EXPECT_EQ(assembler.QuietDue(), start + std::chrono::microseconds(256'200));
  assembler.Add(std::string(3070, 'c'), start + milliseconds(5));
  // Two waiting bytes plus 3070 make exactly 3072, so Add hands the chunk out at once and nothing
  // is left with a deadline.
  EXPECT_FALSE(assembler.QuietDue());
  EXPECT_TRUE(assembler.Empty());
}

TEST(ChunkAssemblerTest, TakeAllGivesWhatWaitsAtOnce) {
  const auto start = ChunkAssembler::TimePoint{} + std::chrono::hours(1);
  ChunkAssembler assembler;
  assembler.Add("partial", start);
  // TakeAll ignores the quiet span and empties the assembler, so a later look finds nothing.
  EXPECT_EQ(assembler.TakeAll(), "partial");
  EXPECT_TRUE(assembler.Empty());
  EXPECT_FALSE(assembler.TakeIfQuiet(start + milliseconds(100)));
}

}  // namespace
}  // namespace talvero
