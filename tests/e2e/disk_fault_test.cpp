// The real service host on a disk that fails under it: a home made read-only
// while it runs, and a database on a full disk. Both need mount(2), that is
// root; where it is refused the tests are skipped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_fixture.hpp"

namespace talvero::e2e {
namespace {

namespace fs = std::filesystem;

// A mount made by the test for the test, taken away at its end.
class TestMount {
 public:
  // A tmpfs of the given options ("size=1m") at the folder.
  static TestMount Tmpfs(const fs::path& at, const std::string& options) {
    TestMount m(at);
    m.error_ = ::mount("none", at.c_str(), "tmpfs", 0, options.c_str()) == 0 ? 0 : errno;
    return m;
  }
  // The folder mounted again over itself, read-only: the files already open
  // stay writable, every new opening for writing is refused.
  static TestMount ReadOnlyOver(const fs::path& at) {
    TestMount m(at);
    if (::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      m.error_ = errno;
    } else if (::mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
               0) {
      m.error_ = errno;
      ::umount2(at.c_str(), MNT_DETACH);
    } else {
      m.error_ = 0;
    }
    return m;
  }
  // The file from mounted over the file at: what is written at the path goes
  // to from's disk, with no link on the way.
  static TestMount FileOver(const fs::path& from, const fs::path& at) {
    TestMount m(at);
    m.error_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0 ? 0 : errno;
    return m;
  }
  TestMount(TestMount&& other) noexcept : at_(other.at_), error_(other.error_) {
    other.error_ = -1;
  }
  ~TestMount() { Remove(); }

  bool Made() const { return error_ == 0; }
  std::string Why() const { return std::strerror(error_); }
  void Remove() {
    if (error_ == 0) {
      ::umount2(at_.c_str(), MNT_DETACH);
      error_ = -1;
    }
  }

 private:
  explicit TestMount(fs::path at) : at_(std::move(at)) {}
  fs::path at_;
  int error_ = -1;
};

class DiskFault : public ServiceHost {
 protected:
  // Writes the file until its disk is full.
  static void FillDisk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }

  // The lines the station journal keeps for the station (records "L...").
  int JournalLines() const {
    const std::string journal = ReadFile(Home() / "Talvero_station.jnl");
    int added = 0;
    int removed = 0;
    for (size_t at = 0; at < journal.size(); at = journal.find('\n', at) + 1) {
      added += journal[at] == 'L';
      removed += journal[at] == 'R';
      if (journal.find('\n', at) == std::string::npos) {
        break;
      }
    }
    return added - removed;
  }

  std::string ErrorsLog() const { return ReadFile(Home() / "Log_Service" / "Errors.log"); }

  // The receiver listening on a home that is a tmpfs of those options, its
  // station on COM1; nothing is started where no tmpfs can be mounted.
  struct SmallHome {
    TestMount disk;
    std::unique_ptr<StationPty> station;
    std::unique_ptr<Receiver> receiver;
  };
  SmallHome StartOnTmpfs(const std::string& options) {
    fs::create_directories(Home());
    SmallHome home{TestMount::Tmpfs(Home(), options), nullptr, nullptr};
    if (!home.disk.Made()) {
      return home;
    }
    UseSettings(0);
    home.station = std::make_unique<StationPty>(DevDir(), "COM1");
    home.receiver = Start();
    EXPECT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
    home.station->ReleaseSlave();
    return home;
  }

