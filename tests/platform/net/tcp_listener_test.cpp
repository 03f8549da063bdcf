#include "platform/net/tcp_listener.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/runtime_metrics.hpp"
#include "platform/asio.hpp"
#include "platform/run_until.hpp"
#include "support/recording_logger.hpp"

namespace talvero {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::tcp;
using testing::RecordingLogger;
using testing::RunUntil;

size_t Connections(const RecordingLogger& log) {
  size_t count = 0;
  for (const auto& text : log.Texts(RecordingLogger::Kind::All)) {
    count += text.find("Connected from") != std::string::npos;
  }
  return count;
}

// Units that connect while the loop is busy wait in the backlog; taking one
// per turn of a loop that serves many connections left them connected but
// unread for seconds. Every waiting connection is taken in the same turn.
TEST(TcpListener, TakesEveryConnectionWaitingInTheBacklogInOneTurn) {
  boost::asio::io_context io;
  RecordingLogger log;
  std::mutex engineLock;
  FrameDelivery delivery(log, engineLock);
  std::vector<std::string> frames;
  delivery.SetHandler([&](const Route&, std::string_view frame) { frames.emplace_back(frame); });
  auto listener = std::make_shared<TcpListener>(io, 0, delivery);
  listener->Start();

  constexpr size_t kUnits = 40;
  std::vector<tcp::socket> units;
  for (size_t i = 0; i < kUnits; ++i) {
    units.emplace_back(io).connect(tcp::endpoint(address_v4::loopback(), listener->LocalPort()));
    boost::asio::write(units.back(), boost::asio::buffer("frame", 5));
  }
  while (Connections(log) == 0) {
    ASSERT_EQ(io.run_one_for(std::chrono::seconds(2)), 1u);
  }
  EXPECT_EQ(Connections(log), kUnits);
  EXPECT_TRUE(RunUntil(io, [&] { return frames.size() == kUnits; }));
  listener->Close();
}

// Answers leave once the loop has handled the events at hand; one queued in
// the same turn as a close (a port change, a stop) still goes out first.
TEST(TcpListener, AnswerQueuedJustBeforeTheCloseStillLeaves) {
  boost::asio::io_context io;
  RecordingLogger log;
  std::mutex engineLock;
  FrameDelivery delivery(log, engineLock);
  auto listener = std::make_shared<TcpListener>(io, 0, delivery);
  delivery.SetHandler([&](const Route& route, std::string_view frame) {
    route->Send("re:" + std::string(frame));
    route->Send("second");
    listener->Close();
  });
  listener->Start();

  tcp::socket unit(io);
  unit.connect(tcp::endpoint(address_v4::loopback(), listener->LocalPort()));
  boost::asio::write(unit, boost::asio::buffer("frame", 5));
  std::string got;
  std::array<char, 64> buffer;
  boost::system::error_code ec;
  unit.non_blocking(true);
  ASSERT_TRUE(RunUntil(io, [&] {
    got.append(buffer.data(), unit.read_some(boost::asio::buffer(buffer), ec));
    return ec == boost::asio::error::eof;
  }));
  EXPECT_EQ(got, "re:framesecond");
}

// A connection whose answer waits for the turn's write-out is held by the
// write-out; a loop that ends before that turn (the program stopping) must
// still free both rather than leave them holding each other.
TEST(TcpListener, AConnectionWithAnAnswerWaitingIsFreedWhenTheLoopEndsFirst) {
  std::weak_ptr<Transport> answered;
  {
    boost::asio::io_context io;
    RecordingLogger log;
    std::mutex engineLock;
    FrameDelivery delivery(log, engineLock);
    delivery.SetHandler([&](const Route& route, std::string_view) {
      route->Send("answer");
      answered = route;
    });
    auto listener = std::make_shared<TcpListener>(io, 0, delivery);
    listener->Start();
    tcp::socket unit(io);
    unit.connect(tcp::endpoint(address_v4::loopback(), listener->LocalPort()));
    boost::asio::write(unit, boost::asio::buffer("frame", 5));
    while (answered.expired()) {
      ASSERT_EQ(io.run_one_for(std::chrono::seconds(2)), 1u);
    }
    listener->Release();
  }
  EXPECT_TRUE(answered.expired());
}

// Connections from outside that exhaust the descriptors must not write to the
// "Errors" log, which the console watches; the listener tells it once and
// takes the connection as soon as it can.
TEST(TcpListener, AnAcceptThatFailsIsToldOnceInImpMsgAndTriedAgain) {
#ifdef TALVERO_SANITIZED
  // UndefinedBehaviorSanitizer checks a virtual call through a pipe of its
  // own, which this test's descriptor limit takes away.
  GTEST_SKIP() << "needs every descriptor: runs in the plain build";
#endif
  boost::asio::io_context io;
  RecordingLogger log;
  std::mutex engineLock;
  FrameDelivery delivery(log, engineLock);
  auto listener = std::make_shared<TcpListener>(io, 0, delivery);
  listener->Start();

  tcp::socket unit(io);
  unit.connect(tcp::endpoint(address_v4::loopback(), listener->LocalPort()));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int probe = dup(0);
  ASSERT_GE(probe, 0);
  close(probe);
  // No descriptor is left for the accepted socket.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool told = RunUntil(io, [&] { return !log.Texts(RecordingLogger::Kind::Imp).empty(); });
  testing::RunFor(io, std::chrono::milliseconds(250));  // two more tries, still failing
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(told);
  EXPECT_EQ(log.Texts(RecordingLogger::Kind::Imp),
            std::vector<std::string>{"!! CAN NOT ACCEPT A CONNECTION: Too many open files"});
  EXPECT_TRUE(log.ErrNames().empty());
  EXPECT_TRUE(RunUntil(io, [&] { return Connections(log) == 1; }));
  listener->Close();
}

// The units' side of the listener tests below: frames starting "unit" pass
// the engine's checks, anything else does not.
class ListenerLimits : public ::testing::Test {
 protected:
  ListenerLimits() : delivery_(log_, engineLock_) {
    delivery_.SetHandler([this](const Route& route, std::string_view frame) {
      if (frame.starts_with("unit")) {
        route->NoteValidFrame();
      }
      frames_.emplace_back(frame);
    });
  }
  ~ListenerLimits() override {
    if (listener_) {
      listener_->Close();
    }
  }

