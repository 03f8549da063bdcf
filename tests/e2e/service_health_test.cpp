// The service never stops receiving while it looks healthy: signals from an
// administrator's tools, a busy port, an unusable database or home, and the
// status systemd shows while any of them lasts.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "e2e/service_fixture.hpp"
#include "support/notify_socket.hpp"
#include "support/postgres_server.hpp"

namespace talvero::e2e {
namespace {

using testing::NotifySocket;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The search resumes one past each hit, so overlapping matches count: "aa" occurs twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Another program holding the port, TCP and UDP, on every address.
class PortHolder {
 public:
  // Binding to every address makes the receiver's bind of the same port fail, whatever address it
  // asks for.
  explicit PortHolder(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Not inherited by the receiver the test starts: it would hold the port itself.
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto* any = reinterpret_cast<const sockaddr*>(&address);
    // True only if all three calls succeed; a failed TCP bind or listen leaves the UDP socket
    // unbound.
    bound_ = ::bind(tcp_, any, sizeof address) == 0 && ::listen(tcp_, 4) == 0 &&
             ::bind(udp_, any, sizeof address) == 0;
  }
  ~PortHolder() {
    ::close(tcp_);
    ::close(udp_);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  bool Bound() const { return bound_; }

 private:
  int tcp_ = -1;
  int udp_ = -1;
  bool bound_ = false;
};

// notify_ is set by StartNotifying, or directly by a test, and StatusSays needs it to be set
// first.
class ServiceHealth : public ServiceHost {
 protected:
  // The receiver, told to report to a notification socket as under systemd.
  std::unique_ptr<Receiver> StartNotifying(const std::vector<std::string>& extraArgs = {}) {
    notify_ = std::make_unique<NotifySocket>(home_.path() / "notify.sock");
    EXPECT_TRUE(notify_->Bound());
    return Start({notify_->Env()}, extraArgs);
  }
  bool StatusSays(const std::string& part, std::chrono::milliseconds timeout = 10s) {
    // Matches anywhere in all notifications so far, so an earlier status, or a longer one that
    // starts with part, also satisfies it.
    return WaitUntil([&] { return Has(notify_->All(), "STATUS=" + part); }, timeout);
  }
  std::string Errors() const { return ReadFile(Home() / "Log_Service" / "Errors.log"); }

  std::unique_ptr<NotifySocket> notify_;
};

TEST_F(ServiceHealth, SignalsOfTheAdministratorsToolsNeverEndItWithoutItsClosingLines) {
  // Uses a ping interval of 0 and waits for both transports before the pseudo-terminal is
  // released.
  UseSettings(0);
  StationPty station(DevDir(), "COM1");
  auto receiver = StartNotifying();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  station.ReleaseSlave();
  ASSERT_TRUE(StatusSays(fmt::format("Receiving alarms on port {}", port_)));
  // A unit that stays connected across the reload.
  UnitSocket connected(UnitSocket::Kind::Tcp, port_);
  ASSERT_TRUE(connected.connected());

  // Each signal must be logged as received and ignored, and the process must keep running for the
  // rest of the test.
  for (const auto& [signal, name] : {std::pair{SIGUSR1, "SIGUSR1"}, std::pair{SIGUSR2, "SIGUSR2"},
                                     std::pair{SIGALRM, "SIGALRM"}}) {
    receiver->Signal(signal);
    ASSERT_TRUE(WaitUntil([&] {
      return Has(AllMsgLog(), std::string(name) + " received and ignored");
    })) << name;
  }

  // A setting changed, then SIGHUP (what logrotate and `systemctl reload` send).
  std::string settings = ReadFile(Home() / "Talvero.ini");
  const size_t at = settings.find("CommTrouble1=15");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of "CommTrouble1=15", so exactly that setting is replaced.
  settings.replace(at, 15, "CommTrouble1=20");
  WriteFile(Home() / "Talvero.ini", settings);
  receiver->Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    return Has(
        AllMsgLog(),
        "Reload (SIGHUP): log files reopened, Talvero.ini read again: CommTrouble1 15 -> 20");
  }));
  // The reload must be reported in this order: reloading, then ready, then a fresh status.
  ASSERT_TRUE(WaitUntil([&] { return Has(notify_->All(), "RELOADING=1\nREADY=1\nSTATUS="); }));

