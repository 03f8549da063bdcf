/*
 * Formats a set-aside line as one text line for the refused-line store, writing a zero queue time
 * as unknown.
 */
#include "station/refused_line.hpp"

#include <fmt/format.h>

#include "engine/date_time_text.hpp"

namespace talvero {
namespace {

std::string TimeOrUnknown(TDateTime moment) {
  // Only the queue time gets this check; the other moments are formatted as they are.
  return moment.IsZero() ? std::string("unknown") : DateTimeText(moment);
}

}  // namespace

std::string RefusedLineText(const RefusedLine& refused) {
  return fmt::format("{} set aside \"{}\" queued {}, NAKs {} from {} to {}",
                     DateTimeText(refused.setAsideAt), refused.line,
                     TimeOrUnknown(refused.queuedAt), refused.naks,
                     DateTimeText(refused.firstNakAt), DateTimeText(refused.lastNakAt));
}

}  // namespace talvero