  void Listen(TcpListenerLimits limits) {
    openBefore_ = Metrics().tcpConnectionsOpen;
    listener_ = std::make_shared<TcpListener>(io_, 0, delivery_, limits);
    listener_->Start();
  }
  tcp::socket& Connect() {
    tcp::socket& unit = units_.emplace_back(io_);
    unit.connect(tcp::endpoint(address_v4::loopback(), listener_->LocalPort()));
    return unit;
  }
  void SendFrom(tcp::socket& unit, const std::string& frame) {
    const size_t before = frames_.size();
    boost::asio::write(unit, boost::asio::buffer(frame));
    ASSERT_TRUE(RunUntil(io_, [&] { return frames_.size() > before; }));
  }
  // Whether the receiver has closed the unit's connection.
  static bool ClosedByPeer(tcp::socket& unit) {
    unit.non_blocking(true);
    std::array<char, 16> buffer;
    boost::system::error_code ec;
    unit.read_some(boost::asio::buffer(buffer), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }
  static uint64_t Shed(ConnectionShed reason) {
    return Metrics().tcpConnectionsShed[static_cast<size_t>(reason)];
  }

  boost::asio::io_context io_;
  RecordingLogger log_;
  std::mutex engineLock_;
  FrameDelivery delivery_;
  std::vector<std::string> frames_;
  std::shared_ptr<TcpListener> listener_;
  std::deque<tcp::socket> units_;
  int64_t openBefore_ = 0;
};

// A host may open connections and send nothing, or only garbage, to use up
// the descriptors; a unit that has reported keeps its connection however
// quiet it is afterwards.
TEST_F(ListenerLimits, ConnectionsWithoutAValidFrameAreClosedAfterTheIdlePeriodUnitsStay) {
  Listen({UnitConnectionLimits{100, 100}, std::chrono::milliseconds(300)});
  const uint64_t shedBefore = Shed(ConnectionShed::Idle);
  tcp::socket& unit = Connect();
  tcp::socket& garbage = Connect();
  tcp::socket& silent = Connect();
  SendFrom(unit, "unit 1");
  SendFrom(garbage, "junk");
  EXPECT_TRUE(RunUntil(io_, [&] { return ClosedByPeer(garbage) && ClosedByPeer(silent); }));
  EXPECT_EQ(Shed(ConnectionShed::Idle) - shedBefore, 2u);
  testing::RunFor(io_, std::chrono::milliseconds(400));
  EXPECT_FALSE(ClosedByPeer(unit));
  SendFrom(unit, "unit 2");
  EXPECT_EQ(Metrics().tcpConnectionsOpen - openBefore_, 1);
}

// At the cap the newcomer is answered, and the connection that never sent a
// valid frame gives way rather than a unit that has reported.
TEST_F(ListenerLimits, AtTheCapANewConnectionIsTakenAndTheLeastRecentlyHeardClosed) {
  Listen({UnitConnectionLimits{3, 4}, std::chrono::hours(1)});
  const uint64_t shedBefore = Shed(ConnectionShed::Cap);
  tcp::socket& first = Connect();
  SendFrom(first, "unit 1");
  tcp::socket& idle = Connect();
  SendFrom(idle, "junk");
  tcp::socket& second = Connect();
  SendFrom(second, "unit 2");
  tcp::socket& newcomer = Connect();
  SendFrom(newcomer, "unit 3");
  EXPECT_TRUE(RunUntil(io_, [&] { return ClosedByPeer(idle); }));
  EXPECT_FALSE(ClosedByPeer(first));
  EXPECT_FALSE(ClosedByPeer(second));
  EXPECT_EQ(Shed(ConnectionShed::Cap) - shedBefore, 1u);

  // Full of units, the one heard least recently goes.
  SendFrom(first, "unit 1 again");
  tcp::socket& last = Connect();
  SendFrom(last, "unit 4");
  EXPECT_TRUE(RunUntil(io_, [&] { return ClosedByPeer(second); }));
  EXPECT_FALSE(ClosedByPeer(first));
  EXPECT_FALSE(ClosedByPeer(newcomer));
  EXPECT_EQ(Metrics().tcpConnectionsOpen - openBefore_, 3);
}

// The timer of a socket in /proc/net/tcp: "02" is keep-alive, with its
// ticks to the next probe.
std::optional<std::pair<int, long>> SocketTimer(uint16_t localPort, uint16_t remotePort) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  const auto portOf = [](const std::string& address) {
    return static_cast<uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
  };
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer;
    fields >> slot >> local >> remote >> state >> queues >> timer;
    if (portOf(local) == localPort && portOf(remote) == remotePort) {
      return std::pair{std::stoi(timer.substr(0, 2), nullptr, 16),
                       std::stol(timer.substr(3), nullptr, 16)};
    }
  }
  return std::nullopt;
}