  // Still receiving, over the connection it had and over a new one; the
  // port was not opened anew.
  connected.Send(AlarmEvent(0x0012, "1234", "113001007"));
  const auto answer = connected.Receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 1);
  const auto second = SendAlarmOverUdp();
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)[0], 1);
  // A single UDP listen line means the reload kept the sockets it had instead of binding them
  // again.
  EXPECT_EQ(CountOf(AllMsgLog(), fmt::format("Server Listen UDP Port {}", port_)), 1u);

  // Both alarms reach the monitoring software, in order.
  EXPECT_TRUE(AnswerUntil(station, "181234E13001007"));
  EXPECT_TRUE(AnswerUntil(station, "181234E13001005"));

  receiver->Signal(SIGQUIT);
  ASSERT_EQ(receiver->WaitExit(), 0);
  // The closing lines are the very last thing in the log, so SIGQUIT ended the process through its
  // normal shutdown.
  EXPECT_TRUE(AllMsgLog().ends_with(" - Application closed\r\n\r\n"));
}

TEST_F(ServiceHealth, ABusyPortIsTriedAgainUntilItIsFreeAndTheStatusSaysSoMeanwhile) {
  UseSettings();
  auto holder = std::make_unique<PortHolder>(port_);
  ASSERT_TRUE(holder->Bound());
  auto receiver = StartNotifying();
  ASSERT_TRUE(
      StatusSays(fmt::format("Not receiving alarms: port {} busy, trying again every 5 s", port_)));
  EXPECT_TRUE(Has(ImpMsgLog(), fmt::format("!! CAN NOT LISTEN ON PORT {} (bind: Address already "
                                           "in use): TRYING AGAIN EVERY 5 s",
                                           port_)));

  // Destroying the holder closes both sockets and frees the port.
  holder.reset();
  // The 12 s allowance covers more than two of the 5 s retries.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return Has(ImpMsgLog(),
                   fmt::format("Server listens on port {} again: units are answered", port_));
      },
      12s))
      << ImpMsgLog();
  const auto answer = SendAlarmOverUdp();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 1);
  EXPECT_TRUE(Listening());
  EXPECT_TRUE(StatusSays(fmt::format("Receiving alarms on port {}", port_)));
  // One failure line, however many tries.
  EXPECT_EQ(CountOf(ImpMsgLog(), "CAN NOT LISTEN"), 1u);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// A terminal for the program's output: what it prints is read from the other end.
