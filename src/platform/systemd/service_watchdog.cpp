/*
 * Keeps systemd's watchdog fed from the event loop: Start reads the interval systemd set, sends
 * the first WATCHDOG=1 and arms a timer that sends it again and rearms at half that interval.
 */
#include "platform/systemd/service_watchdog.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace talvero {

ServiceWatchdog::ServiceWatchdog(boost::asio::io_context& io) : timer_(io) {}

bool ServiceWatchdog::Start() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
    return false;
  }
  interval_ = std::chrono::microseconds(usec / 2);
  sd_notify(0, "WATCHDOG=1");
  Arm();
  return true;
}

void ServiceWatchdog::Arm() {
  timer_.expires_after(interval_);
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) {
      return;
    }
    sd_notify(0, "WATCHDOG=1");
    Arm();
  });
}

}  // namespace talvero
