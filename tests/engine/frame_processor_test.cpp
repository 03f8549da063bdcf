/*
 * Tests that feed raw bytes to FrameProcessor::ProcessRecMsg and check everything that comes out
 * of it: the answer each fake TCP or UDP route received, the lines written to the station's fake
 * serial port, the logger's Imp and All lines, the unit tables and the record on disk, and the
 * process-wide metrics. Most tests call Engine(), which builds a fresh FrameEngine on virtual
 * time. The tcp route is a fixture member that outlives each engine, so loops clear its sent list
 * first. Metrics() is shared by every engine, so counters are compared as differences from values
 * read before the frame. Journal doubles decide whether an event's answer is an Ack or a Nack.
 */
#include "engine/frame_processor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/runtime_metrics.hpp"
#include "frame_engine.hpp"
#include "protocol/hex_text.hpp"
#include "station/station_journal.hpp"
#include "unit_frames.hpp"

namespace talvero {
namespace {

using namespace std::string_literals;
using testing::Bytes;
using testing::Encrypted;
using testing::EventPayload;
using testing::kEngineNowBytes;
using testing::kImei;
using testing::MakeUdpBinding;
using testing::Ping;
using testing::Plain;
using testing::RecordingLogger;
using testing::UnitFrame;
using Kind = testing::RecordingLogger::Kind;
using Lines = std::vector<std::string>;

// The 15-byte Ack or Nack the engine answers with at the fixtures' time.
std::string Answer(int type, const std::string& bytes2to7) {
  // An answer is its type byte (1 is Ack, 2 is Nack, as the metrics checks below show), a zero
  // byte, bytes 2 to 7 of the frame answered, and the engine's time, all closed with a CRC-8. For
  // example, the ping UnitFrame(35, 5, 3) is answered with bytes2to7 = {0, 5, 3, 0, 0, 0}.
  return AddCrc8(Bytes({type, 0}) + bytes2to7 + kEngineNowBytes);
}

// The default date is 30 seconds before the engine's virtual now of 09:00:00, so the event passes
// any date check. A month of 13 does not, as
// AnEventWithAnImpossibleDateIsRefusedYetReachesTheStation shows.
std::string Event(uint16_t frameID, uint16_t unit, std::string_view code = "1130",
                  std::initializer_list<int> dateTime = {24, 3, 7, 8, 59, 30}) {
  return UnitFrame(6, frameID, unit, EventPayload(dateTime, "1234", code, "01", "005"));
}

// Every test below gets the Service host by default; a test that passes a HostKind to Engine()
// gets that host instead.
class FrameProcessorTest : public testing::FrameEngineTest {};

// One malformed frame, with everything the engine must produce for it. The same table is run on
// both hosts.
struct RejectCase {
  std::string name;
  std::string frame;
  std::string message;  // with the peer, the length and the hex text to fill in
  // Bytes 2 to 7 of the expected Nack: the frame's own bytes 2 to 7 when it has them, and zeros
  // when it is shorter than 8 bytes or cannot be decrypted.
  std::string nackBytes2to7;
  // The one FrameRefusal counter that must go up by exactly one; every other counter must stay
  // where it was.
  FrameRefusal reason;
};

std::vector<RejectCase> RejectCases() {
  const std::string ping = Plain(UnitFrame(35, 5, 3));
  std::string badCrc = ping;
  // XOR with 0x5A changes bits in the last byte, which is the CRC, so only the checksum is wrong
  // and the rest still reads as a ping.
  badCrc.back() = static_cast<char>(badCrc.back() ^ 0x5A);
  // The 8-byte case needs this too: its bytes 2 to 7 are exactly 0, 5, 3, 0, 0, 0.
  const std::string echo = Bytes({0, 5, 3, 0, 0, 0});
  const std::string zeros(6, '\0');
  return {
      {"8 bytes", Bytes({0x23, 0, 0, 5, 3, 0, 0, 0}),
       "Receive TOO SHORT STRING from {} ({} b.): 0x{}", echo, FrameRefusal::Size},
      {"5 bytes", Bytes({0x23, 0, 0, 5, 3}), "Receive TOO SHORT STRING from {} ({} b.): 0x{}",
       zeros, FrameRefusal::Size},
      {"0 bytes", "", "Receive TOO SHORT STRING from {} ({} b.): 0x{}", zeros, FrameRefusal::Size},
      {"bad CRC", badCrc, "Receive msg, containing INVALID CRC. Msg from {} ({} b.): 0x{}", echo,
       FrameRefusal::Checksum},
      {"type 3", Plain(UnitFrame(3, 5, 3)),
       "Receive msg, containing INVALID FrameType (0x03). Msg from {} ({} b.): 0x{}", echo,
       FrameRefusal::Type},
      {"marker 2", Encrypted(UnitFrame(35, 5, 3), "9873", 2),
       "Receive msg, containing INVALID EncrMarker. Msg from {} ({} b.): 0x{}", echo,
       FrameRefusal::Decryption},
      {"type 6 of 15 bytes", Plain(UnitFrame(6, 5, 3, std::string(6, '\0'))),
       "Receive INVALID Size STRING from {} ({} b.): 0x{}", echo, FrameRefusal::Size},
      {"encrypted ping of 10 bytes", Encrypted(UnitFrame(35, 5, 3, "x")),
       "Receive INVALID Size STRING from {} ({} b.): 0x{}", echo, FrameRefusal::Size},
  };
}

// Each case gets one Nack, one refusal of its own reason, one received-frame count under its first
// byte, and one Imp line. The unit's record stays inactive, with no route and nothing sent to the
// station. Only the Desktop host also logs "Send NACK" to All.
TEST_F(FrameProcessorTest, RejectedFramesAreAnsweredWithNackAndLeaveTheRecordAlone) {
  for (const HostKind host : {HostKind::Service, HostKind::Desktop}) {
    for (const RejectCase& c : RejectCases()) {
      SCOPED_TRACE(c.name + (host == HostKind::Desktop ? " (desktop)" : " (service)"));
      auto& e = Engine(host);
      // The route is shared with the engines built on earlier iterations, so its old answers are
      // cleared.
      tcp->sent.clear();
      // The metrics are shared by every engine, so each one is read now and compared as a
      // difference after the frame.
      const RuntimeMetrics& m = Metrics();
      const auto refusedBefore = m.framesRefused;
      const uint64_t nacksBefore = m.nacksSent;
      const uint64_t acksBefore = m.acksSent;
      const uint64_t receivedBefore =
          m.framesReceived[0][c.frame.empty() ? 0 : uint8_t(c.frame[0])];
      e.processor.ProcessRecMsg(tcp, c.frame);
      for (size_t reason = 0; reason < kFrameRefusalCount; ++reason) {
        EXPECT_EQ(m.framesRefused[reason] - refusedBefore[reason],
                  reason == static_cast<size_t>(c.reason) ? 1u : 0u)
            << reason;
      }
      EXPECT_EQ(m.nacksSent - nacksBefore, 1u);
      EXPECT_EQ(m.acksSent, acksBefore);
      EXPECT_EQ(m.framesReceived[0][c.frame.empty() ? 0 : uint8_t(c.frame[0])] - receivedBefore,
                1u);

      // The case's message has three placeholders: the peer's address, the frame's length and its
      // hex text. An empty frame gives length 0 and empty hex.
      const std::string message =
          fmt::format(fmt::runtime(c.message), "10.0.0.5", c.frame.size(), StrToHexText(c.frame));
      EXPECT_EQ(e.log.Texts(Kind::Imp), Lines{message});
      EXPECT_EQ(tcp->sent, Lines{Answer(2, c.nackBytes2to7)});
      EXPECT_EQ(e.log.Has(Kind::All, "Send NACK"), host == HostKind::Desktop);
      EXPECT_EQ(e.Unit(3).Active, 0);
      EXPECT_TRUE(e.Unit(3).TcpConn.expired());
      EXPECT_TRUE(e.port.writes.empty());
      EXPECT_TRUE(e.log.ErrNames().empty());
    }
  }
}

// Even a datagram too short to read is logged once in Imp. Only the 9-byte datagram, the shortest
// in the list, gets a Nack back.
TEST_F(FrameProcessorTest, ADatagramShorterThanAnyFrameIsLoggedButNeverAnswered) {
  // Only a datagram of at least a frame's size is answered: a Nack is 15 bytes.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"", 0},
      {"\x23", 0},
      {Bytes({0x23, 0, 0, 5, 3, 0, 0, 0}), 0},
      {Bytes({0x23, 0, 0, 5, 3, 0, 0, 0, 1}), 1}};
  // Each case expects the same number of datagrams sent and Nacks counted: 0 for the three short
  // ones, 1 for the 9-byte one.
  for (const auto& [frame, answers] : cases) {
    SCOPED_TRACE(frame.size());
    auto& e = Engine();
    // A fresh UDP binding per case, so sent holds only this case's answer.
    const auto udp = MakeUdpBinding("10.0.0.9", 5000);
    const uint64_t nacksBefore = Metrics().nacksSent;
    e.processor.ProcessRecMsg(udp, frame);
    EXPECT_EQ(udp->sent.size(), answers);
    EXPECT_EQ(Metrics().nacksSent - nacksBefore, answers);
    EXPECT_EQ(e.log.Texts(Kind::Imp).size(), 1u);
    EXPECT_TRUE(e.log.ErrNames().empty());
  }
}

// The same 42-byte type-45 frame is refused for its type on the Service host and acknowledged on
// the Desktop host, which logs it as TEMPERATURES.
TEST_F(FrameProcessorTest, TemperaturesAreRejectedOnlyByTheServiceHost) {
  // 33 payload bytes plus the 9 bytes every frame has (a bare ping is 9 bytes) give the 42 bytes
  // in the expected Imp line.
  const std::string frame = Plain(UnitFrame(45, 5, 3, std::string(33, '\0')));
  auto& service = Engine(HostKind::Service);
  service.processor.ProcessRecMsg(tcp, frame);
  EXPECT_EQ(service.log.Texts(Kind::Imp),
            Lines{fmt::format("Receive msg, containing INVALID FrameType (0x2D). Msg from "
                              "10.0.0.5 (42 b.): 0x{}",
                              StrToHexText(frame))});
  // The refusal still echoes the frame's bytes 2 to 7, because the frame passed its checksum.
  EXPECT_EQ(tcp->sent, Lines{Answer(2, Bytes({0, 5, 3, 0, 0, 0}))});

  // Engine() below replaces the engine but not the tcp route, so the Service answer is cleared
  // first.
  tcp->sent.clear();
  auto& desktop = Engine(HostKind::Desktop);
  desktop.processor.ProcessRecMsg(tcp, frame);
  EXPECT_TRUE(desktop.log.Has(Kind::All, "[Unit 0003] [Account ] [FrameID=5] [TEMPERATURES]"));
  EXPECT_EQ(tcp->sent, Lines{Answer(1, Bytes({0, 5, 3, 0, 0, 0}))});
}

// The unit's encryption marker and frame counter are taken from any frame whose checksum holds,
// before the frame is refused. The 15-byte type-6 frames here are refused for their size.
TEST_F(FrameProcessorTest, FramesPastTheChecksumSetTheUnitsMarkerAndCounterEvenWhenRejected) {
  auto& e = Engine();
  // Starting from 1 shows that the plain frame sets the marker back to 0; it is not just left at
  // its default.
  e.tables.EncrByUnit[3] = 1;
  e.processor.ProcessRecMsg(tcp, Plain(UnitFrame(6, 0x1234, 3, std::string(6, '\0'))));
  EXPECT_EQ(e.tables.EncrByUnit[3], 0);
  EXPECT_EQ(e.tables.FrameIDByUnit[3], 0x1234);

  // The encrypted copy switches the marker to 1 and the counter to 0x0042, the same as a frame
  // that is served.
  e.processor.ProcessRecMsg(tcp, Encrypted(UnitFrame(6, 0x0042, 3, std::string(6, '\0'))));
  EXPECT_EQ(e.tables.EncrByUnit[3], 1);
  EXPECT_EQ(e.tables.FrameIDByUnit[3], 0x0042);

  // A broken checksum stops before the tables.
  std::string broken = Plain(UnitFrame(35, 0x0777, 3));
  broken.back() = static_cast<char>(broken.back() ^ 1);
  // The counter keeps 0x0042 from the earlier frame, not 0x0777, because a broken checksum is
  // refused before the tables are touched.
  e.processor.ProcessRecMsg(tcp, broken);
  EXPECT_EQ(e.tables.FrameIDByUnit[3], 0x0042);
}

// The decryption fails, so the body cannot be trusted. The Nack carries zeros instead of the
// frame's bytes 2 to 7, no unit record is activated, and nothing goes to the station. Only the
// Decryption counter goes up, by one.
TEST_F(FrameProcessorTest, AFrameThatCannotBeDecryptedIsRefusedWithoutReadingPastItsHeader) {
  Settings settings;
  settings.EncryptionKey = "98G3";  // no hexadecimal pair: the cipher refuses it
  auto& e = Engine(HostKind::Service, settings);
  // An encrypted event is 28 bytes, the length in the expected Imp line.
  const std::string frame = Encrypted(Event(5, 3));
  const uint64_t refusedBefore =
      Metrics().framesRefused[static_cast<size_t>(FrameRefusal::Decryption)];
  e.processor.ProcessRecMsg(tcp, frame);
  EXPECT_EQ(Metrics().framesRefused[static_cast<size_t>(FrameRefusal::Decryption)] - refusedBefore,
            1u);

  EXPECT_EQ(e.log.ErrNames(), Lines{"Encryption"});
  EXPECT_EQ(e.log.Texts(Kind::Imp),
            Lines{fmt::format("Receive INVALID Size STRING from 10.0.0.5 (28 b.): 0x{}",
                              StrToHexText(frame))});
  // Only the four header bytes are left: the Nack carries no unit.
  EXPECT_EQ(tcp->sent, Lines{Answer(2, std::string(6, '\0'))});
  EXPECT_TRUE(e.port.writes.empty());
  // Unit 0xFFFF is the number an unreadable unit field falls back to (see
  // AFrameWhoseUnitFieldCannotBeReadCountsAsUnitFFFFAndIsServed), so it must stay untouched as
  // well.
  EXPECT_EQ(e.Unit(0xFFFF).Active, 0);
}

// Beyond the longest frame there is, a frame's log lines show its first 512
// bytes and its length: a hostile peer's megabyte must not become megabytes
// of log.
TEST_F(FrameProcessorTest, AnEncryptedFrameOfAnySizeIsRefusedBySizeAndNeverReachesTheErrorsLog) {
  // The frame is 4 header bytes, the body and a CRC byte, so its length is body + 5. For example,
  // 257 gives a 262-byte frame that is shown whole.
  struct Case {
    size_t body;  // bytes 4 to the checksum
    size_t shown;
  };
  // Up to the cipher's working space, just beyond it, and far beyond.
  const Case cases[] = {{257, 262}, {258, 263},  {506, 511},      {507, 512},
                        {508, 512}, {8187, 512}, {1'000'000, 512}};
  // Body 507 gives a 512-byte frame, shown whole with no "..."; body 508 gives 513 bytes, cut to
  // 512 with "..." after the hex. Every size after that is also cut to 512.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto& e = Engine();
    tcp->sent.clear();
    // Type 35 with marker 1 is an encrypted ping of any length. It is refused for its size,
    // without any decryption error being logged.
    const std::string frame = AddCrc8(Bytes({35, 1, 0, 5}) + std::string(c.body, '\x41'));
    e.processor.ProcessRecMsg(tcp, frame);
    EXPECT_TRUE(e.log.ErrNames().empty());
    // "..." is added only when the frame is longer than the bytes shown.
    const std::string hex =
        StrToHexText(frame.substr(0, c.shown)) + (c.shown < frame.size() ? "..." : "");
    EXPECT_EQ(e.log.Texts(Kind::Imp),
              Lines{fmt::format("Receive INVALID Size STRING from 10.0.0.5 ({} b.): 0x{}",
                                frame.size(), hex)});
    // The Service host starts its All receive line with a NUL byte, as
    // TheReceiveLineIsSeparatedOnTheServiceHostAndCountedOnTheDesktop checks. The receive line
    // uses the same 512-byte cut as the Imp line.
    EXPECT_EQ(
        e.log.Texts(Kind::All).front(),
        "\0"s + fmt::format("Receive from TCP 10.0.0.5:4001 ({} b.): 0x{}", frame.size(), hex));
    ASSERT_EQ(tcp->sent.size(), 1u);
    EXPECT_EQ(tcp->sent[0][0], 2);
  }
}

