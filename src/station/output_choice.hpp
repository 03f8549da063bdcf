#pragma once

namespace talvero {

// The ways to the monitoring software when a backup output is given.
enum class StationOutputKind { Primary, Backup };

// What the station link knows of its two outputs at a moment.
struct StationOutputFacts {
  bool primaryOpen = false;
  // The primary has not been lost or silent, or has answered since it was.
  bool primaryTrusted = true;
  bool backupOpen = false;
};

// Where the lines go: the primary while it is trusted; the backup while the
// primary is lost or silent and the backup is open; an untrusted primary that
// is open rather than a closed backup. With both closed the lines stay where
// they are, so an outage of both switches nothing.
StationOutputKind ChooseStationOutput(StationOutputKind current, const StationOutputFacts& facts);

}  // namespace talvero
