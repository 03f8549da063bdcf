// Two real talvero --service receivers sharing one PostgreSQL as the nodes of
// a pair: the active one's machine dies in an alarm storm, the active one is
// cut from the database while its output stays connected, and units heard by
// the standby are supervised by the active one.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/alarm_storm.hpp"
#include "e2e/harness.hpp"
#include "e2e/receiver_input.hpp"
#include "support/file_bytes.hpp"
#include "support/postgres_server.hpp"
#include "support/temp_dir.hpp"

namespace talvero::e2e {
namespace {

using testing::PostgresServer;
using testing::ReadFile;
using Clock = std::chrono::steady_clock;

// The monitoring software's end of the station outputs as a plain TCP server:
// every line each receiver writes, with the moment it came and the connection
// it came on, answered with an ACK after a pause.
class RecordingStation {
 public:
  struct Line {
    size_t connection;
    Clock::time_point at;
    std::string text;
  };

  RecordingStation(uint16_t port, std::chrono::milliseconds pause)
      : pause_(pause), listener_(ListenOnLoopback(port, 8)) {
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~RecordingStation() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    {
      const std::lock_guard lock(mutex_);
      for (const int fd : sockets_) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    for (std::thread& reader : readers_) {
      reader.join();
    }
    for (const int fd : sockets_) {
      ::close(fd);
    }
  }

  std::vector<Line> Lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) {
        return;
      }
      const std::lock_guard lock(mutex_);
      const size_t connection = sockets_.size();
      sockets_.push_back(fd);
      readers_.emplace_back([this, fd, connection] { Read(fd, connection); });
    }
  }

  void Read(int fd, size_t connection) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        return;
      }
      pending.append(buffer, static_cast<size_t>(got));
      for (size_t end = pending.find('\x14'); end != std::string::npos;
           end = pending.find('\x14')) {
        {
          const std::lock_guard lock(mutex_);
          lines_.push_back({connection, Clock::now(), pending.substr(0, end)});
        }
        pending.erase(0, end + 1);
        std::this_thread::sleep_for(pause_);
        if (::send(fd, "\x06", 1, MSG_NOSIGNAL) != 1) {
          return;
        }
      }
    }
  }

  const std::chrono::milliseconds pause_;
  int listener_ = -1;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<Line> lines_;
  std::vector<std::thread> readers_;
  std::thread acceptor_;
};

class Pair : public ::testing::Test {
 protected:
  struct Node {
    explicit Node(std::string nodeName) : name(std::move(nodeName)) {}
    std::string name;
    std::filesystem::path home;
    uint16_t port = 0;
    std::unique_ptr<Receiver> process;
  };

  void SetUp() override {
    for (Node* node : {&a_, &b_}) {
      node->home = dir_.path() / node->name;
      node->port = FreePort();
      std::filesystem::create_directories(node->home);
      std::filesystem::create_directories(dir_.path() / ("dev-" + node->name));
      testing::WriteFile(node->home / "Talvero.ini", SettingsFile(node->port));
    }
  }

  void Start(Node& node, const std::string& store, uint16_t stationPort) {
    node.process = std::make_unique<Receiver>(
        std::vector<std::string>{"--service", "--home", node.home.string(), "--dev-dir",
                                 (dir_.path() / ("dev-" + node.name)).string(), "--store", store,
                                 "--node", node.name, "--station",
                                 "tcp:127.0.0.1:" + std::to_string(stationPort)},
        dir_.path() / (node.name + ".txt"));
  }

  static std::string ImpLog(const Node& node) {
    const auto path = node.home / "Log_Service" / "Imp_msg.log";
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
  }

  static bool Says(const Node& node, const std::string& text) {
    return ImpLog(node).find(text) != std::string::npos;
  }

  static std::string Active(const Node& node) {
    return "!! THIS RECEIVER (node " + node.name + ") IS NOW ACTIVE";
  }
  static std::string Standby(const Node& node) {
    return "!! THIS RECEIVER (node " + node.name + ") IS NOW STANDBY";
  }

  // Node a active and node b standing by, both listening.
  void StartPair(const std::string& store, uint16_t stationPort) {
    Start(a_, store, stationPort);
    ASSERT_TRUE(WaitUntil([&] { return Says(a_, Active(a_)); }, 30s)) << ImpLog(a_);
    Start(b_, store, stationPort);
    ASSERT_TRUE(WaitUntil([&] { return Says(b_, Standby(b_)); }, 30s)) << ImpLog(b_);
    ASSERT_TRUE(WaitUntil(
        [&] {
          return ServiceListensOnBoth(a_.home, a_.port) && ServiceListensOnBoth(b_.home, b_.port);
        },
        20s));
  }

