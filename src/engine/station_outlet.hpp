#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/durable_answer.hpp"

namespace talvero {

// The central station as frame processing sees it: the two things a received
// frame can tell the monitoring software.
class StationOutlet {
 public:
  virtual ~StationOutlet() = default;
  // An alarm event of a unit, for the station's queue. eventCode carries its
  // qualifier ("E130", "R401"). Gives whether the line is kept, and the sync
  // that makes it durable, so that the frame is acknowledged only then; it is
  // queued either way, unless it repeats a copy of the unit's that waits
  // unkept (it is then not kept either).
  virtual LineKept AddAlarmEvent(uint16_t unit, std::string_view account,
                                 std::string_view eventCode, std::string_view group,
                                 std::string_view zone) = 0;
  // A standard panel's ready-made station line, for the station's queue; what
  // is given back is as for AddAlarmEvent.
  virtual LineKept AddPanelLine(std::string line) = 0;
  // The unit was heard: its restore line when it was in communication trouble.
  virtual void Send_CommRestore_ifNeed(uint16_t unit) = 0;
};

}  // namespace talvero