  // The answer type to a ping of the unit over UDP (1 Ack, 2 Nack), 0 for none.
  int Ping(uint16_t unit) const {
    UnitSocket socket(UnitSocket::Kind::Udp, port_);
    socket.Send(Frame(35, 1, unit, ""));
    const auto answer = socket.Receive();
    return answer && !answer->empty() ? (*answer)[0] : 0;
  }
};

const std::string kAlarmLine = std::string("5077 181234E13001005") + '\x14';

// Linux keeps the files a process holds open writable when their folder is
// made read-only: the receiver, which keeps its logs, its journal and its
// database open, goes on serving and keeping every alarm.
TEST_F(DiskFault, AHomeMadeReadOnlyWhileRunningGoesOnThroughItsOpenFiles) {
  UseSettings(0);
  StationPty station(DevDir(), "COM1");
  auto receiver = Start();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  station.ReleaseSlave();
  EXPECT_EQ(Ping(0x0005), 1);
  TestMount readOnly = TestMount::ReadOnlyOver(Home());
  if (!readOnly.Made()) {
    GTEST_SKIP() << "cannot mount the home read-only here (needs root): " << readOnly.Why();
  }
  ASSERT_LT(::open((Home() / "probe").c_str(), O_WRONLY | O_CREAT, 0644), 0);

  const auto answer = SendAlarmOverUdp();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 1);
  EXPECT_NE(ReadFile(Home() / "Talvero_station.jnl").find("L"), std::string::npos);
  EXPECT_TRUE(AnswerUntil(station, kAlarmLine));
  EXPECT_EQ(Ping(0x0042), 1);
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(Home() / "Talvero.db").substr(0x42 * 40, 1) == "\x01"; }));
  EXPECT_NE(ImpMsgLog().find("0042 FIRST MSG"), std::string::npos);
  EXPECT_FALSE(fs::exists(Home() / "Log_Service" / "Errors.log"));
  readOnly.Remove();
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// The home's disk fills up while the receiver runs: an alarm the journal
// cannot keep gets a Nack and still reaches the station, every alarm that got
// an Ack was in the journal first, other frames are answered, and each failure
// is told on standard error, since the "Errors" log cannot take it either.
TEST_F(DiskFault, AFullHomeAcknowledgesNothingItCouldNotJournal) {
  SmallHome home = StartOnTmpfs("size=4m");
  if (!home.disk.Made()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << home.disk.Why();
  }
  ASSERT_FALSE(HasFailure());
  StationPty& station = *home.station;
  std::unique_ptr<Receiver>& receiver = home.receiver;
  EXPECT_EQ(Ping(0x0005), 1);
  FillDisk(Home() / "filler");

  // The journal's last page may still take a few lines; the first alarm it
  // cannot keep is refused.
  int acknowledged = 0;
  bool refused = false;
  for (int alarm = 0; alarm < 200 && !refused; ++alarm) {
    const auto answer = SendAlarmOverUdp();
    ASSERT_TRUE(answer);
    if ((*answer)[0] == 1) {
      ++acknowledged;
      EXPECT_EQ(JournalLines(), acknowledged);
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(Ping(0x0006), 1);
  for (int line = 0; line <= acknowledged; ++line) {
    EXPECT_TRUE(AnswerUntil(station, kAlarmLine)) << line;
  }
  EXPECT_TRUE(WaitUntil([&] {
    const std::string told = ReadFile(Output());
    return told.find("ERR in StationJournal") != std::string::npos &&
           told.find("No space left on device") != std::string::npos;
  })) << ReadFile(Output());

  fs::remove(Home() / "filler");
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
  for (const auto& entry : fs::recursive_directory_iterator(Home() / "Log_Service")) {
    if (entry.is_regular_file()) {
      const std::string text = ReadFile(entry.path());
      // An empty file was made when the disk had no room for its first line.
      EXPECT_TRUE(text.empty() || text.ends_with("\r\n"))
          << entry.path() << " ends: " << text.substr(text.size() > 200 ? text.size() - 200 : 0);
    }
  }
}

// The answer type to an alarm of unit 0012 over the transport (1 Ack, 2 Nack), 0 for none.
int AlarmAnswer(UnitSocket::Kind kind, uint16_t port) {
  UnitSocket unit(kind, port);
  unit.Send(AlarmEvent(0x0012, "1234",
                       "1130"
                       "01"
                       "005"));
  const auto answer = unit.Receive();
  return answer && !answer->empty() ? (*answer)[0] : 0;
}

// Frames too short to be any, from eight addresses of the loopback, as fast
// as one thread sends them until stop is set (or a minute has passed).
void FloodWithBadFrames(uint16_t port, const std::atomic<bool>& stop, uint64_t& sent) {
  std::vector<int> senders;
  for (int k = 1; k <= 8; ++k) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7F000000u + static_cast<uint32_t>(k));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)), 0);
    senders.push_back(fd);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string frame = std::string("\x23\x00\x01", 3) + "xy";
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (uint64_t i = 0; !stop && std::chrono::steady_clock::now() < end; ++i) {
    if (::sendto(senders[i % senders.size()], frame.data(), frame.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to)) > 0) {
      ++sent;
    }
  }
  for (const int fd : senders) {
    ::close(fd);
  }
}

