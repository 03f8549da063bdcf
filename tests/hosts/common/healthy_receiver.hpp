#pragma once

#include "hosts/common/receiver_health.hpp"

namespace talvero {

// A receiver with nothing wrong: listening on 33665, its serial output up.
inline ReceiverHealth Healthy() {
  ReceiverHealth health;
  health.port = 33665;
  health.output = "Serial Port COM1";
  health.outputOpen = true;
  return health;
}

}  // namespace talvero
