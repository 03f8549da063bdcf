#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/date_time.hpp"
#include "hosts/common/receiver_health.hpp"

namespace talvero {

// The monitor's status strip, always in view: whether the receiver takes
// alarms, the station output in use and its state, the lines waiting for the
// monitoring software, and whether new alarms are answered with Nack. All is
// quiet when all is well; each fault is marked with the time it began, which
// it keeps until it is over, and the first fault also leads the page's title.
class StatusStrip {
 public:
  // The strip for health seen at now, as the "status" message to the pages:
  // {"parts": [{"key", "text", "fault", "since"?}...], "alert": first fault's text or ""}.
  nlohmann::json Update(const ReceiverHealth& health, TDateTime now);

 private:
  std::map<std::string, std::string> since_;  // a fault's key: when it began
};

}  // namespace talvero
