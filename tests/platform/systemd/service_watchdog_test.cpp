#include "platform/systemd/service_watchdog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/run_until.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

// systemd's notification socket, played by a datagram socket of the test,
// with the variables systemd sets for a unit with WatchdogSec=.
class NotifySocket {
 public:
  NotifySocket(const std::filesystem::path& path, const std::string& watchdogUsec) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    setenv("NOTIFY_SOCKET", path.c_str(), 1);
    if (watchdogUsec.empty()) {
      unsetenv("WATCHDOG_USEC");
    } else {
      setenv("WATCHDOG_USEC", watchdogUsec.c_str(), 1);
    }
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
    close(fd_);
  }
  bool bound() const { return bound_; }
  // The messages that came since the last look, one a line.
  std::string Received() {
    std::string messages;
    char buffer[256];
    ssize_t n = 0;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0) {
      messages += std::string(buffer, static_cast<size_t>(n)) + "\n";
    }
    return messages;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceWatchdog, TheLoopKeepsTellingSystemdWhileItTurns) {
  testing::TempDir dir;
  NotifySocket systemd(dir.path() / "notify", "100000");
  ASSERT_TRUE(systemd.bound());
  boost::asio::io_context io;
  ServiceWatchdog watchdog(io);
  ASSERT_TRUE(watchdog.Start());
  // One at once, then one per half interval for as long as the loop runs.
  EXPECT_EQ(systemd.Received(), "WATCHDOG=1\n");
  int more = 0;
  EXPECT_TRUE(testing::RunUntil(
      io,
      [&] {
        std::string got = systemd.Received();
        while (got.starts_with("WATCHDOG=1\n")) {
          ++more;
          got.erase(0, 11);
        }
        EXPECT_EQ(got, "");
        return more >= 3;
      },
      std::chrono::milliseconds(10'000)));
  // A loop that does not turn sends nothing.
  systemd.Received();
  usleep(150'000);
  EXPECT_EQ(systemd.Received(), "");
}

TEST(ServiceWatchdog, WithoutWatchdogSecNothingIsSent) {
  testing::TempDir dir;
  NotifySocket systemd(dir.path() / "notify", "");
  ASSERT_TRUE(systemd.bound());
  boost::asio::io_context io;
  ServiceWatchdog watchdog(io);
  EXPECT_FALSE(watchdog.Start());
  testing::RunFor(io, std::chrono::milliseconds(50));
  EXPECT_EQ(systemd.Received(), "");
}

}  // namespace
}  // namespace talvero
