#pragma once

#include <string_view>

namespace talvero {

// What a log line reports, so that the page can give each kind its own look
// and the operator can filter a view by kind. Worked out from the line's text
// alone: the text itself is shown as it stands in the log file.
enum class LineKind { Alarm, Trouble, Restore, Heartbeat, Fault, Routine };

// The kind of a line of the "All msg" or "Imp_msg" view (time stamp included);
// an empty line is Routine.
LineKind LineKindOf(std::string_view line);

// Whether the line is a unit's or a panel's communication trouble or its
// restore (the supervision's lines, not an alarm event's restore).
bool IsCommTroubleOrRestore(std::string_view line);

// The kind's name as the page knows it ("alarm", "trouble", ...).
std::string_view LineKindName(LineKind kind);

}  // namespace talvero
