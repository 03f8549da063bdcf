// The real talvero --service with its station output over TCP to the real
// talvero-station --listen, and with --metrics scraped over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <set>
#include <vector>

#include "platform/asio.hpp"

#include "e2e/harness.hpp"
#include "e2e/receiver_input.hpp"
#include "support/exposition_check.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero::e2e {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Returns everything after the blank line that ends the HTTP headers, or an empty string when
// there is none; for "HTTP/1.1 200 OK\r\n\r\nabc" it gives "abc".
std::string Body(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Each test gets its own temporary directory holding a home with a settings file for port_ and a
// dev directory, and starts the receiver and any talvero-station processes against them. The log
// and output readers return an empty string while a file does not exist yet, so WaitUntil can poll
// them from the start.
class ReceiverOptions : public ::testing::Test {
 protected:
  // The settings file and both directories must exist before any receiver starts, because every
  // start passes them as --home and --dev-dir.
  void SetUp() override {
    std::filesystem::create_directories(Home());
    std::filesystem::create_directories(home_.path() / "dev");
    WriteFile(Home() / "Talvero.ini", SettingsFile(port_));
  }

  std::filesystem::path Home() const { return home_.path() / "home"; }

  std::unique_ptr<Receiver> StartReceiver(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--service", "--home", Home().string(), "--dev-dir",
                                  (home_.path() / "dev").string()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<Receiver>(args, home_.path() / "receiver.txt");
  }

  // As StartReceiver, run by prlimit with that many descriptors at most.
  std::unique_ptr<Receiver> StartWithOpenFileLimit(int openFiles,
                                                   const std::vector<std::string>& options) {
    // The format argument is used twice, so 256 gives "--nofile=256:256", setting the soft and
    // hard descriptor limits alike; prlimit then runs the receiver executable with the usual
    // arguments.
    std::vector<std::string> args{fmt::format("--nofile={0}:{0}", openFiles),
                                  TALVERO_EXE,
                                  "--service",
                                  "--home",
                                  Home().string(),
                                  "--dev-dir",
                                  (home_.path() / "dev").string()};
    args.insert(args.end(), options.begin(), options.end());
    return std::make_unique<Receiver>(kPrlimit, args, home_.path() / "receiver.txt");
  }
  // An absolute path; the descriptor-limit test skips itself when this file is absent.
  static constexpr const char* kPrlimit = "/usr/bin/prlimit";

  // talvero-station --listen on the station port, its output in the file.
  std::unique_ptr<Receiver> StartStation(const std::string& output,
                                         const std::vector<std::string>& options = {}) {
    // Waits for "Listening on" in the station's output so the receiver's first connection finds
    // the port open; on a timeout the failure is recorded and the station is still returned.
    std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(stationPort_)};
    args.insert(args.end(), options.begin(), options.end());
    auto station = std::make_unique<Receiver>(TALVERO_STATION_EXE, args, home_.path() / output);
    EXPECT_TRUE(
        WaitUntil([&] { return StationOutput(output).find("Listening on") != std::string::npos; }));
    return station;
  }

  // A missing file reads as empty, so a poll can run before the station has written anything.
  std::string StationOutput(const std::string& output) const {
    return std::filesystem::exists(home_.path() / output) ? ReadFile(home_.path() / output)
                                                          : std::string();
  }

  std::string ImpMsgLog() const {
    const auto path = Home() / "Log_Service" / "Imp_msg.log";
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
  }

  std::string AllMsgLog() const { return ServiceAllMsgLog(Home()); }

  // The service logs show whether it has bound the receiver port for both transports.
  bool ListeningOnBoth() const { return ServiceListensOnBoth(Home(), port_); }

  // Unit 0012 reports event 1130 of group 01 in the zone; true once it is acknowledged.
  bool SendAlarmInZone(const std::string& zone) const {
    UnitSocket unit(UnitSocket::Kind::Udp, port_);
    unit.Send(AlarmEvent(0x0012, "1234", "113001" + zone));
    const auto answer = unit.Receive();
    return answer && !answer->empty() && (*answer)[0] == 1;
  }

  // Zone(7) gives "007", so LineOfZone(7) is "5077 181234E13001007", the line the station output
  // must show.
  static std::string Zone(int n) { return fmt::format("{:03}", n); }
  static std::string LineOfZone(int n) { return "5077 181234E13001" + Zone(n); }

  testing::TempDir home_;
  uint16_t port_ = FreePort();
  uint16_t stationPort_ = FreePort();
};