class Terminal {
 public:
  // O_NOCTTY keeps the test process from taking this terminal as its controlling terminal. grantpt
  // and unlockpt must run before the receiver can open the slave by its path.
  Terminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    grantpt(master_);
    unlockpt(master_);
    // Nonblocking, so the read after a poll returns at once instead of waiting.
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() { close(master_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The slave's path, which the receiver is given as its output.
  std::string Path() const { return ptsname(master_); }
  // Reads until the text seen holds part, or the time is up.
  bool Shows(const std::string& part, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // seen_ builds up across calls, so text read during an earlier Shows still counts in a later
    // one.
    while (!Has(seen_, part) && std::chrono::steady_clock::now() < end) {
      pollfd wait{master_, POLLIN, 0};
      if (poll(&wait, 1, 100) > 0) {
        char bytes[4096];
        const ssize_t got = read(master_, bytes, sizeof bytes);
        if (got > 0) {
          seen_.append(bytes, static_cast<size_t>(got));
        }
      }
    }
    return Has(seen_, part);
  }
  const std::string& Seen() const { return seen_; }

 private:
  int master_;
  std::string seen_;
};

// Run by hand in a terminal, the service says where it receives and what
// goes wrong, as its logs do; under systemd or into a file it prints none of it.
TEST_F(ServiceHealth, OnATerminalItSaysWhetherItReceivesAndEachImportantLine) {
  UseSettings();
  auto holder = std::make_unique<PortHolder>(port_);
  ASSERT_TRUE(holder->Bound());
  Terminal terminal;
  Receiver receiver({"--service", "--home", Home().string(), "--dev-dir", DevDir().string()},
                    terminal.Path(), {"JOURNAL_STREAM="});
  // The port is held, so the first report is the listen failure, followed by the serial port
  // failure and the combined status line.
  EXPECT_TRUE(terminal.Shows(fmt::format("!! CAN NOT LISTEN ON PORT {}", port_)));
  EXPECT_TRUE(terminal.Shows("!! CAN NOT OPEN SERIAL PORT COM1"));
  EXPECT_TRUE(terminal.Shows(fmt::format(
      "Talvero service, home {}/: Not receiving alarms: port {} busy", Home().string(), port_)))
      << terminal.Seen();
  // Once the port is freed, the terminal must show the status change within 15 s, which covers a 5
  // s retry.
  holder.reset();
  EXPECT_TRUE(terminal.Shows(
      fmt::format("Receiving alarms on port {}; station output Serial Port COM1 LOST", port_), 15s))
      << terminal.Seen();
  receiver.Signal(SIGTERM);
  EXPECT_EQ(receiver.WaitExit(), 0);

  // Into a file: nothing of it.
  auto quiet = Start();
  // The log in this home already holds the first run's listen line, so a count of two means the
  // second run is listening.
  ASSERT_TRUE(WaitUntil([&] { return CountOf(AllMsgLog(), "Server Listen UDP Port") == 2; }));
  quiet->Signal(SIGTERM);
  EXPECT_EQ(quiet->WaitExit(), 0);
  // The output file gets none of the status text the terminal showed.
  EXPECT_FALSE(Has(ReadFile(Output()), "Receiving alarms")) << ReadFile(Output());
}

TEST_F(ServiceHealth, TheStatusFollowsTheStationOutputAsItGoesAndComesBack) {
  UseSettings(0);
  auto station = std::make_unique<StationPty>(DevDir(), "COM1");
  auto receiver = StartNotifying();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
  station->ReleaseSlave();
  ASSERT_TRUE(StatusSays(
      fmt::format("Receiving alarms on port {}; station output Serial Port COM1 up", port_)));

  // Closing the pseudo-terminal must turn the output's state to LOST while the receiver keeps
  // listening.
  station.reset();
  ASSERT_TRUE(StatusSays(
      fmt::format("Receiving alarms on port {}; station output Serial Port COM1 LOST", port_)));
  const auto answer = SendAlarmOverUdp();
  ASSERT_TRUE(answer);
  // The acknowledged alarm cannot be delivered, so the status counts it as waiting.
  EXPECT_TRUE(StatusSays(fmt::format(
      "Receiving alarms on port {}; station output Serial Port COM1 LOST; 1 line waiting", port_)));

  // A new pseudo-terminal with the same name; the waiting line must reach it and be acknowledged.
  station = std::make_unique<StationPty>(DevDir(), "COM1");
  ASSERT_TRUE(AnswerUntil(*station, "181234E13001005"));
  // ends_with makes sure the latest status, not just an earlier one, says the output is up again.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string all = notify_->All();
    return all.ends_with(fmt::format(
        "STATUS=Receiving alarms on port {}; station output Serial Port COM1 up\n", port_));
  }));
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

