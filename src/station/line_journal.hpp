#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/durable_answer.hpp"
#include "station/station_line.hpp"

namespace talvero {

// Where the station link keeps its waiting lines (heartbeats aside) so that
// they outlive the process. The calls follow the queue: a line added at the
// tail, the oldest line removed. An orderly stop leaves them where they are,
// for the next start.
//
// In a long outage the queue keeps only its oldest lines in memory: the lines
// behind them are handed to the journal alone (AddedOnDiskOnly) and read back
// in order as the queue drains (ReadBack).
class LineJournal {
 public:
  virtual ~LineJournal() = default;
  // A line the queue keeps in memory too. Not kept when it could not be
  // written (reported).
  virtual LineKept Added(std::string_view line) = 0;
  // A line behind those the queue holds in memory, kept by the journal alone.
  // It comes back with ReadBack even when it could not be written.
  virtual LineKept AddedOnDiskOnly(std::string_view line) = 0;
  // The oldest count of the lines the journal keeps alone, oldest first; from
  // now on the queue holds them in memory. A line that cannot be read back is
  // reported and left out, so fewer may come.
  virtual std::vector<StationLine> ReadBack(size_t count) = 0;
  // The lines the journal keeps alone.
  virtual size_t LinesOnDiskOnly() const = 0;
  virtual void Removed() = 0;
  // Writes every waiting line afresh and durably, those whose write or sync
  // failed included: not kept when it cannot (reported), kept once the sync
  // it gives has succeeded when that runs later.
  virtual LineKept KeepAgain() = 0;
  // A journal shared with other receivers feeds the queue in its own order: a
  // line added goes to it alone (AddedOnDiskOnly) and comes back with the
  // others' lines through LinesOnDiskOnly and ReadBack.
  virtual bool Feeds() const { return false; }
  // The journal cannot keep a line now (a store out of reach): new alarms are
  // refused at once, and their units send them again once it can. Lines no
  // unit sends again are added all the same and kept once it can.
  virtual bool Refusing() const { return false; }
};

}  // namespace talvero