// The Service host puts a NUL byte before the receive line and does not log the Ack to All. The
// Desktop host writes the line bare, logs "Send ACK" and counts ReceiveMsg for every call.
TEST_F(FrameProcessorTest, TheReceiveLineIsSeparatedOnTheServiceHostAndCountedOnTheDesktop) {
  const std::string ping = Plain(UnitFrame(35, 5, 3));
  const std::string line =
      fmt::format("Receive from TCP 10.0.0.5:4001 (9 b.): 0x{}", StrToHexText(ping));

  auto& service = Engine(HostKind::Service);
  service.processor.ProcessRecMsg(tcp, ping);
  EXPECT_EQ(service.log.Texts(Kind::All).front(), "\0"s + line);
  EXPECT_EQ(service.observer.Count(Counter::ReceiveMsg), 0);
  EXPECT_FALSE(service.log.Has(Kind::All, "Send ACK"));

  auto& desktop = Engine(HostKind::Desktop);
  desktop.processor.ProcessRecMsg(tcp, ping);
  // An empty frame and a null route still count on the Desktop host: three calls give a count of
  // 3.
  desktop.processor.ProcessRecMsg(tcp, "");
  desktop.processor.ProcessRecMsg(nullptr, ping);
  EXPECT_EQ(desktop.log.Texts(Kind::All).front(), line);
  EXPECT_TRUE(desktop.log.Has(Kind::All, "Send ACK"));
  EXPECT_EQ(desktop.observer.Count(Counter::ReceiveMsg), 3);
}

