#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace talvero {

class ReceiverEngine;

// A node of a pair: its name, its role, and the other nodes as the last
// renewal of the lease saw them.
struct PairHealth {
  std::string node;
  bool known = false;  // a renewal has come back
  bool active = false;
  std::string holder;  // the node that holds the lease
  struct Other {
    std::string node;
    int64_t silentSeconds = 0;
  };
  std::vector<Other> others;
};

// Whether the receiver takes alarms and hands them on, read off it: what the
// service's status line and the monitor's status strip are made of.
struct ReceiverHealth {
  // Empty while the receiver takes alarms; otherwise why not ("port 33665
  // busy, trying again every 5 s").
  std::string notReceiving;
  uint16_t port = 0;
  // The station output the lines go to, as the logs name it ("Serial Port COM1").
  std::string output;
  bool onBackup = false;
  bool outputOpen = false;
  bool outputSilent = false;
  size_t linesWaiting = 0;
  std::optional<int64_t> oldestLineSeconds;  // while lines wait
  // Empty unless new alarms are answered with Nack; then why.
  std::string nacking;
  // A node of a pair.
  using Pair = PairHealth;
  std::optional<Pair> pair;
};

// The health of the receiver that engine runs; notReceiving ends with again
// (", trying again every 5 s") where the receiver retries by itself, and a
// fault the logs tell more of names the log in logFolder ("Log_Service").
ReceiverHealth ReadReceiverHealth(const ReceiverEngine& engine, const Clock& clock,
                                  std::string_view again, std::string_view logFolder);

// The one line `systemctl status` shows beside the state. Quiet when all is
// well ("Receiving alarms on port 33665; station output Serial Port COM1 up");
// a fault of the station output or of the alarms' answers in capitals, so
// none can be read as health.
std::string ReceiverStatusText(const ReceiverHealth& health);

// "Node a ACTIVE, writing to the monitoring software; node b seen 1 s ago",
// "Node b standby, node a writes to the monitoring software; node a SILENT
// FOR 12 s". The second is a fault: a node silent longer than the lease.
std::string PairText(const ReceiverHealth::Pair& pair);
bool PairFault(const ReceiverHealth::Pair& pair);

// "3 lines waiting (oldest 2 min)", or "no lines waiting".
std::string LinesWaitingText(const ReceiverHealth& health);
// "Serial Port COM1 up", "ON BACKUP Station connection tcp:10.0.0.9:10002 SILENT".
std::string OutputText(const ReceiverHealth& health);

}  // namespace talvero