  testing::TempDir dir_;
  Node a_{"a"};
  Node b_{"b"};
};

// One frame of a unit over UDP; true once the receiver acknowledged it.
bool Acknowledged(uint16_t port, const std::string& frame) {
  UnitSocket unit(UnitSocket::Kind::Udp, port);
  unit.Send(frame);
  const auto answer = unit.Receive();
  return answer && !answer->empty() && (*answer)[0] == 1;
}

// SettingsFile's settings, with level 1 of communication trouble after one
// minute of silence and no start-up delay.
std::string OneMinuteTroubleSettings(uint16_t port) {
  std::string settings = SettingsFile(port);
  const auto set = [&](std::string_view from, std::string_view to) {
    settings.replace(settings.find(from), from.size(), to);
  };
  set("CommTrouble1=15", "CommTrouble1=1");
  set("CommTrStartUpDelay=7", "CommTrStartUpDelay=0");
  return settings;
}

std::string Account(uint16_t unit) {
  return fmt::format("{:04X}", unit);
}

// The start of a unit's communication-trouble line (any level, or the level
// given) and of its restore line.
std::string TroubleLine(uint16_t unit, std::optional<int> level = std::nullopt) {
  return "5077 18" + Account(unit) + "E35" + (level ? fmt::format("000{:03d}", *level) : "");
}
std::string RestoreLine(uint16_t unit) {
  return "5077 18" + Account(unit) + "R35";
}

std::string Text(const std::vector<RecordingStation::Line>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line.text + "\n";
  }
  return text;
}

// Units storm both receivers; the active one's machine dies (SIGKILL, its
// home gone) while lines it acknowledged still wait for the monitoring
// software. The standby takes over and every alarm either acknowledged
// reaches the monitoring software, each unit's lines in their order.
TEST_F(Pair, TheStandbyTakesOverWhenTheActiveMachineDiesAndNoAcknowledgedAlarmIsLost) {
  PostgresServer db;
  constexpr size_t kUnits = 10;
  constexpr int kEvents = 40;
  const uint16_t stationPort = FreePort();
  // About as fast as a 9600-baud line, so lines wait when the machine dies.
  RecordingStation station(stationPort, 20ms);
  StartPair(db.ConnInfo(), stationPort);

  AlarmStorm toA(a_.port, kUnits, kEvents, 1);
  AlarmStorm toB(b_.port, kUnits, kEvents, 101);
  ASSERT_TRUE(toA.Start(10s));
  ASSERT_TRUE(toB.Start(10s));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return toA.Acknowledged() >= kUnits * kEvents / 4 &&
               toB.Acknowledged() >= kUnits * kEvents / 4;
      },
      30s));

  a_.process->Signal(SIGKILL);
  const Clock::time_point died = Clock::now();
  a_.process->WaitExit();
  toA.Stop();
  const std::vector<std::string> acknowledgedByA = toA.AcknowledgedLines();
  const std::string delivered = Text(station.Lines());
  const auto waitingAtDeath = std::count_if(
      acknowledgedByA.begin(), acknowledgedByA.end(),
      [&](const std::string& line) { return delivered.find(line) == std::string::npos; });
  std::filesystem::remove_all(a_.home);

  ASSERT_TRUE(WaitUntil([&] { return Says(b_, Active(b_)); }, 30s)) << ImpLog(b_);
  const auto takeover = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - died);
  EXPECT_TRUE(Says(b_, Active(b_) + ": node a silent for")) << ImpLog(b_);
  ASSERT_TRUE(WaitUntil([&] { return toB.Acknowledged() == kUnits * kEvents; }, 60s))
      << toB.Acknowledged();
  toB.Stop();

  std::vector<std::string> acknowledged = acknowledgedByA;
  const std::vector<std::string> byB = toB.AcknowledgedLines();
  acknowledged.insert(acknowledged.end(), byB.begin(), byB.end());
  const auto missing = [&] {
    const std::string seen = Text(station.Lines());
    return std::count_if(acknowledged.begin(), acknowledged.end(), [&](const std::string& line) {
      return seen.find(line) == std::string::npos;
    });
  };
  EXPECT_TRUE(WaitUntil([&] { return missing() == 0; }, 60s)) << missing() << " missing";
  std::printf(
      "[ figures  ] node b active %.1f s after node a died; %zd of its %zu acknowledged alarms "
      "were waiting then\n",
      static_cast<double>(takeover.count()) / 1000, waitingAtDeath, acknowledgedByA.size());
  EXPECT_GT(waitingAtDeath, 0) << "nothing waited when the machine died: nothing was tested";

  const std::string seen = Text(station.Lines());
  AlarmStorm::ExpectEachUnitInOrder(seen, 1, kUnits, kEvents);
  AlarmStorm::ExpectEachUnitInOrder(seen, 101, kUnits, kEvents);
  EXPECT_EQ(db.Sql("SELECT holder FROM talvero_lease"), "b\n");
  b_.process->Signal(SIGTERM);
  EXPECT_EQ(b_.process->WaitExit(), 0);
}