// With no route there is nothing to answer through. The bytes end up as a single Imp entry, and
// nothing else is logged.
TEST_F(FrameProcessorTest, AFrameWithoutARouteIsLoggedAndNotAnswered) {
  auto& e = Engine();
  e.processor.ProcessRecMsg(nullptr, Bytes({0x23, 0x00, 0xAB}));
  EXPECT_EQ(e.log.entries, (std::vector<testing::RecordingLogger::Entry>{
                               {Kind::Imp, "UNKN TR.PROTO: CAN NOT PROCESS THIS DATA: 2300AB"}}));
}

// The engine decrypts the frame with its default key, logs the decoded event, acknowledges it,
// sends the station line ended by DC4 to the serial port, and records that the unit encrypts and
// what its account is.
TEST_F(FrameProcessorTest, AnEncryptedEventIsDecodedAcknowledgedAndSentToTheStation) {
  auto& e = Engine();
  const std::string frame = Encrypted(Event(5, 3));
  ASSERT_EQ(frame.size(), 28u);
  e.processor.ProcessRecMsg(tcp, frame);

  EXPECT_TRUE(e.log.Has(Kind::All,
                        "[Unit 0003] [Account 1234] [FrameID=5] [dt=2024-03-07 08:59:30] "
                        "[CID=E130-01-005]"));
  EXPECT_EQ(tcp->sent, Lines{Answer(1, Bytes({0, 5, 3, 0, 0, 0}))});
  EXPECT_EQ(e.port.writes, Lines{"5077 181234E13001005\x14"});
  EXPECT_EQ(e.tables.EncrByUnit[3], 1);
  EXPECT_EQ(e.Unit(3).Account, "1234");
}