// A unit cut off without a FIN must not hold its connection for hours.
TEST_F(ListenerLimits, UnitConnectionsProbeTheUnitAfterAMinuteOfSilence) {
  Listen(TcpListenerLimits::ForThisProcess());
  tcp::socket& unit = Connect();
  SendFrom(unit, "unit 1");
  const auto timer = SocketTimer(listener_->LocalPort(), unit.local_endpoint().port());
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->first, 2);  // keep-alive
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  EXPECT_GT(timer->second, 50 * ticksPerSecond);
  EXPECT_LE(timer->second, 60 * ticksPerSecond);
}

// The panels' port has a listener of its own: its connections, open or
// closed for idleness, are no units' connections in the metrics.
TEST_F(ListenerLimits, AListenerNotShownInTheMetricsLeavesTheUnitsFiguresAlone) {
  TcpListenerLimits limits{UnitConnectionLimits{100, 100}, std::chrono::milliseconds(300)};
  limits.shownInMetrics = false;
  Listen(limits);
  const uint64_t shedBefore = Shed(ConnectionShed::Idle);
  tcp::socket& panel = Connect();
  tcp::socket& silent = Connect();
  SendFrom(panel, "unit 1");
  EXPECT_EQ(Metrics().tcpConnectionsOpen, openBefore_);
  EXPECT_TRUE(RunUntil(io_, [&] { return ClosedByPeer(silent); }));
  EXPECT_EQ(Shed(ConnectionShed::Idle), shedBefore);
  listener_->Close();
  EXPECT_EQ(Metrics().tcpConnectionsOpen, openBefore_);
}

}  // namespace
}  // namespace talvero
