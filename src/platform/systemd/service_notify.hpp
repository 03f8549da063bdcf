#pragma once

#include <string_view>

namespace talvero {

// Tells systemd the service's state; does nothing when systemd did not start us.
// The status is what `systemctl status` shows beside the state.
void NotifyServiceReady(std::string_view status);
void NotifyServiceStopping();
// The status changed while running.
void NotifyServiceStatus(std::string_view status);
// A reload begins; NotifyServiceReady ends it.
void NotifyServiceReloading();

}  // namespace talvero
