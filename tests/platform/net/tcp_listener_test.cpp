#include "platform/net/tcp_listener.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace talvero