// Three alarms go over TCP to a listening station; the heartbeat and all three lines must reach
// it, and the connection must be logged as opened.
TEST_F(ReceiverOptions, AlarmsReachTheMonitoringSoftwareOverTcp) {
  auto station = StartStation("station.txt");
  auto receiver = StartReceiver({"--station", "tcp:127.0.0.1:" + std::to_string(stationPort_)});
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  for (int zone = 1; zone <= 3; ++zone) {
    ASSERT_TRUE(SendAlarmInZone(Zone(zone)));
  }
  EXPECT_TRUE(WaitUntil([&] {
    const std::string seen = StationOutput("station.txt");
    return seen.find(LineOfZone(3)) != std::string::npos;
  }));
  const std::string seen = StationOutput("station.txt");
  EXPECT_NE(seen.find("[heartbeat]"), std::string::npos) << seen;
  EXPECT_NE(seen.find(LineOfZone(1)), std::string::npos) << seen;
  EXPECT_NE(seen.find(LineOfZone(2)), std::string::npos) << seen;
  EXPECT_NE(AllMsgLog().find("Station connection tcp:127.0.0.1:" + std::to_string(stationPort_) +
                             " opened"),
            std::string::npos);
  // The serial port of the settings is not touched.
  EXPECT_EQ(ImpMsgLog().find("SERIAL PORT"), std::string::npos) << ImpMsgLog();
}

TEST_F(ReceiverOptions, AConnectionDroppedInABurstLosesNoLine) {
  // The first station takes five event lines and goes away; the rest wait in
  // the receiver's queue until a second station listens on the same port.
  auto first = StartStation("first.txt", {"--count", "5"});
  auto receiver = StartReceiver({"--station", "tcp:127.0.0.1:" + std::to_string(stationPort_)});
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  // Twenty alarms against a first station that takes five lines, so at least fifteen must wait for
  // the second station.
  constexpr int kAlarms = 20;
  for (int zone = 1; zone <= kAlarms; ++zone) {
    ASSERT_TRUE(SendAlarmInZone(Zone(zone)));
  }
  ASSERT_TRUE(first->WaitExit());
  const std::string address = "tcp:127.0.0.1:" + std::to_string(stationPort_);
  EXPECT_TRUE(WaitUntil([&] {
    return ImpMsgLog().find("!! STATION CONNECTION " + address + " LOST") != std::string::npos;
  }));

  auto second = StartStation("second.txt");
  // Twenty seconds allow for the receiver's repeated tries to open the connection again before the
  // queue drains.
  EXPECT_TRUE(WaitUntil(
      [&] { return StationOutput("second.txt").find(LineOfZone(kAlarms)) != std::string::npos; },
      std::chrono::milliseconds(20000)));
  // The two outputs are joined because the lines are split between the stations.
  const std::string seen = StationOutput("first.txt") + StationOutput("second.txt");
  for (int zone = 1; zone <= kAlarms; ++zone) {
    EXPECT_NE(seen.find(LineOfZone(zone)), std::string::npos) << "zone " << zone;
  }
  const std::string imp = ImpMsgLog();
  EXPECT_NE(imp.find("Station connection " + address + " opened again"), std::string::npos) << imp;
  // Each reported once, however many tries it took.
  EXPECT_EQ(imp.find("LOST"), imp.rfind("LOST")) << imp;
  EXPECT_EQ(imp.find("opened again"), imp.rfind("opened again")) << imp;
}