uint64_t FreeBytes(const fs::path& at) {
  struct statvfs space {};
  return ::statvfs(at.c_str(), &space) == 0 ? static_cast<uint64_t>(space.f_bavail) * space.f_frsize
                                            : 0;
}

uint64_t FolderBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    bytes += entry.is_regular_file() ? entry.file_size() : 0;
  }
  return bytes;
}

// A flood of bad frames from many addresses used to write 71 bytes of log per
// byte received and filled a small home in seconds, after which alarms got a
// Nack. The logs stay small, and the alarms sent during the flood are
// acknowledged and delivered; with the disk nearly full, "All msg" stops
// (one line says so) before the journal runs short.
TEST_F(DiskFault, AFloodOfBadFramesLeavesTheJournalRoomForTheAlarms) {
  SmallHome home = StartOnTmpfs("size=16m");
  if (!home.disk.Made()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << home.disk.Why();
  }
  ASSERT_FALSE(HasFailure());
  StationPty& station = *home.station;
  std::unique_ptr<Receiver>& receiver = home.receiver;

  std::atomic<bool> stop = false;
  uint64_t sent = 0;
  std::thread flood([&] { FloodWithBadFrames(port_, stop, sent); });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood under way
  // Over TCP: the flood overruns the UDP socket's buffer, which drops a
  // datagram as it comes (the unit sends it again).
  for (int alarm = 0; alarm < 10; ++alarm) {
    EXPECT_EQ(AlarmAnswer(UnitSocket::Kind::Tcp, port_), 1) << alarm;
    EXPECT_TRUE(AnswerUntil(station, kAlarmLine)) << alarm;
  }
  stop = true;
  flood.join();
  const uint64_t logBytes = FolderBytes(Home() / "Log_Service");
  std::printf("%llu bad frames sent, %llu bytes of log\n", static_cast<unsigned long long>(sent),
              static_cast<unsigned long long>(logBytes));
  EXPECT_LT(logBytes, 1u << 20);

  // Leaves 1.5 MB free, below the 2 MB kept for the journal.
  {
    const uint64_t filler = FreeBytes(Home()) - (3u << 19);
    const int fd = ::open((Home() / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(filler)), 0);
    ::close(fd);
  }
  const uint64_t freeBefore = FreeBytes(Home());
  for (int alarm = 0; alarm < 10; ++alarm) {
    EXPECT_EQ(AlarmAnswer(UnitSocket::Kind::Tcp, port_), 1) << alarm;
    EXPECT_TRUE(AnswerUntil(station, kAlarmLine)) << alarm;
  }
  EXPECT_TRUE(WaitUntil([&] {
    return AllMsgLog().find("!! LESS THAN 2.0 MB FREE ON THE DISK: LOG LINES ARE LEFT OUT") !=
           std::string::npos;
  })) << AllMsgLog().substr(AllMsgLog().size() - 1000);
  // The journal alone wrote since (its compaction may even have freed room).
  const int64_t used = static_cast<int64_t>(freeBefore) - static_cast<int64_t>(FreeBytes(Home()));
  EXPECT_LT(used, 64 << 10);
  fs::remove(Home() / "filler");
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// An alarm is acknowledged only once its line is durable: while the journal's
// sync fails, units get a Nack (and send the alarm again) over both
// transports, the lines still reach the station, and the Acks come back with
// the disk. The same alarm sent again while its unkept line waits adds no
// copy: the waiting lines are written afresh instead.
TEST_F(DiskFault, AnAlarmWhoseJournalSyncFailsGetsANackAndStillReachesTheStation) {
  UseSettings(0);
  StationPty station(DevDir(), "COM1");
  const fs::path flag = home_.path() / "fail-sync";
  auto receiver = Start(FailingSyncEnvironment(flag));
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  station.ReleaseSlave();
  using Kind = UnitSocket::Kind;
  struct Step {
    bool syncFails;
    int answer;
    int linesQueued;
  };
  const Step steps[] = {{false, 1, 2}, {true, 2, 1}, {false, 1, 1}};
  int lines = 0;
  for (const Step& step : steps) {
    if (step.syncFails) {
      WriteFile(flag, "");
    } else {
      fs::remove(flag);
    }
    for (const Kind kind : {Kind::Udp, Kind::Tcp}) {
      EXPECT_EQ(AlarmAnswer(kind, port_), step.answer)
          << (kind == Kind::Tcp ? "TCP" : "UDP") << " sync fails: " << step.syncFails;
    }
    lines += step.linesQueued;
  }
  for (int line = 0; line < lines; ++line) {
    EXPECT_TRUE(AnswerUntil(station, kAlarmLine)) << line;
  }
  EXPECT_EQ(station.ReadFor(std::chrono::milliseconds(1000)), "");
  EXPECT_TRUE(WaitUntil([&] {
    const std::string errors = ErrorsLog();
    return errors.find("ERR in StationJournal") != std::string::npos &&
           errors.find("cannot sync") != std::string::npos;
  })) << ErrorsLog();
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

TEST_F(DiskFault, AFullDiskUnderTheDatabaseIsReportedWhileFramesAreAnsweredAndAlarmsDelivered) {
  const fs::path disk = home_.path() / "disk";
  fs::create_directories(disk);
  TestMount tmpfs = TestMount::Tmpfs(disk, "size=256k");
  if (!tmpfs.Made()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << tmpfs.Why();
  }
  UseSettings(0);
  // A sparse database: its records take room on the disk only when written.
  const int db = ::open((disk / "Talvero.db").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(db, 0);
  ASSERT_EQ(::ftruncate(db, 2'621'440), 0);
  ::close(db);
  // The service writes no file through a link: the database is mounted in its place.
  WriteFile(Home() / "Talvero.db", "");
  TestMount onDisk = TestMount::FileOver(disk / "Talvero.db", Home() / "Talvero.db");
  ASSERT_TRUE(onDisk.Made()) << onDisk.Why();
  FillDisk(disk / "filler");

  StationPty station(DevDir(), "COM1");
  auto receiver = Start();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  station.ReleaseSlave();
  for (uint16_t unit = 0x0101; unit < 0x0110; ++unit) {
    EXPECT_EQ(Ping(unit), 1) << unit;
  }
  const auto alarm = SendAlarmOverUdp();
  ASSERT_TRUE(alarm);
  EXPECT_EQ((*alarm)[0], 1);  // the journal lies on another disk: the alarm is kept
  EXPECT_TRUE(AnswerUntil(station, kAlarmLine));
  EXPECT_TRUE(WaitUntil([&] {
    const std::string errors = ErrorsLog();
    return errors.find("ERR in ProcessRecMsg") != std::string::npos &&
           errors.find("No space left on device") != std::string::npos;
  })) << ErrorsLog();
  EXPECT_EQ(ReadFile(disk / "Talvero.db").substr(0x0101 * 40, 1), std::string(1, '\0'));

  // Room again: a unit's record that could not be written goes with its next frame.
  fs::remove(disk / "filler");
  EXPECT_EQ(Ping(0x0101), 1);
  EXPECT_TRUE(
      WaitUntil([&] { return ReadFile(disk / "Talvero.db").substr(0x0101 * 40, 1) == "\x01"; }));
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
