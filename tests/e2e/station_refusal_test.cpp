// The real talvero --service with a monitoring software that refuses every
// line (NAK) for a moment, as a busy one does, over TCP and over a
// pseudo-terminal: every acknowledged alarm still reaches it, in order, and
// none is set aside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/service_fixture.hpp"

namespace talvero::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

// The monitoring software's end of a TCP station connection: it listens, the
// receiver connects.
class TcpStationEnd {
 public:
  explicit TcpStationEnd(uint16_t port) : listener_(ListenOnLoopback(port, 1)) {}
  ~TcpStationEnd() {
    if (connection_ >= 0) {
      ::close(connection_);
    }
    ::close(listener_);
  }
  TcpStationEnd(const TcpStationEnd&) = delete;
  TcpStationEnd& operator=(const TcpStationEnd&) = delete;

  bool Accept(std::chrono::milliseconds timeout) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
      return false;
    }
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
  }

  // What arrives within the given time.
  std::string ReadFor(std::chrono::milliseconds span) {
    std::string bytes;
    const auto end = Clock::now() + span;
    for (auto left = span; left.count() > 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())) {
      pollfd p{connection_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      char buffer[4096];
      const ssize_t n = ::read(connection_, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

  void Write(const std::string& bytes) {
    if (::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("cannot write to the station connection");
    }
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
};

const std::string kNak = "\x15";
const std::string kAck = "\x06";

// The head has been written, unanswered, while the alarms were queued. The
// monitoring software now refuses it and every line it gets for the burst,
// then acknowledges each line; gives the lines acknowledged, once the count
// wanted has come or 10 s have passed.
template <class StationEnd>
Lines AnswerThroughANakBurst(StationEnd& station, std::chrono::milliseconds burst, size_t wanted) {
  station.ReadFor(std::chrono::milliseconds(100));  // the head, written once or more
  const auto start = Clock::now();
  station.Write(kNak);
  std::string pending;
  Lines acknowledged;
  while (acknowledged.size() < wanted && Clock::now() - start < std::chrono::seconds(10)) {
    // Not shorter: the pseudo-terminal's ReadFor counts whole milliseconds left.
    pending += station.ReadFor(std::chrono::milliseconds(2));
    for (size_t end = pending.find('\x14'); end != std::string::npos; end = pending.find('\x14')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (Clock::now() - start < burst) {
        station.Write(kNak);
      } else {
        station.Write(kAck);
        acknowledged.push_back(line);
      }
    }
  }
  return acknowledged;
}

class StationRefusal : public ServiceHost {
 protected:
  static constexpr int kAlarmsPerBurst = 20;

  std::unique_ptr<Receiver> StartOver(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--service", "--home", Home().string(), "--dev-dir",
                                  DevDir().string()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<Receiver>(args, Output());
  }

  // For each burst, alarms queued behind an unanswered head, then answered
  // through the burst: all of them arrive in order, none is set aside.
  template <class StationEnd>
  void AnswerBursts(StationEnd& station) {
    const std::chrono::milliseconds bursts[] = {
        std::chrono::milliseconds(1), std::chrono::milliseconds(5), std::chrono::milliseconds(50),
        std::chrono::milliseconds(300)};
    int zone = 0;
    for (const auto burst : bursts) {
      Lines expected;
      for (int alarm = 0; alarm < kAlarmsPerBurst; ++alarm) {
        const std::string text = fmt::format("{:03}", ++zone);
        SendAlarmInZone(text);
        expected.push_back("5077 181234E13001" + text);
      }
      EXPECT_EQ(AnswerThroughANakBurst(station, burst, expected.size()), expected)
          << burst.count() << " ms";
    }
    const std::filesystem::path imp = Home() / "Log_Service" / "Imp_msg.log";
    const std::string important = std::filesystem::exists(imp) ? ReadFile(imp) : std::string();
    EXPECT_EQ(important.find("REFUSED"), std::string::npos) << important;
    EXPECT_FALSE(std::filesystem::exists(Home() / "Talvero_refused.log"));
  }
};

TEST_F(StationRefusal, NakBurstsOverTcpLoseNoLine) {
  UseSettings(0);
  const uint16_t stationPort = FreePort();
  TcpStationEnd station(stationPort);
  auto receiver = StartOver({"--station", "tcp:127.0.0.1:" + std::to_string(stationPort)});
  ASSERT_TRUE(station.Accept(std::chrono::milliseconds(10000)));
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  AnswerBursts(station);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

TEST_F(StationRefusal, NakBurstsOverTheSerialLineLoseNoLine) {
  UseSettings(0);
  StationPty station(DevDir(), "COM1");
  auto receiver = Start();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  station.ReleaseSlave();
  AnswerBursts(station);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
