#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hosts/common/net_address.hpp"

namespace talvero {

// The second way to the monitoring software: its TCP input, or a serial port
// (a SerialPort-style name such as COM2, looked up like the primary's).
struct StationBackup {
  std::optional<NetAddress> tcp;
  std::string serialName;  // when tcp is empty

  friend bool operator==(const StationBackup&, const StationBackup&) = default;
};

struct StationBackupParse {
  std::optional<StationBackup> backup;
  std::string error;  // why the text was refused, when backup is empty
};

// Reads "tcp:HOST:PORT" (a port of 1 to 65535) or "serial:NAME".
StationBackupParse ParseStationBackup(std::string_view text);

// The text that ParseStationBackup reads back.
std::string StationBackupText(const StationBackup& backup);

}  // namespace talvero
