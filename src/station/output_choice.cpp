/*
 * Picks the output for the station's lines; a trusted primary wins even while closed.
 */
#include "station/output_choice.hpp"

namespace talvero {

StationOutputKind ChooseStationOutput(StationOutputKind current, const StationOutputFacts& facts) {
  if (facts.primaryTrusted) {
    return StationOutputKind::Primary;
  }
  if (facts.backupOpen) {
    return StationOutputKind::Backup;
  }
  if (facts.primaryOpen) {
    return StationOutputKind::Primary;
  }
  // Both outputs closed: the lines stay on the current one.
  return current;
}

}  // namespace talvero
