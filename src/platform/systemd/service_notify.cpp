#include "platform/systemd/service_notify.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <string>

namespace talvero {

namespace {

// One line: a line break would end the status and start another assignment.
std::string StatusAssignment(std::string_view status) {
  std::string text(status);
  std::replace(text.begin(), text.end(), '\n', ' ');
  return "STATUS=" + text;
}

}  // namespace

void NotifyServiceReady(std::string_view status) {
  sd_notify(0, ("READY=1\n" + StatusAssignment(status)).c_str());
}

void NotifyServiceStatus(std::string_view status) {
  sd_notify(0, StatusAssignment(status).c_str());
}

void NotifyServiceReloading() {
  sd_notify(0, "RELOADING=1");
}

void NotifyServiceStopping() {
  sd_notify(0, "STOPPING=1");
}

}  // namespace talvero
