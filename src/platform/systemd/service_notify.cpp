#include "platform/systemd/service_notify.hpp"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <string>

namespace talvero {

void NotifyServiceReady(std::string_view status) {
  // One line: a line break would end the status and start another assignment.
  std::string text(status);
  std::replace(text.begin(), text.end(), '\n', ' ');
  sd_notify(0, ("READY=1\nSTATUS=" + text).c_str());
}

void NotifyServiceStopping() {
  sd_notify(0, "STOPPING=1");
}

}  // namespace talvero
