#pragma once

#include <chrono>

#include "platform/asio.hpp"

namespace talvero {

// Tells systemd the event loop still turns: WATCHDOG=1 at half the interval
// the unit's WatchdogSec= asks for, sent by a timer of the loop itself, so a
// loop that hangs stops the messages and systemd kills and restarts the service.
class ServiceWatchdog {
 public:
  explicit ServiceWatchdog(boost::asio::io_context& io);
  // Starts the messages when systemd asked for them; false when it did not.
  bool Start();

 private:
  void Arm();

  boost::asio::steady_timer timer_;
  std::chrono::microseconds interval_{0};
};

}  // namespace talvero