TEST_F(ServiceHealth, AnUnusableDatabaseIsTriedAgainQuietlyUntilItCanBeUsed) {
  UseSettings();
  // A file of 100 zero bytes takes the database's place, so loading it fails on its size.
  WriteFile(Home() / "Talvero.db", std::string(100, '\0'));
  auto receiver = StartNotifying();
  ASSERT_TRUE(StatusSays(
      "Not receiving alarms: the unit database cannot be used (see Log_Service/Errors.log), "
      "trying again every 5 s"));
  // While the database cannot be used, TCP connections must be refused.
  EXPECT_FALSE(Listening());

  // The administrator moves the damaged file away; no restart is needed.
  std::filesystem::rename(Home() / "Talvero.db", Home() / "Talvero.db.damaged");
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }, 12s));
  EXPECT_TRUE(Has(ImpMsgLog(), "Unit database loaded again: the receiver starts listening"));
  // The error is logged once, however many retries failed.
  EXPECT_EQ(CountOf(Errors(), "Database size is invalid"), 1u);
  const auto answer = SendAlarmOverUdp();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 1);
  EXPECT_TRUE(StatusSays(fmt::format("Receiving alarms on port {}", port_)));
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

// A store whose database is down at the start: the receiver does not listen,
// says why, and listens as soon as the database is up; no Talvero.db is made.
TEST_F(ServiceHealth, AStoreThatIsDownAtTheStartIsWaitedForWithoutListening) {
  UseSettings();
  testing::PostgresServer db;
  // The server is stopped before the receiver starts, so the first attempts to open the store
  // fail.
  db.Stop();
  auto receiver = StartNotifying({"--store", db.ConnInfo()});
  ASSERT_TRUE(StatusSays(
      "Not receiving alarms: the store is not open yet (see Log_Service/Errors.log), trying "
      "again every 2 s"));
  ASSERT_TRUE(WaitUntil([&] { return Has(ImpMsgLog(), "!! STORE CANNOT BE OPENED ("); }));
  EXPECT_FALSE(Listening());

  db.Start();
  ASSERT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }, 12s));
  EXPECT_TRUE(Has(ImpMsgLog(), "Store opened: the receiver starts listening"));
  // Both the important-message line and the error are logged once across all the retries.
  EXPECT_EQ(CountOf(ImpMsgLog(), "!! STORE CANNOT BE OPENED"), 1u);
  EXPECT_EQ(CountOf(Errors(), "ERR in Store"), 1u) << Errors();
  const auto answer = SendAlarmOverUdp();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)[0], 1);
  EXPECT_TRUE(StatusSays(fmt::format("Receiving alarms on port {}", port_)));
  // The alarm's station line went to the store's table, and no local database file was created.
  EXPECT_EQ(db.Sql("SELECT line FROM talvero_station_line"), "5077 181234E13001005\n");
  EXPECT_FALSE(std::filesystem::exists(Home() / "Talvero.db"));
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

TEST_F(ServiceHealth, AHomeThatCannotBeWrittenIsTriedAgainUntilItCan) {
  const auto blocked = home_.path() / "blocked";
  // A regular file where a directory is expected makes every attempt to create the home beneath it
  // fail.
  WriteFile(blocked, "");
  // The notification socket is made here because this home is not Home(), which Start would use.
  notify_ = std::make_unique<NotifySocket>(home_.path() / "notify.sock");
  ASSERT_TRUE(notify_->Bound());
  const auto home = blocked / "home";
  Receiver receiver({"--service", "--home", home.string(), "--dev-dir", DevDir().string()},
                    Output(), {notify_->Env()});
  ASSERT_TRUE(StatusSays("Not receiving alarms: Cannot create log folder"));
  EXPECT_TRUE(Has(notify_->All(), "trying again every 5 s"));

  // The settings are written only after the path can be created; the receiver's next retry then
  // finds them.
  std::filesystem::remove(blocked);
  std::filesystem::create_directories(home);
  WriteFile(home / "Talvero.ini", SettingsFile(port_, 30, "COM1"));
  ASSERT_TRUE(WaitUntil([&] { return ServiceListensOnBoth(home, port_); }, 12s));
  EXPECT_TRUE(StatusSays(fmt::format("Receiving alarms on port {}", port_)));
  // The failure is printed to the output once, not on every retry.
  EXPECT_EQ(CountOf(ReadFile(Output()), "Error in proc ServiceExecute: Cannot create log folder"),
            1u);
  receiver.Signal(SIGTERM);
  EXPECT_EQ(receiver.WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
