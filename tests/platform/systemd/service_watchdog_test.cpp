#include "platform/systemd/service_watchdog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/run_until.hpp"
#include "support/notify_socket.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

// The variables systemd sets for a unit with WatchdogSec=, pointing at the
// test's notification socket, for as long as the object lives.
class WatchdogEnvironment {
 public:
  WatchdogEnvironment(const testing::NotifySocket& systemd, const std::string& watchdogUsec) {
    setenv("NOTIFY_SOCKET", systemd.Path().c_str(), 1);
    if (watchdogUsec.empty()) {
      unsetenv("WATCHDOG_USEC");
    } else {
      setenv("WATCHDOG_USEC", watchdogUsec.c_str(), 1);
    }
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
  }
  ~WatchdogEnvironment() {
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
  }
  WatchdogEnvironment(const WatchdogEnvironment&) = delete;
  WatchdogEnvironment& operator=(const WatchdogEnvironment&) = delete;
};

TEST(ServiceWatchdog, TheLoopKeepsTellingSystemdWhileItTurns) {
  testing::TempDir dir;
  testing::NotifySocket systemd(dir.path() / "notify");
  WatchdogEnvironment environment(systemd, "100000");
  ASSERT_TRUE(systemd.Bound());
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
  testing::NotifySocket systemd(dir.path() / "notify");
  WatchdogEnvironment environment(systemd, "");
  ASSERT_TRUE(systemd.Bound());
  boost::asio::io_context io;
  ServiceWatchdog watchdog(io);
  EXPECT_FALSE(watchdog.Start());
  testing::RunFor(io, std::chrono::milliseconds(50));
  EXPECT_EQ(systemd.Received(), "");
}

}  // namespace
}  // namespace talvero