// The active receiver loses the database (its role may not log in any more)
// while its output stays connected and has lines to write: it stops writing
// before the standby starts, so the monitoring software never hears two
// writers at once, and the standby sends what waits.
TEST_F(Pair, AnActiveReceiverCutFromTheDatabaseStopsWritingBeforeTheOtherStarts) {
  PostgresServer db;
  db.Sql("CREATE ROLE talvero_a LOGIN SUPERUSER; CREATE ROLE talvero_b LOGIN SUPERUSER");
  const uint16_t stationPort = FreePort();
  // Slow answers: a backlog waits on node a's output when it is cut.
  RecordingStation station(stationPort, 150ms);
  const std::string conninfo = db.ConnInfo();
  Start(a_, conninfo + " user=talvero_a", stationPort);
  ASSERT_TRUE(WaitUntil([&] { return Says(a_, Active(a_)); }, 30s)) << ImpLog(a_);
  Start(b_, conninfo + " user=talvero_b", stationPort);
  ASSERT_TRUE(WaitUntil([&] { return Says(b_, Standby(b_)); }, 30s)) << ImpLog(b_);
  ASSERT_TRUE(WaitUntil([&] { return ServiceListensOnBoth(a_.home, a_.port); }, 20s));

  constexpr int kAlarms = 200;
  {
    UnitSocket unit(UnitSocket::Kind::Udp, a_.port);
    for (int zone = 1; zone <= kAlarms; ++zone) {
      std::string time(6, '\0');
      PutTimeBytes(time, 0, testing::At(2024, 3, 5, 14, 7, 9));
      unit.Send(Frame(6, static_cast<uint16_t>(zone), 0x0031,
                      time + "0031" + fmt::format("1130{:02d}{:03d}", zone / 1000, zone % 1000)));
      const auto answer = unit.Receive();
      ASSERT_TRUE(answer);
      ASSERT_EQ((*answer)[0], 1) << zone;
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return station.Lines().size() >= 10; }, 20s));

  db.Sql(
      "ALTER ROLE talvero_a NOLOGIN; SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
      "WHERE usename = 'talvero_a'");
  const Clock::time_point cut = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return Says(a_, Standby(a_)); }, 30s)) << ImpLog(a_);
  ASSERT_TRUE(WaitUntil([&] { return Says(b_, Active(b_)); }, 30s)) << ImpLog(b_);
  const auto takeover = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cut);

  const auto allSeen = [&] {
    const std::string seen = Text(station.Lines());
    for (int zone = 1; zone <= kAlarms; ++zone) {
      if (seen.find(fmt::format("5077 180031E130{:02d}{:03d}", zone / 1000, zone % 1000)) ==
          std::string::npos) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(WaitUntil(allSeen, 90s));

  // Lines came on two connections, one after the other: the last of node a's
  // before the first of node b's.
  const std::vector<RecordingStation::Line> lines = station.Lines();
  ASSERT_FALSE(lines.empty());
  const size_t first = lines.front().connection;
  Clock::time_point lastOfFirst = lines.front().at;
  std::optional<Clock::time_point> firstOfOther;
  for (const auto& line : lines) {
    if (line.connection == first) {
      lastOfFirst = line.at;
    } else if (!firstOfOther) {
      firstOfOther = line.at;
    }
  }
  ASSERT_TRUE(firstOfOther) << "node b wrote nothing";
  EXPECT_LT(lastOfFirst, *firstOfOther);
  std::printf(
      "[ figures  ] node a cut from the database: it wrote its last line %.1f s later, node b "
      "its first %.1f s later (active %.1f s after the cut)\n",
      std::chrono::duration<double>(lastOfFirst - cut).count(),
      std::chrono::duration<double>(*firstOfOther - cut).count(),
      static_cast<double>(takeover.count()) / 1000);
  EXPECT_TRUE(Says(a_, Standby(a_) + ": its lease was not renewed for")) << ImpLog(a_);
}

// Units move between the receivers of a pair: the active one supervises them
// all, and a unit the standby hears is not silent to it. Level 1 comes after
// one minute of silence, checked once a minute from the activation:
//  - units the store knew before the pair started, heard by the standby alone
//    from then on: no trouble; one of them that stays silent (the control)
//    raises level 1 at the first check;
//  - a unit the active receiver hears for 20 s, which then moves to the
//    standby: no trouble; one heard with it that goes silent instead (the
//    control) raises level 1 at the second check, the first at which the
//    moved unit's silence to the active receiver reaches a minute as well.
// The controls have the highest numbers: a check's lines go out in the
// order of the units, so any false trouble of that check comes before them.
TEST_F(Pair, UnitsHeardByTheStandbyRaiseNoFalseCommunicationTrouble) {
  constexpr uint16_t kStandbyOnly[] = {0x0041, 0x0042, 0x0043};
  constexpr uint16_t kSilent = 0x0044;
  constexpr uint16_t kMoves = 0x0051;
  constexpr uint16_t kFallsSilent = 0x0052;
  const std::string kEvent = "113001001";
  PostgresServer db;
  const uint16_t stationPort = FreePort();
  RecordingStation station(stationPort, 1ms);

  // A receiver alone on the store heard the first units, and is gone.
  const std::filesystem::path seedHome = dir_.path() / "seed";
  const uint16_t seedPort = FreePort();
  std::filesystem::create_directories(seedHome);
  testing::WriteFile(seedHome / "Talvero.ini", OneMinuteTroubleSettings(seedPort));
  {
    Receiver seed({"--service", "--home", seedHome.string(), "--dev-dir", seedHome.string(),
                   "--store", db.ConnInfo()},
                  dir_.path() / "seed.txt");
    ASSERT_TRUE(WaitUntil([&] { return ServiceListensOnBoth(seedHome, seedPort); }, 30s));
    for (const uint16_t unit : {kStandbyOnly[0], kStandbyOnly[1], kStandbyOnly[2], kSilent}) {
      ASSERT_TRUE(Acknowledged(seedPort, AlarmEvent(unit, Account(unit), kEvent))) << unit;
    }
    seed.Signal(SIGTERM);
    ASSERT_EQ(seed.WaitExit(), 0);
  }

  for (Node* node : {&a_, &b_}) {
    testing::WriteFile(node->home / "Talvero.ini", OneMinuteTroubleSettings(node->port));
  }
  StartPair(db.ConnInfo(), stationPort);
  const Clock::time_point started = Clock::now();
  for (const uint16_t unit : {kMoves, kFallsSilent}) {
    ASSERT_TRUE(Acknowledged(a_.port, AlarmEvent(unit, Account(unit), kEvent))) << unit;
  }
  const auto troubleOf = [&](uint16_t unit) {
    return Text(station.Lines()).find(TroubleLine(unit)) != std::string::npos;
  };
  // Every unit still reporting pings every 10 s until the control that went
  // silent last has its trouble.
  for (uint16_t frameId = 2; !troubleOf(kFallsSilent); ++frameId) {
    const auto since = Clock::now() - started;
    ASSERT_LT(since, 180s) << "no trouble for the unit that fell silent\n" << Text(station.Lines());
    for (const uint16_t unit : kStandbyOnly) {
      ASSERT_TRUE(Acknowledged(b_.port, Frame(35, frameId, unit, ""))) << unit;
    }
    const bool moved = since >= 25s;
    ASSERT_TRUE(Acknowledged(moved ? b_.port : a_.port, Frame(35, frameId, kMoves, "")));
    if (!moved) {
      ASSERT_TRUE(Acknowledged(a_.port, Frame(35, frameId, kFallsSilent, "")));
    }
    WaitUntil([&] { return troubleOf(kFallsSilent); }, 10s);
  }

  const std::string seen = Text(station.Lines());
  EXPECT_NE(seen.find(TroubleLine(kSilent, 1)), std::string::npos) << seen;
  EXPECT_NE(seen.find(TroubleLine(kFallsSilent, 1)), std::string::npos) << seen;
  for (const uint16_t unit : {kStandbyOnly[0], kStandbyOnly[1], kStandbyOnly[2], kMoves}) {
    EXPECT_EQ(seen.find(TroubleLine(unit)), std::string::npos) << Account(unit) << "\n" << seen;
    EXPECT_EQ(seen.find(RestoreLine(unit)), std::string::npos) << Account(unit) << "\n" << seen;
  }
  EXPECT_FALSE(Says(a_, Standby(a_))) << ImpLog(a_);
  std::printf("[ figures  ] the last control's trouble came %.0f s after the pair was up\n",
              std::chrono::duration<double>(Clock::now() - started).count());
}

}  // namespace
}  // namespace talvero::e2e
