#pragma once

#include <string>

#include "base/date_time.hpp"
#include "station/station_line.hpp"

namespace talvero {

// A line the monitoring software kept refusing, taken off the queue so the
// lines behind it go out.
struct RefusedLine {
  StationLine line;
  TDateTime setAsideAt;
  TDateTime queuedAt;
  TDateTime firstNakAt;
  TDateTime lastNakAt;
  int naks = 0;
};

// One text line, without its end: "2026-12-13 15:40:02 set aside "5077 181234E13001005"
// queued 2026-12-13 15:38:58, NAKs 15 from 2026-12-13 15:39:00 to 2026-12-13 15:40:02".
std::string RefusedLineText(const RefusedLine& refused);

// Where set-aside lines are kept, so none goes without a trace.
class RefusedLineStore {
 public:
  virtual ~RefusedLineStore() = default;
  // Keeps the line durably before it returns; throws when it cannot, and
  // the line must then stay in the queue.
  virtual void Keep(const RefusedLine& refused) = 0;
  // How the operator finds it: the file's name.
  virtual std::string Name() const = 0;
};

}  // namespace talvero