// The station line begins with 5, then ReceiverNumber, then LineNumber: 1 and 1 give 5011, 7 and 3
// give 5073, 12 and 0 give 5120. In these cases a code starting with 1 gives E, and one starting
// with 3 or 6 gives R, followed by the code's last three digits.
TEST_F(FrameProcessorTest, TheEventLineCarriesQualifierReceiverAndLineNumber) {
  struct Case {
    int receiver;
    int line;
    std::string code;
    std::string expected;
  };
  const Case cases[] = {
      {1, 1, "1130", "5011 181234E13001005"},  {7, 3, "1130", "5073 181234E13001005"},
      {7, 3, "3130", "5073 181234R13001005"},  {7, 3, "6401", "5073 181234R40101005"},
      {12, 0, "1602", "5120 181234E60201005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Settings settings;
    settings.ReceiverNumber = c.receiver;
    settings.LineNumber = c.line;
    auto& e = Engine(HostKind::Service, settings);
    e.processor.ProcessRecMsg(tcp, Plain(Event(5, 3, c.code)));
    EXPECT_EQ(e.port.writes, Lines{c.expected + "\x14"});
  }
}

TEST_F(FrameProcessorTest, AnEventWithAnImpossibleDateIsRefusedYetReachesTheStation) {
  auto& e = Engine();
  // Month 13 cannot be a date. The event is logged with the engine's now, 09:00:00, instead, and
  // it is answered with a Nack.
  e.processor.ProcessRecMsg(tcp, Plain(Event(5, 3, "1130", {24, 13, 7, 8, 59, 30})));
  EXPECT_TRUE(e.log.Has(Kind::All, "[FrameID=5] [dt=2024-03-07 09:00:00] [CID=E130-01-005]"));
  EXPECT_EQ(tcp->sent, Lines{Answer(2, Bytes({0, 5, 3, 0, 0, 0}))});
  // The station still gets the alarm, and the unit is still marked active.
  EXPECT_EQ(e.port.writes, Lines{"5077 181234E13001005\x14"});
  EXPECT_EQ(e.Unit(3).Active, 1);
}

// The same event is sent once with a journal that can write and once with a journal whose path is
// a folder. Only the first gets an Ack; both reach the station.
TEST_F(FrameProcessorTest, AnEventIsAcknowledgedOnlyOnceItsLineIsJournaled) {
  for (const bool journalWorks : {true, false}) {
    SCOPED_TRACE(journalWorks);
    auto& e = Engine();
    const auto path = e.dir.path() / "Talvero_station.jnl";
    if (!journalWorks) {
      std::filesystem::create_directories(path);  // a folder: nothing can be written there
    }
    StationJournal journal(path, e.log);
    e.link.SetJournal(&journal);
    tcp->sent.clear();
    // The journal's Sync runs just before the route's answers leave, so the Ack depends on the
    // line being on disk by then.
    tcp->beforeAnswers = [&] { journal.Sync(); };
    e.processor.ProcessRecMsg(tcp, Plain(Event(5, 3)));
    // The station hears of the alarm either way.
    EXPECT_EQ(e.port.writes, Lines{"5077 181234E13001005\x14"});
    const int answerType = journalWorks ? 1 : 2;
    EXPECT_EQ(tcp->sent, Lines{Answer(answerType, Bytes({0, 5, 3, 0, 0, 0}))});
    EXPECT_EQ(e.log.ErrNames(), journalWorks ? Lines{} : Lines{"StationJournal"});
    if (journalWorks) {
      RecordingLogger quiet;
      // A second journal opened on the same file reads back the line without its DC4, which shows
      // it really reached the disk.
      EXPECT_EQ(StationJournal(path, quiet).Replay(), Lines{"5077 181234E13001005"});
    }
    // The journal is a local object, so the link must let go of it before the next iteration
    // destroys it.
    e.link.SetJournal(nullptr);
    tcp->beforeAnswers = nullptr;
  }
}

// A journal whose writes succeed and whose sync the test settles as the
// answers leave.
struct SettledJournal final : LineJournal {
  // Every write succeeds and shares the test's current batch. Whether the line is durable then
  // depends only on how the test settles that batch.
  LineKept Added(std::string_view) override { return {true, batch}; }
  LineKept AddedOnDiskOnly(std::string_view) override { return {true, batch}; }
  std::vector<StationLine> ReadBack(size_t) override { return {}; }
  size_t LinesOnDiskOnly() const override { return 0; }
  void Removed() override {}
  // The only call whose outcome follows works directly. It gives no sync batch, so a line kept
  // again counts as kept at once.
  LineKept KeepAgain() override { return {works, nullptr}; }
  std::shared_ptr<SyncBatch> batch = std::make_shared<SyncBatch>();
  bool works = false;  // for KeepAgain: the disk fails as the sync does
};

// Each case sends the same event over TCP and then over UDP, each with a new batch. Only a batch
// settled as synced before the answer leaves gives an Ack; a failed sync, or no sync at all, gives
// a Nack. The metrics must agree with the answer type.
TEST_F(FrameProcessorTest, AnEventIsAcknowledgedOnlyWhenTheSyncOfItsLineSucceeds) {
  struct Case {
    const char* name;
    bool settled;  // the sync ran before the answer left
    bool synced;
    int answerType;
    size_t linesQueued;  // a repeat of a copy known unkept is not queued again
  };
  // In "the sync failed", the UDP copy repeats a copy already known to be unkept, so only 1 line
  // is queued. With no sync at all, neither copy is known to be unkept, so both are queued.
  const Case cases[] = {
      {"synced", true, true, 1, 2},
      {"the sync failed", true, false, 2, 1},
      {"no sync before the answer", false, false, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& e = Engine();
    SettledJournal journal;
    e.link.SetJournal(&journal);
    e.port.writes.clear();
    for (const auto& route : {tcp, MakeUdpBinding("10.0.0.9", 5000)}) {
      route->sent.clear();
      journal.batch = std::make_shared<SyncBatch>();
      // Settling inside beforeAnswers is what puts the sync ahead of the answer. Without it, the
      // batch is still open when the answer is written.
      route->beforeAnswers = [&] {
        if (c.settled) {
          journal.batch->Settle(c.synced);
        }
      };
      const uint64_t acks = Metrics().acksSent;
      const uint64_t nacks = Metrics().nacksSent;
      e.processor.ProcessRecMsg(route, Plain(Event(5, 3)));
      EXPECT_EQ(route->sent, Lines{Answer(c.answerType, Bytes({0, 5, 3, 0, 0, 0}))});
      EXPECT_EQ(Metrics().acksSent - acks, c.answerType == 1 ? 1u : 0u);
      EXPECT_EQ(Metrics().nacksSent - nacks, c.answerType == 2 ? 1u : 0u);
    }
    // The station hears of the alarm either way.
    EXPECT_EQ(e.link.Queue().size(), c.linesQueued);
    EXPECT_EQ(e.port.writes, Lines{"5077 181234E13001005\x14"});
    e.link.SetJournal(nullptr);
  }
}

// A repeat of an alarm whose earlier copy is waiting unkept gets the earlier copy written again
// instead of a new line in the queue. Once the earlier copy is kept, the same alarm counts as new.
TEST_F(FrameProcessorTest, ARepeatOfAnAlarmWaitingUnkeptIsNotQueuedAgain) {
  auto& e = Engine();
  SettledJournal journal;
  e.link.SetJournal(&journal);
  // Each send starts a new batch and settles it with the journal's state before the answer leaves.
  // It returns the answer's type byte, or 0 when there was no single answer.
  const auto send = [&](const std::string& frame, bool journalWorks) {
    journal.batch = std::make_shared<SyncBatch>();
    journal.works = journalWorks;
    tcp->beforeAnswers = [&, journalWorks] { journal.batch->Settle(journalWorks); };
    tcp->sent.clear();
    e.processor.ProcessRecMsg(tcp, frame);
    // The answer types checked are 1 for Ack and 2 for Nack.
    return tcp->sent.size() == 1 ? static_cast<int>(tcp->sent[0][0]) : 0;
  };
  struct Step {
    const char* what;
    std::string frame;
    bool journalWorks;
    int answerType;
    size_t linesQueued;
  };
  const std::string alarm = Plain(Event(5, 3));
  const std::string other = Plain(Event(6, 3, "1131"));
  // The queue grows only on steps 1, 4, 5 and 7: 1, 1, 1, 2, 3, 3, 4. The last step is the same
  // line text from unit 4, so it is queued apart from unit 3's.
  const Step steps[] = {
      {"the first copy, unkept", alarm, false, 2, 1},
      {"its repeat", alarm, false, 2, 1},
      // The waiting lines are written afresh: the copy is kept, none added.
      {"its repeat, the journal back", alarm, true, 1, 1},
      {"the same alarm once its copy is kept", alarm, true, 1, 2},
      {"another alarm of the unit", other, false, 2, 3},
      {"its repeat", other, false, 2, 3},
      {"the same line from another unit", Plain(Event(6, 4, "1131")), false, 2, 4},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(send(step.frame, step.journalWorks), step.answerType) << step.what;
    EXPECT_EQ(e.link.Queue().size(), step.linesQueued) << step.what;
  }
  // Once the monitoring software has answered the unkept copy, a repeat is
  // queued like any alarm.
  for (int answer = 0; answer < 3; ++answer) {
    // Three answers from the monitoring software take three lines off the queue: 4 minus 3 leaves
    // the 1 checked next.
    e.port.Deliver("\x06");
  }
  ASSERT_EQ(e.link.Queue().size(), 1u);
  // The unkept copy of the other alarm was one of the lines answered, so this repeat is queued,
  // and acknowledged because the journal works.
  EXPECT_EQ(send(other, true), 1);
  EXPECT_EQ(e.link.Queue().size(), 2u);
  tcp->beforeAnswers = nullptr;
  e.link.SetJournal(nullptr);
}

// A standard panel sends its message again while the line waits unkept (it
// got no answer): the line is written afresh instead of being queued twice.
TEST_F(FrameProcessorTest, APanelsRepeatOfALineWaitingUnkeptIsNotQueuedAgain) {
  // The same rule as above, for lines a panel hands to the station bridge directly, with no frame
  // and no answer involved.
  auto& e = Engine();
  SettledJournal journal;
  e.link.SetJournal(&journal);
  // A line counts as durable when it is kept and either needs no sync or has a sync batch that
  // ended durable.
  const auto add = [&](const std::string& line, bool journalWorks) {
    journal.batch = std::make_shared<SyncBatch>();
    journal.works = journalWorks;
    const LineKept kept = e.station.AddPanelLine(line);
    journal.batch->Settle(journalWorks);
    return kept.kept && (!kept.sync || kept.sync->Durable());
  };
  struct Step {
    const char* what;
    std::string line;
    bool journalWorks;
    bool durable;
    size_t linesQueued;
  };
  // The two lines differ only in the account, 1234 against 5678, so the last two steps test a
  // different line, not a repeat.
  const std::string line = "3077      1234BA0003";
  const std::string other = "3077      5678BA0003";
  const Step steps[] = {
      {"the first copy, unkept", line, false, false, 1},
      {"its repeat", line, false, false, 1},
      {"its repeat, the journal back", line, true, true, 1},
      {"the same line once its copy is kept", line, true, true, 2},
      {"another account's line, unkept", other, false, false, 3},
      {"its repeat", other, false, false, 3},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(add(step.line, step.journalWorks), step.durable) << step.what;
    EXPECT_EQ(e.link.Queue().size(), step.linesQueued) << step.what;
  }
  e.link.SetJournal(nullptr);
}

// Unit 3 is active with comm trouble flagged. The event clears the flag, and the restore line is
// queued with the account the event brings, ahead of the event's own line.
TEST_F(FrameProcessorTest, TheNewAccountIsTakenBeforeTheRestoreLineIsQueued) {
  auto& e = Engine();
  e.Unit(3).Active = 1;
  e.Unit(3).CommTrFlags = kCommTrLevel1;
  e.processor.ProcessRecMsg(tcp, Plain(Event(5, 3)));
  EXPECT_EQ(e.Unit(3).CommTrFlags, 0);
  // The restore line was queued first, so it is on the line and the event waits.
  EXPECT_EQ(Lines(e.link.Queue().begin(), e.link.Queue().end()),
            (Lines{"5077 181234R35000000", "5077 181234E13001005"}));
  // The station has not answered yet, so only the first queued line, the restore, has been written
  // to the port.
  EXPECT_EQ(e.port.writes, Lines{"5077 181234R35000000\x14"});
  EXPECT_TRUE(e.log.Has(Kind::All, "[Unit 0003] [Account 1234] - CommRestore"));
}

// A type-10 request gets an 11-byte type-11 answer holding the engine's time. The answer's marker
// follows the request's. An encrypted answer uses the unit's frame counter plus one, wrapping
// 0xFFFF to 0, and stores it; a plain answer keeps the request's ID.
TEST_F(FrameProcessorTest, SetTimeRequestIsAnsweredWithTheTimeInTheUnitsOwnEncryption) {
  struct Case {
    std::string name;
    bool encrypted;
    uint16_t frameID;
    std::string idBytes;  // bytes 2..3 of the answer
    uint16_t counterAfter;
  };
  const Case cases[] = {
      {"plain", false, 0x0005, Bytes({0, 5}), 0x0005},
      {"encrypted", true, 0x0005, Bytes({0, 6}), 0x0006},
      {"encrypted, counter wraps", true, 0xFFFF, Bytes({0, 0}), 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& e = Engine();
    tcp->sent.clear();
    const std::string request = UnitFrame(10, c.frameID, 3);
    e.processor.ProcessRecMsg(tcp, c.encrypted ? Encrypted(request) : Plain(request));

    ASSERT_EQ(tcp->sent.size(), 1u);
    const std::string& answer = tcp->sent[0];
    ASSERT_EQ(answer.size(), 11u);
    EXPECT_TRUE(CheckCrc8(answer));
    EXPECT_EQ(answer.substr(0, 4), Bytes({11, c.encrypted ? 1 : 0}) + c.idBytes);
    // A plain answer is 10 bytes plus its CRC. An encrypted one must first be decrypted before its
    // time bytes, from byte 4 on, can be compared.
    const std::string body = c.encrypted ? testing::Decrypted(answer) : answer.substr(0, 10);
    EXPECT_EQ(body.substr(4), kEngineNowBytes);
    EXPECT_EQ(e.tables.FrameIDByUnit[3], c.counterAfter);
    EXPECT_TRUE(e.log.Has(Kind::All, "[Unit 0003] [Account ] [FrameID=" +
                                         std::to_string(c.frameID) + "] [Set Time Request]"));
    EXPECT_EQ(e.log.Texts(Kind::All).back(), "Send New Time  (0x" + StrToHexText(answer) + ")");
  }
}

// Units 1 and 2 are active, so the first free number is 3. Reserving it makes the second identical
// request get 4. Each answer repeats the request's frame ID and IMEI and ends with the new number.
TEST_F(FrameProcessorTest, ChangeUnitNrRequestsReserveOneNewNumberEach) {
  auto& e = Engine();
  e.Unit(1).Active = 1;
  e.Unit(2).Active = 1;
  const std::string request = Plain(UnitFrame(32, 7, 0x0A00, kImei));
  e.processor.ProcessRecMsg(tcp, request);
  e.processor.ProcessRecMsg(tcp, request);

  EXPECT_EQ(tcp->sent, (Lines{AddCrc8(Bytes({33, 0, 0, 7}) + kImei + Bytes({3, 0, 0, 0})),
                              AddCrc8(Bytes({33, 0, 0, 7}) + kImei + Bytes({4, 0, 0, 0}))}));
  EXPECT_TRUE(e.log.Has(Kind::All,
                        "[Unit 0A00] [Account ] [FrameID=7] [Change UnitNr Request] "
                        "[imei=351234567890123]"));
  EXPECT_TRUE(e.log.Has(Kind::All, "Find First Free UnitNr: 0003"));
  EXPECT_TRUE(e.log.Has(Kind::All, "Find First Free UnitNr: 0004"));
  EXPECT_TRUE(
      e.log.Has(Kind::All, "Send New UnitNr=\"0004\"  (0x" + StrToHexText(tcp->sent[1]) + ")"));
  // The number handed out is marked as reserved, and the IMEI is stored under the number the
  // request came from.
  EXPECT_EQ(e.Unit(3).Reserved, 1);
  EXPECT_EQ(e.Unit(0x0A00).Imei, kImei);
}

// In a fresh engine, the first free number handed out is 1. The answer uses frame ID 8, one past
// the request's 7, as an encrypted answer does with the unit's counter.
TEST_F(FrameProcessorTest, TheNewUnitNrAnswerOfAnEncryptingUnitIsEncrypted) {
  auto& e = Engine();
  e.processor.ProcessRecMsg(tcp, Encrypted(UnitFrame(32, 7, 0x0A00, kImei)));
  ASSERT_EQ(tcp->sent.size(), 1u);
  EXPECT_EQ(tcp->sent[0].substr(0, 4), Bytes({33, 1, 0, 8}));
  EXPECT_EQ(testing::Decrypted(tcp->sent[0]), Bytes({33, 1, 0, 8}) + kImei + Bytes({1, 0, 0, 0}));
}

// Pings, pings with IMEI and firmware, and GSM levels are logged in their own form. Each gets a
// plain Ack echoing bytes 0, 5, 3, 0, 0, 0 and marks unit 3 active.
TEST_F(FrameProcessorTest, PlainReportsAreLoggedAndAcknowledged) {
  struct Case {
    std::string name;
    std::string frame;
    std::string line;
  };
  const Case cases[] = {
      {"ping", Plain(UnitFrame(35, 5, 3)), "[Unit 0003] [Account ] [FrameID=5] [Ping]"},
      {"ping with IMEI and firmware", Plain(UnitFrame(34, 5, 3, kImei + Bytes({2, 1, 17}))),
       "[Unit 0003] [Account ] [FrameID=5] [Ping/imei/fwVer] [imei=351234567890123] "
       "[fwVer=2.1.17]"},
      {"GSM level", Plain(UnitFrame(37, 5, 3, Bytes({7}))),
       "[Unit 0003] [Account ] [FrameID=5] [GSM Level=7]"},
      {"GSM level beyond a digit", Plain(UnitFrame(37, 5, 3, Bytes({200}))),
       "[Unit 0003] [Account ] [FrameID=5] [GSM Level=200]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& e = Engine();
    tcp->sent.clear();
    e.processor.ProcessRecMsg(tcp, c.frame);
    EXPECT_TRUE(e.log.Has(Kind::All, c.line));
    EXPECT_EQ(tcp->sent, Lines{Answer(1, Bytes({0, 5, 3, 0, 0, 0}))});
    EXPECT_EQ(e.Unit(3).Active, 1);
  }
}

// A frame of type 1 from a unit is logged as a completed command. It gets no answer; only the
// Desktop host plays sound 5.
TEST_F(FrameProcessorTest, AUnitsAckIsLoggedNotAnsweredAndSoundedOnTheDesktop) {
  const std::string ack = Plain(UnitFrame(1, 5, 3, kEngineNowBytes));
  for (const HostKind host : {HostKind::Service, HostKind::Desktop}) {
    auto& e = Engine(host);
    tcp->sent.clear();
    e.processor.ProcessRecMsg(tcp, ack);
    EXPECT_TRUE(
        e.log.Has(Kind::All, "[Unit 0003] [Account ] [-= Command completed successfully =- ]"));
    EXPECT_TRUE(tcp->sent.empty());
    EXPECT_EQ(e.observer.sounds,
              host == HostKind::Desktop ? std::vector<int>{5} : std::vector<int>{});
  }
}

// The payload is a count byte, then 4 bytes per entry (sensor, state, a zero, degrees), padded
// with zeros to 33 bytes. The count need not match the number of entries.
std::string TemperatureFrame(int count, std::initializer_list<std::array<int, 3>> entries) {
  std::string payload = Bytes({count});
  for (const auto& [sensor, state, degrees] : entries) {
    payload += Bytes({sensor, state, 0, degrees});
  }
  payload.resize(33, '\0');
  return Plain(UnitFrame(45, 5, 3, payload));
}

// Each entry is logged after the TEMPERATURES header line, before "Send ACK". As traced in the
// cases, states 1 and 16 are connected and 2 and 17 disconnected; 16 and 17 make the degrees
// negative, and any other state is not connected, shown without degrees.
TEST_F(FrameProcessorTest, TemperaturesAreLoggedEntryByEntryOnTheDesktop) {
  const std::string header = "[Unit 0003] [Account ] [FrameID=5] [TEMPERATURES]";
  struct Case {
    std::string name;
    std::string frame;
    Lines lines;
  };
  // The last case claims 255 entries; only the eight a frame holds are logged, and the frame is
  // still acknowledged with no error.
  const Case cases[] = {
      {"no entry", TemperatureFrame(0, {}), {}},
      {"two connected",
       TemperatureFrame(2, {{1, 1, 21}, {2, 16, 5}}),
       {"[No.1] [-CONNECTED-] [21 oC]", "[No.2] [-CONNECTED-] [-5 oC]"}},
      {"every state",
       TemperatureFrame(
           6, {{1, 1, 21}, {2, 2, 22}, {3, 16, 23}, {4, 17, 24}, {5, 0, 25}, {6, 15, 26}}),
       {"[No.1] [-CONNECTED-] [21 oC]", "[No.2] [-DISCONNECTED/NOT WORKING-] [22 oC]",
        "[No.3] [-CONNECTED-] [-23 oC]", "[No.4] [-DISCONNECTED/NOT WORKING-] [-24 oC]",
        "[No.5] [-NOT CONNECTED-]", "[No.6] [-NOT CONNECTED-]"}},
      {"count above the eight entries a frame holds",
       TemperatureFrame(255, {{1, 1, 1},
                              {2, 1, 2},
                              {3, 1, 3},
                              {4, 1, 4},
                              {5, 1, 5},
                              {6, 1, 6},
                              {7, 1, 7},
                              {8, 2, 8}}),
       {"[No.1] [-CONNECTED-] [1 oC]", "[No.2] [-CONNECTED-] [2 oC]", "[No.3] [-CONNECTED-] [3 oC]",
        "[No.4] [-CONNECTED-] [4 oC]", "[No.5] [-CONNECTED-] [5 oC]", "[No.6] [-CONNECTED-] [6 oC]",
        "[No.7] [-CONNECTED-] [7 oC]", "[No.8] [-DISCONNECTED/NOT WORKING-] [8 oC]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& e = Engine(HostKind::Desktop);
    tcp->sent.clear();
    e.processor.ProcessRecMsg(tcp, c.frame);
    const Lines all = e.log.Texts(Kind::All);
    // The lines before the header belong to receiving the frame, so the comparison starts just
    // after it.
    const auto at = std::find(all.begin(), all.end(), header);
    ASSERT_NE(at, all.end());
    Lines expected = c.lines;
    expected.push_back("Send ACK");
    EXPECT_EQ(Lines(at + 1, all.end()), expected);
    EXPECT_EQ(tcp->sent, Lines{Answer(1, Bytes({0, 5, 3, 0, 0, 0}))});
    EXPECT_TRUE(e.log.ErrNames().empty());
  }
}

// The route of the unit's latest frame is stored, and the other route is cleared, so an answer
// sent to the unit later takes the route it last used.
TEST_F(FrameProcessorTest, TheRouteOfTheLastFrameIsStoredInTheUnitsRecord) {
  auto& e = Engine();
  auto udp = MakeUdpBinding("10.0.0.9", 5000);
  e.processor.ProcessRecMsg(tcp, Plain(UnitFrame(35, 5, 3)));
  EXPECT_EQ(e.Unit(3).TcpConn.lock(), tcp);
  EXPECT_TRUE(e.Unit(3).UdpPeer.expired());

  e.processor.ProcessRecMsg(udp, Plain(UnitFrame(35, 6, 3)));
  EXPECT_TRUE(e.Unit(3).TcpConn.expired());
  EXPECT_EQ(e.Unit(3).UdpPeer.lock(), udp);
  EXPECT_TRUE(e.log.Has(Kind::All, "Receive from UDP 10.0.0.9:5000 (9 b.): 0x"));
  EXPECT_EQ(udp->sent.size(), 1u);
}

// LastUnitText starts as "0000". It takes the unit of any frame that passes the checksum, even one
// refused for its type, and keeps it when a later frame's checksum fails.
TEST_F(FrameProcessorTest, DesktopKeepsTheUnitOfTheLastFrameThatPassedTheChecksum) {
  auto& e = Engine(HostKind::Desktop);
  EXPECT_EQ(e.processor.LastUnitText(), "0000");
  e.processor.ProcessRecMsg(tcp, Plain(UnitFrame(3, 5, 0x1A2B)));  // refused for its type
  EXPECT_EQ(e.processor.LastUnitText(), "1A2B");
  std::string broken = Plain(UnitFrame(35, 5, 0x0003));
  broken.back() = static_cast<char>(broken.back() ^ 1);
  e.processor.ProcessRecMsg(tcp, broken);
  EXPECT_EQ(e.processor.LastUnitText(), "1A2B");
}

// Byte 5 belongs to the unit field. 0x20 cannot be read there, so the frame is handled as unit
// FFFF, yet it is still acknowledged and delivered. The Ack echoes 0x20 at byte 5.
TEST_F(FrameProcessorTest, AFrameWhoseUnitFieldCannotBeReadCountsAsUnitFFFFAndIsServed) {
  auto& e = Engine();
  std::string event = Event(5, 3);
  event[5] = 0x20;  // no nibble
  e.processor.ProcessRecMsg(tcp, Plain(event));
  EXPECT_TRUE(e.log.Has(Kind::All, "[Unit FFFF] [Account 1234] [FrameID=5]"));
  EXPECT_EQ(tcp->sent, Lines{Answer(1, Bytes({0, 5, 3, 0x20, 0, 0}))});
  EXPECT_EQ(e.port.writes, Lines{"5077 181234E13001005\x14"});
  EXPECT_EQ(e.Unit(0xFFFF).Active, 1);
}

// A route whose address cannot be read: the failure ends the frame's processing.
class BrokenRoute final : public Transport {
 public:
  TransportKind Kind() const override { return TransportKind::Tcp; }
  void Send(std::string_view) override {}
  void SendDurable(DurableAnswer) override {}
  // Any frame answered through this route makes the engine ask for the peer's address, which
  // throws here.
  std::string PeerAddress() const override { throw std::runtime_error("socket gone"); }
  uint16_t PeerPort() const override { return 0; }
};

// The throw is caught inside ProcessRecMsg and reported under that name. Unit 3 stays inactive, so
// the failure came before the record was updated.
TEST_F(FrameProcessorTest, AFailureInsideIsReportedAndNeverEscapes) {
  auto& e = Engine();
  EXPECT_NO_THROW(
      e.processor.ProcessRecMsg(std::make_shared<BrokenRoute>(), Plain(UnitFrame(35, 5, 3))));
  EXPECT_EQ(e.log.ErrNames(), Lines{"ProcessRecMsg"});
  EXPECT_EQ(e.Unit(3).Active, 0);
}

// With the route set to fail, the error is reported as RealSend, but the ping still marks unit 3
// active.
TEST_F(FrameProcessorTest, AnAnswerThatCannotBeWrittenStillLetsTheRecordBeUpdated) {
  auto& e = Engine();
  tcp->fail = true;
  e.processor.ProcessRecMsg(tcp, Plain(UnitFrame(35, 5, 3)));
  EXPECT_EQ(e.log.ErrNames(), Lines{"RealSend"});
  EXPECT_EQ(e.Unit(3).Active, 1);
}

// A logger that cannot write Imp lines: the bad-CRC frame still gets its Nack, and each failed
// write is reported as a ProcessRecMsg error.
TEST_F(FrameProcessorTest, AnImpMsgLineThatCannotBeWrittenNeitherSilencesNorStopsTheFrame) {
  auto& e = Engine();
  e.log.failImpMsg = true;
  std::string badCrc = Plain(UnitFrame(35, 5, 3));
  badCrc.back() = static_cast<char>(badCrc.back() ^ 0x5A);
  e.processor.ProcessRecMsg(tcp, badCrc);
  EXPECT_EQ(tcp->sent, Lines{Answer(2, Bytes({0, 5, 3, 0, 0, 0}))});
  EXPECT_EQ(e.log.ErrNames(), Lines{"ProcessRecMsg"});

  // A unit's first frame: its FIRST MSG line fails, its record is still stored.
  tcp->sent.clear();
  e.log.Clear();
  // A unit's first frame writes two Imp lines, and both fail, yet the record reaches the database
  // file.
  e.processor.ProcessRecMsg(tcp, Plain(UnitFrame(35, 6, 3)));
  EXPECT_EQ(tcp->sent.size(), 1u);
  EXPECT_EQ(e.Unit(3).Active, 1);
  EXPECT_EQ(e.DbRecord(3)[0], 1);
  EXPECT_EQ(e.log.ErrNames(), (Lines{"ProcessRecMsg", "ProcessRecMsg"}));  // FIRST MSG, Changed IP
}

// Account or zone bytes that a station line cannot carry are sent as '?', keeping the field's
// width. The All log shows them escaped, one Imp warning names what was replaced, and the record
// keeps the bytes as received.
TEST_F(FrameProcessorTest, AnAlarmWithBytesNoLineMayCarryIsDeliveredWithQuestionMarksAndToldOnce) {
  const std::string kNotPrintable = "BYTES THAT ARE NOT PRINTABLE";
  const std::string kHeartbeatMark = "THE HEARTBEAT'S MARK '@'";
  struct Case {
    std::string name;
    std::string account;
    std::string zone;
    std::string stationLine;
    std::string shownAccount;
    std::string shownZone;
    std::string what;  // the Imp_msg line's name for what was replaced
  };
  // Each case gives the station line with '?' in place of the byte, the escaped form expected in
  // the log, and the Imp warning's name for the replacement. '@' is printable, so it shows
  // unescaped in the log.
  const Case cases[] = {
      {"DC4 in the account",
       "\x14"
       "234",
       "005", "5077 18?234E13001005", "\\x14234", "005", kNotPrintable},
      {"CR in the account", "12\r4", "005", "5077 1812?4E13001005", "12\\x0D4", "005",
       kNotPrintable},
      {"LF in the zone", "1234", "0\n5", "5077 181234E130010?5", "1234", "0\\x0A5", kNotPrintable},
      // "@" marks the heartbeat line, which is neither journaled nor logged.
      {"@ in the zone", "1234", "0@5", "5077 181234E130010?5", "1234", "0@5", kHeartbeatMark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& e = Engine();
    tcp->sent.clear();
    const std::string frame = Plain(
        UnitFrame(6, 5, 3, EventPayload({24, 3, 7, 8, 59, 30}, c.account, "1130", "01", c.zone)));
    e.processor.ProcessRecMsg(tcp, frame);

    // Delivered, with the field's width kept: one line, one DC4, its end.
    EXPECT_EQ(e.port.writes, Lines{c.stationLine + "\x14"});
    EXPECT_EQ(tcp->sent, Lines{Answer(1, Bytes({0, 5, 3, 0, 0, 0}))});
    EXPECT_TRUE(e.log.Has(Kind::All, "[Unit 0003] [Account " + c.shownAccount +
                                         "] [FrameID=5] [dt=2024-03-07 08:59:30] [CID=E130-01-" +
                                         c.shownZone + "]"));
    const Lines imp = e.log.Texts(Kind::Imp);
    EXPECT_EQ(std::count_if(imp.begin(), imp.end(),
                            [](const std::string& line) {
                              return line.find("!! [Unit 0003] ALARM WITH") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(e.log.Has(Kind::Imp, "!! [Unit 0003] ALARM WITH " + c.what + ": [Account " +
                                         c.shownAccount + "] [CID=E130-01-" + c.shownZone +
                                         "], SENT TO THE MONITORING SOFTWARE WITH '?' IN THEIR "
                                         "PLACE"));
    // No log line holds a byte outside printable ASCII.
    for (const auto& entry : e.log.entries) {
      const std::string_view text = entry.text;
      // The receive line is left out of this check, because it is the only line allowed to hold
      // other bytes, such as the NUL at its start on the Service host.
      EXPECT_TRUE(
          std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; }) ||
          text.find("Receive from") != std::string_view::npos)
          << entry.text;
    }
    // The record keeps the bytes as received.
    EXPECT_EQ(e.Unit(3).Account, c.account);
    // Read back from disk, to show that the bytes stored in the file are the raw ones and not the
    // '?'.
    const std::vector<uint8_t> record = e.DbRecord(3);
    EXPECT_EQ(std::string(record.begin() + record_offset::kAccount,
                          record.begin() + record_offset::kAccount + 4),
              c.account);
  }
}

// Control bytes in an IMEI are shown in \xNN form. No log entry keeps CR, LF or ESC, and Imp
// reports the IMEI as invalid.
TEST_F(FrameProcessorTest, AnImeiHoldingEscOrLfIsLoggedEscaped) {
  std::string withEsc = kImei;
  // Four bytes of the IMEI, from index 5, are replaced with ESC [ 2 J, which the log must show as
  // \x1B[2J.
  withEsc.replace(5, 4, "\x1b[2J");
  std::string withLf = kImei;
  withLf[7] = '\n';
  struct Case {
    std::string name;
    std::string frame;
    std::string shown;
  };
  const Case cases[] = {
      {"ESC in a ping's IMEI", Plain(UnitFrame(34, 5, 3, withEsc + Bytes({2, 1, 17}))),
       "[imei=35123\\x1B[2J890123] [fwVer=2.1.17]"},
      {"LF in a change request's IMEI", Plain(UnitFrame(32, 5, 3, withLf)),
       "[Change UnitNr Request] [imei=3512345\\x0A7890123]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& e = Engine(HostKind::Desktop);
    e.processor.ProcessRecMsg(tcp, c.frame);
    EXPECT_TRUE(e.log.Has(Kind::All, c.shown));
    for (const auto& entry : e.log.entries) {
      EXPECT_EQ(entry.text.find_first_of("\r\n\x1b"), std::string::npos) << entry.text;
    }
    EXPECT_TRUE(e.log.Has(Kind::Imp, "INVALID Imei: ["));
  }
}

// Imp takes five rejection lines per sender per second. The rest are counted and reported once the
// second is over. Every rejected frame is still answered and counted in the metrics.
TEST_F(FrameProcessorTest, RejectedFramesOfOneSenderWriteFiveLinesASecondAndThenTheirCount) {
  auto& e = Engine();
  std::string badCrc = Ping(3);
  badCrc.back() = static_cast<char>(badCrc.back() ^ 0x5A);
  const auto refusedBefore = Metrics().framesRefused;
  const auto udp = MakeUdpBinding("10.0.0.9", 5001);
  for (int i = 0; i < 100; ++i) {
    e.processor.ProcessRecMsg(tcp, badCrc);
    // A good frame of the same address in the flood is served as ever.
    if (i == 50) {
      e.processor.ProcessRecMsg(tcp, Ping(4));
    }
  }
  for (int i = 0; i < 7; ++i) {
    e.processor.ProcessRecMsg(udp, badCrc);
  }
  // Every rejection is answered and counted.
  EXPECT_EQ(tcp->sent.size(), 101u);
  EXPECT_EQ(Metrics().framesRefused[static_cast<size_t>(FrameRefusal::Checksum)] -
                refusedBefore[static_cast<size_t>(FrameRefusal::Checksum)],
            107u);
  EXPECT_EQ(e.Unit(4).Active, 1);
  EXPECT_TRUE(e.log.Has(Kind::All, "[Unit 0004] [Account ] [FrameID=5] [Ping]"));
  const auto crcLines = [&] {
    const Lines imp = e.log.Texts(Kind::Imp);
    return std::count_if(imp.begin(), imp.end(), [](const std::string& line) {
      return line.find("INVALID CRC") != std::string::npos;
    });
  };
  // Five lines from each sender: 5 + 5.
  EXPECT_EQ(crcLines(), 10);
  EXPECT_FALSE(e.log.Has(Kind::Imp, "more rejected frames"));
  // "All msg" tells the frames within the same shares, and the good one.
  const Lines all = e.log.Texts(Kind::All);
  // The 10 rejected frames that were logged, plus the good ping, give 11 receive lines.
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& line) {
                            return line.find("Receive from") != std::string::npos;
                          }),
            11);

  // Once the second is over the counts are told, also without another frame.
  e.time.Advance(std::chrono::milliseconds(1000));
  // 100 - 5 = 95 for the TCP peer and 7 - 5 = 2 for the UDP peer. They are reported when virtual
  // time moves on, with no new frame needed.
  EXPECT_TRUE(e.log.Has(Kind::Imp, "... 95 more rejected frames from 10.0.0.5"));
  EXPECT_TRUE(e.log.Has(Kind::Imp, "... 2 more rejected frames from 10.0.0.9"));
  e.log.Clear();
  // Nothing was rejected during these five seconds, so there is no count to report.
  e.time.Advance(std::chrono::milliseconds(5000));
  EXPECT_TRUE(e.log.Texts(Kind::Imp).empty());
  // A new second, a new share.
  e.processor.ProcessRecMsg(tcp, badCrc);
  // The log was cleared, so this one line shows that a new second starts a new allowance of five.
  EXPECT_EQ(crcLines(), 1);
}

// Any bytes of any length, and well-formed frames of every type with random
// contents: at most one answer each, never a read outside the frame (the
// sanitizer build watches that), never an exception.
TEST_F(FrameProcessorTest, ArbitraryBytesAreAnsweredAtMostOnce) {
  // The Desktop host is used because it runs the most of the processing, temperatures included.
  auto& e = Engine(HostKind::Desktop);
  // A fixed seed, so a failing round happens again on every run.
  std::mt19937 random(20240307);
  const auto randomBytes = [&](size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
  };
  // Each type in this list is paired with its frame length in the next one, taken from the frames
  // built above: for example, 9 for a ping (35) and 42 for temperatures (45).
  const int types[] = {1, 6, 10, 32, 34, 35, 37, 45};
  const size_t sizes[] = {15, 28, 9, 24, 27, 9, 10, 42};
  for (int round = 0; round < 3000; ++round) {
    std::string frame;
    // Even rounds are random bytes of 0 to 79 bytes. Odd rounds build a frame of the right length
    // for a random type, with marker 0, 1 or 2 and a valid CRC, so the random body gets past the
    // checksum.
    if (round % 2 == 0) {
      frame = randomBytes(random() % 80);
    } else {
      const size_t pick = random() % 8;
      frame = randomBytes(sizes[pick] - 1);
      frame[0] = static_cast<char>(types[pick]);
      frame[1] = static_cast<char>(random() % 3);
      // The length was set one short, so adding the CRC brings it to the length paired with the
      // type.
      frame = AddCrc8(frame);
    }
    tcp->sent.clear();
    e.port.writes.clear();
    ASSERT_NO_THROW(e.processor.ProcessRecMsg(tcp, frame));
    EXPECT_LE(tcp->sent.size(), 1u) << StrToHexText(frame);
    // A station line holds printable ASCII and its DC4 at the end only.
    for (const std::string& written : e.port.writes) {
      ASSERT_FALSE(written.empty());
      EXPECT_EQ(written.back(), '\x14');
      const std::string_view line = std::string_view(written).substr(0, written.size() - 1);
      EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) {
        return ch >= 0x20 && ch <= 0x7E;
      })) << StrToHexText(written);
    }
    // Let the station take the next line.
    e.link.SendBufAck("\x06");
  }
  // In random frames, the only error allowed is an IMEI that cannot be stored, which is reported
  // under ProcessRecMsg.
  for (const std::string& name : e.log.ErrNames()) {
    EXPECT_EQ(name, "ProcessRecMsg");  // only unstorable IMEIs
  }
}

}  // namespace
}  // namespace talvero
