#pragma once

#include <string_view>

namespace talvero {

// The system journal's priorities (syslog's numbers), so that `journalctl -p
// warning` shows what an administrator must act on.
enum class JournalPriority : int { Crit = 2, Err = 3, Warning = 4, Notice = 5, Info = 6 };

// An "Imp_msg" line: a failure on the road of an alarm (a station output lost
// or silent, a port that cannot be listened on, alarms answered with Nack, a
// line set aside) is critical; any other "!!" line a warning; a return to
// normal a notice; the rest (first messages, changed addresses) information.
JournalPriority ImpMsgPriority(std::string_view message);
// An "Errors" line: always an error.
inline constexpr JournalPriority kErrorsPriority = JournalPriority::Err;

}  // namespace talvero
