#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace talvero {

// What the service's status line is made of, read off the receiver.
struct ServiceHealth {
  // Empty while the receiver takes alarms; otherwise why not ("port 33665
  // busy, trying again every 5 s").
  std::string notReceiving;
  uint16_t port = 0;
  // The station output the lines go to, as the logs name it ("Serial Port COM1").
  std::string output;
  bool onBackup = false;
  bool outputOpen = false;
  bool outputSilent = false;
  size_t linesWaiting = 0;
  std::optional<int64_t> oldestLineSeconds;  // while lines wait
  // Empty unless new alarms are answered with Nack; then why.
  std::string nacking;
};

// The one line `systemctl status` shows beside the state. Quiet when all is
// well ("Receiving alarms on port 33665; station output Serial Port COM1 up");
// a fault of the station output or of the alarms' answers in capitals, so
// none can be read as health.
std::string ServiceStatusText(const ServiceHealth& health);

}  // namespace talvero
