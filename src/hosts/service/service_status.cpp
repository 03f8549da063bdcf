/*
 * Builds the single status line from a ServiceHealth, with parts joined by "; ": whether alarms
 * are received, any Nack reason, the station output's state, and how many lines wait and for how
 * long.
 */
#include "hosts/service/service_status.hpp"

#include <fmt/format.h>

namespace talvero {
namespace {

// Minutes once past one, so a line that waits does not change the status every second.
std::string AgeText(int64_t seconds) {
  if (seconds < 60) {
    return "under a minute";
  }
  if (seconds < 3600) {
    return fmt::format("{} min", seconds / 60);
  }
  // Example: 7384 seconds gives "2 h 3 min", since 7384 / 3600 is 2 and 7384 % 3600 is 184, and
  // 184 / 60 is 3.
  return fmt::format("{} h {} min", seconds / 3600, seconds % 3600 / 60);
}

}  // namespace

std::string ServiceStatusText(const ServiceHealth& health) {
  std::string text = health.notReceiving.empty()
                         ? fmt::format("Receiving alarms on port {}", health.port)
                         : fmt::format("Not receiving alarms: {}", health.notReceiving);
  if (!health.nacking.empty()) {
    text += fmt::format("; NEW ALARMS ANSWERED WITH NACK: {}", health.nacking);
  }
  // A closed output reads LOST even when it is also marked silent.
  const char* state = !health.outputOpen ? "LOST" : health.outputSilent ? "SILENT" : "up";
  text += fmt::format("; station output {}{} {}", health.onBackup ? "ON BACKUP " : "",
                      health.output, state);
  if (health.linesWaiting > 0) {
    text += fmt::format("; {} line{} waiting", health.linesWaiting,
                        health.linesWaiting == 1 ? "" : "s");
    if (health.oldestLineSeconds) {
      text += fmt::format(" (oldest {})", AgeText(*health.oldestLineSeconds));
    }
  }
  return text;
}

}  // namespace talvero
