#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/settings.hpp"
#include "engine/station_outlet.hpp"
#include "station/comm_trouble_supervisor.hpp"
#include "station/station_link.hpp"
#include "station/unkept_repeats.hpp"

namespace talvero {

// Frame processing's way to the central station: alarm lines into the link's
// queue, restores through the supervisor.
class StationBridge final : public StationOutlet {
 public:
  StationBridge(StationLink& link, CommTroubleSupervisor& commTrouble, const Settings& settings)
      : link_(link), commTrouble_(commTrouble), settings_(settings) {}

  LineKept AddAlarmEvent(uint16_t unit, std::string_view account, std::string_view eventCode,
                         std::string_view group, std::string_view zone) override {
    return Add(unitRepeats_, unit,
               AlarmEventLine(settings_.ReceiverNumber, settings_.LineNumber, account, eventCode,
                              group, zone));
  }
  // A panel's line carries its account, so the line alone tells a repeat:
  // the panel sends a message again while its line waits unkept, and it is
  // not queued twice.
  LineKept AddPanelLine(std::string line) override {
    return Add(panelRepeats_, 0, std::move(line));
  }
  void Send_CommRestore_ifNeed(uint16_t unit) override {
    commTrouble_.Send_CommRestore_ifNeed(unit);
  }

 private:
  LineKept Add(UnkeptRepeats& repeats, uint16_t sender, StationLine line) {
    if (repeats.IsRepeat(sender, line, link_.Queue())) {
      const LineKept again = link_.KeepWaitingLinesAgain();
      // A sync still to run leaves the copies watched: it may fail as well.
      if (again && !again.sync) {
        unitRepeats_.AllKept();
        panelRepeats_.AllKept();
      }
      return again;
    }
    const uint64_t number = link_.Queue().NextNumber();
    const LineKept kept = link_.AddToSendBuf(line);
    // Not queued when the queue is full.
    if (link_.Queue().NextNumber() > number) {
      repeats.Queued(sender, line, number, kept);
    }
    return kept;
  }

  StationLink& link_;
  CommTroubleSupervisor& commTrouble_;
  const Settings& settings_;
  UnkeptRepeats unitRepeats_;
  UnkeptRepeats panelRepeats_;
};

}  // namespace talvero
