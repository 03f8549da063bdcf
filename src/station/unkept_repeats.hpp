#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/durable_answer.hpp"
#include "station/station_line.hpp"
#include "station/station_queue.hpp"

namespace talvero {

// While the journal cannot keep lines (a full disk, a failing sync) every
// alarm gets a Nack, and its unit sends it again and again: each time the
// alarm would be queued once more. A repeat is an alarm of the same unit
// with the same station line as an earlier one that was queued but not kept
// (its write or its sync failed, so its unit got a Nack) and that still waits
// in the queue's memory. A repeat is not queued again: the waiting lines are
// written to the journal afresh instead, and the unit gets an Ack when that
// kept them, a Nack otherwise. Once the copy has been answered or set aside,
// the next repeat is queued like any alarm. A copy whose sync has not run yet
// is no reason to hold a repeat back.
class UnkeptRepeats {
 public:
  // Whether the line of the unit repeats a copy that waits unkept.
  bool IsRepeat(uint16_t unit, std::string_view line, const StationQueue& queue);
  // The line of the unit was queued under number, as the journal kept it.
  void Queued(uint16_t unit, std::string_view line, uint64_t number, const LineKept& kept);
  // The journal has written every waiting line afresh and durably.
  void AllKept() { copies_.clear(); }
  // Units with copies remembered.
  size_t Units() const { return copies_.size(); }

 private:
  struct Copy {
    uint64_t number;
    StationLine line;
    LineKept kept;
  };

  std::map<uint16_t, std::vector<Copy>> copies_;
};

}  // namespace talvero
