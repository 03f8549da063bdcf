/*
 * Runs the load generator against a local FakeReceiver over real sockets and checks only the
 * counters of the resulting LoadSummary. The receiver's answer function gets each received frame
 * and its running index. Each case runs three units on a fresh io_context until the run leaves no
 * work, then reads the summary. Frame counts depend on real time, so the checks are bounds and
 * equalities between counters rather than exact numbers.
 */
#include "unit_sim/load_run.hpp"

#include <gtest/gtest.h>

#include "fake_receiver.hpp"
#include "protocol/frame_builders.hpp"
#include "support/decrypted.hpp"
#include "support/frame_time.hpp"
#include "unit_sim/unit_traffic.hpp"

namespace talvero {
namespace {

using testing::Decrypted;
using testing::FakeReceiver;
using testing::kNow;

// The bounds of these runs are short spans of real time; the checks are on
// counts only.
UnitOptions LoadOptions(uint16_t port, UnitTransport transport) {
  // Three units numbered from 0x0100 send for 0.2 s, and each frame may wait up to 2 s for its
  // answer.
  UnitOptions o;
  o.mode = UnitMode::Load;
  o.port = port;
  o.transport = transport;
  o.units = 3;
  o.unitNr = 0x0100;
  o.durationSeconds = 0.2;
  o.timeoutSeconds = 2;
  return o;
}

LoadSummary RunLoad(const UnitOptions& options) {
  boost::asio::io_context io;
  UnitTraffic traffic(options);
  LoadRun run(io, options, traffic);
  run.Start();
  // io.run() blocks until no handler or pending operation remains on io; only then is the summary
  // complete.
  io.run();
  return run.Summary();
}

// Ignores the index and acknowledges every frame with the fixed test time.
std::string AckAll(const std::string& frame, int) {
  return Ack(frame, kNow);
}

TEST(LoadRun, EveryFrameOfEveryUnitIsAnsweredOverTcpAndUdp) {
  FakeReceiver receiver(AckAll);
  for (const UnitTransport transport : {UnitTransport::Tcp, UnitTransport::Udp}) {
    SCOPED_TRACE(transport == UnitTransport::Tcp ? "tcp" : "udp");
    const uint16_t port = transport == UnitTransport::Tcp ? receiver.TcpPort() : receiver.UdpPort();
    const LoadSummary s = RunLoad(LoadOptions(port, transport));
    const LoadCounters& c = s.counters;
    // At least one frame per unit is expected; the real-time span lets more go out, so only the
    // lower bound is fixed.
    EXPECT_GE(c.sent, 3u);
    EXPECT_EQ(c.acks, c.sent);
    EXPECT_EQ(c.nacks + c.timeouts + c.badAnswers + c.lost + c.sendErrors, 0u);
    EXPECT_EQ(s.connected, 3u);
    EXPECT_EQ(s.unitsAnswered, 3u);
    EXPECT_EQ(s.heldAtEnd, 3u);
    // One latency sample per frame sent, which holds because every frame was acknowledged.
    EXPECT_EQ(s.latency.count, c.sent);
    EXPECT_GT(s.framesPerSecond, 0);
  }
}

TEST(LoadRun, NacksAndStrayFramesAreCountedApart) {
  // Every third frame is refused; every other answer is preceded by a frame
  // that answers nothing (another unit's Ack). Answers echo the decrypted header.
  FakeReceiver receiver([](const std::string& sealed, int index) {
    const std::string frame = Decrypted(sealed);
    // Indexes 2, 5, 8 and so on are refused.
    if (index % 3 == 2) {
      return Nack(frame, kNow);
    }
    std::string stray = frame;
    // Flipping one bit of a header byte gives a frame that differs from the one sent, so an Ack of
    // it matches nothing the unit is waiting for.
    stray[4] = static_cast<char>(stray[4] ^ 1);
    // Example: index 0 gets the stray Ack followed by the real Ack, index 1 gets the Ack alone,
    // and index 2 gets a Nack.
    return (index % 2 == 0 ? Ack(stray, kNow) : std::string()) + Ack(frame, kNow);
  });
  UnitOptions options = LoadOptions(receiver.TcpPort(), UnitTransport::Tcp);
  options.kind = UnitFrameKind::AlarmEvent;
  options.keyText = "9873";
  const LoadSummary s = RunLoad(options);
  const LoadCounters& c = s.counters;
  EXPECT_GT(c.nacks, 0u);
  EXPECT_GT(c.badAnswers, 0u);
  // Stray answers are counted as bad without taking the place of the real answer, so every frame
  // still ends as exactly one Ack or Nack.
  EXPECT_EQ(c.acks + c.nacks, c.sent);
  EXPECT_EQ(c.timeouts, 0u);
}

TEST(LoadRun, ASilentReceiverEndsInTimeOuts) {
  FakeReceiver receiver([](const std::string&, int) { return std::string(); });
  UnitOptions options = LoadOptions(receiver.UdpPort(), UnitTransport::Udp);
  // A 50 ms time-out within a 0.2 s run lets frames expire before the run ends.
  options.timeoutSeconds = 0.05;
  const LoadSummary s = RunLoad(options);
  EXPECT_GE(s.counters.sent, 3u);
  EXPECT_EQ(s.counters.timeouts, s.counters.sent);
  EXPECT_EQ(s.counters.acks, 0u);
  EXPECT_EQ(s.unitsAnswered, 0u);
}

TEST(LoadRun, AConnectionTheReceiverClosesLosesItsFrame) {
  // With the second argument set, the receiver closes each connection. The checks below expect
  // three frames in all, each counted as lost with one disconnect.
  FakeReceiver receiver(AckAll, true);
  const LoadSummary s = RunLoad(LoadOptions(receiver.TcpPort(), UnitTransport::Tcp));
  EXPECT_EQ(s.counters.sent, 3u);
  EXPECT_EQ(s.counters.lost, 3u);
  EXPECT_EQ(s.counters.disconnects, 3u);
  EXPECT_EQ(s.heldAtEnd, 0u);
}

TEST(LoadRun, NoReceiverMeansNoConnection) {
  uint16_t closedPort = 0;
  {
    FakeReceiver gone(AckAll);
    closedPort = gone.TcpPort();
  }
  const LoadSummary s = RunLoad(LoadOptions(closedPort, UnitTransport::Tcp));
  EXPECT_EQ(s.connected, 0u);
  EXPECT_EQ(s.counters.connectFailures, 3u);
  EXPECT_EQ(s.counters.sent, 0u);
}

}  // namespace
}  // namespace talvero