TEST_F(ReceiverOptions, MetricsAreScrapedInTheExpositionFormat) {
  const uint16_t metricsPort = FreePort();
  auto receiver = StartReceiver({"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  ASSERT_TRUE(SendAlarmInZone("001"));
  {
    UnitSocket unit(UnitSocket::Kind::Udp, port_);
    // Breaking the last byte makes the checksum fail; the figures below expect this frame counted
    // as a second UDP type 6 frame, as the only checksum refusal, and three answers in all: two
    // acks and one nack.
    std::string frame = Frame(6, 2, 0x0012, std::string(17, '0'));
    frame.back() = static_cast<char>(frame.back() ^ 0xFF);  // a checksum that does not fit
    unit.Send(frame);
    ASSERT_TRUE(unit.Receive());
  }

  // The TCP unit stays open until the scrape, so talvero_tcp_connections reads 1.
  UnitSocket tcpUnit(UnitSocket::Kind::Tcp, port_);
  tcpUnit.Send(Frame(35, 0x0102, 0x0005, ""));
  ASSERT_TRUE(tcpUnit.Receive());

  const std::string reply = HttpGet(metricsPort, "/metrics");
  ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
            std::string::npos)
      << reply;
  const std::string body = Body(reply);
  // An empty list means the body passes the exposition-format check.
  EXPECT_EQ(testing::ExpositionProblems(body), std::vector<std::string>{}) << body;
  for (const char* line : {
           "talvero_frames_received_total{transport=\"udp\",type=\"6\"} 2",
           "talvero_frames_refused_total{reason=\"checksum\"} 1",
           "talvero_frames_received_total{transport=\"tcp\",type=\"35\"} 1",
           "talvero_answers_sent_total{answer=\"ack\"} 2",
           "talvero_tcp_connections 1",
           "talvero_answers_sent_total{answer=\"nack\"} 1",
           "talvero_units_in_use 2",
           "talvero_station_output_up 0",
       }) {
    // The newline on each side makes the match a whole line, so "... 2" cannot match inside "...
    // 20".
    EXPECT_NE(body.find(std::string("\n") + line + "\n"), std::string::npos) << line << body;
  }
  EXPECT_NE(body.find("\nprocess_resident_memory_bytes "), std::string::npos);
  EXPECT_NE(body.find("\nprocess_open_fds "), std::string::npos);

  struct Refusal {
    std::string request;
    const char* status;
  };
  // Each request is sent raw over a fresh TCP exchange, and the reply must begin with the given
  // status: unknown path, wrong method, not HTTP, a body on a GET, and a 20000-byte header.
  const Refusal refusals[] = {
      {"GET /other HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 "},
      {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 "},
      {"this is not http\r\n\r\n", "HTTP/1.1 400 "},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400 "},
      {"GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431 "},
  };
  for (const auto& refusal : refusals) {
    const std::string answer = TcpExchange(metricsPort, refusal.request);
    EXPECT_TRUE(answer.starts_with(refusal.status)) << refusal.request.substr(0, 40) << answer;
  }
  // The receiver still serves after them.
  EXPECT_TRUE(HttpGet(metricsPort, "/metrics").starts_with("HTTP/1.1 200 OK\r\n"));
  // The alarm port still acknowledges after the refused metrics requests.
  EXPECT_TRUE(SendAlarmInZone("002"));
}

// Idle connections from any host that reaches the port used to take every
// descriptor: new units got no answer, /metrics failed and a lost station
// output could not be opened again until they went away.
TEST_F(ReceiverOptions, IdleConnectionsBeyondTheDescriptorLimitLockOutNoUnitNorTheStationOutput) {
  if (!std::filesystem::exists(kPrlimit)) {
    GTEST_SKIP() << kPrlimit << " is needed to start the receiver with few descriptors";
  }
  const uint16_t metricsPort = FreePort();
  // With --count 1 the first station leaves after one line, so the output is already lost before
  // the idle connections arrive.
  auto first = StartStation("first.txt", {"--count", "1"});
  auto receiver =
      StartWithOpenFileLimit(256, {"--station", "tcp:127.0.0.1:" + std::to_string(stationPort_),
                                   "--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  ASSERT_TRUE(SendAlarmInZone("001"));
  ASSERT_TRUE(first->WaitExit());
  // The receiver must report the output as lost before the flood, so that opening it again must
  // happen while the idle connections are held.
  ASSERT_TRUE(WaitUntil([&] { return ImpMsgLog().find("LOST") != std::string::npos; }));

  // 400 connections that send nothing: a hundred from one address, the rest
  // from eight addresses of the loopback.
  using boost::asio::ip::tcp;
  boost::asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 400; ++i) {
    tcp::socket& socket = idle.emplace_back(io);
    socket.open(tcp::v4());
    // Port 0 lets the kernel pick the source port.
    socket.bind(
        {boost::asio::ip::make_address_v4(fmt::format("127.0.0.{}", i < 100 ? 1 : 1 + i % 8)), 0});
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
  }

  UnitSocket tcpUnit(UnitSocket::Kind::Tcp, port_);
  tcpUnit.Send(Frame(35, 0x0102, 0x0005, ""));
  EXPECT_TRUE(tcpUnit.Receive());
  const std::string body = Body(HttpGet(metricsPort, "/metrics"));
  for (const char* line : {"talvero_tcp_connection_limit{scope=\"all\"} 192",
                           "talvero_tcp_connection_limit{scope=\"source\"} 48"}) {
    EXPECT_NE(body.find(line), std::string::npos) << line << body;
  }
  // Reads the number after the counter's name, or -1 when the counter is absent, which fails the
  // checks below.
  const auto shed = [&](const std::string& reason) {
    const std::string name = "\ntalvero_tcp_connections_shed_total{reason=\"" + reason + "\"} ";
    const size_t at = body.find(name);
    return at == std::string::npos ? -1 : std::stol(body.substr(at + name.size()));
  };
  EXPECT_GT(shed("cap"), 0) << body;
  EXPECT_GT(shed("source"), 0) << body;

  // Acknowledged while the output is lost, and delivered once it is back.
  ASSERT_TRUE(SendAlarmInZone("002"));
  // The second station listens on the same port, and the alarm acknowledged while the output was
  // lost must reach it.
  auto second = StartStation("second.txt");
  EXPECT_TRUE(WaitUntil(
      [&] { return StationOutput("second.txt").find(LineOfZone(2)) != std::string::npos; },
      std::chrono::milliseconds(20000)));
}

}  // namespace
}  // namespace talvero::e2e
