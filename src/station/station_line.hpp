#pragma once

#include <string>
#include <string_view>

namespace talvero {

// One line of the central-station receiver format, without its terminator.
// Built only by the functions below, which put no byte outside printable ASCII
// and no "@" on it: a byte of a unit's field outside 0x20..0x7E (a DC4 would
// end the line on the wire) or an "@" (it marks the heartbeat, which is
// neither journaled nor logged) stands there as '?', so the field keeps its
// width.
using StationLine = std::string;

// Follows every line on the wire.
inline constexpr char kDc4 = '\x14';
// The answer to the monitoring software's own heartbeat.
inline constexpr char kAck = '\x06';
// The monitoring software's refusal of the line on the wire.
inline constexpr char kNak = '\x15';

// "1011", eleven blanks, "@", four blanks: the only line holding "@".
inline constexpr std::string_view kHeartbeatLine = "1011           @    ";

inline bool IsHeartbeat(std::string_view line) {
  return line.find('@') != std::string_view::npos;
}

// "5%.2d%d 18%s%s%s%s": eventCode carries its qualifier ("E130", "R401").
StationLine AlarmEventLine(int receiverNumber, int lineNumber, std::string_view account,
                           std::string_view eventCode, std::string_view group,
                           std::string_view zone);

// The automation format's SIA line "3RRL    AAAAAAXXYYYY": receiver in two
// digits, line in one, four blanks, the account right-aligned in six, the
// two-letter event code, the four-digit zone.
StationLine SiaEventLine(int receiverNumber, int lineNumber, std::string_view account,
                         std::string_view code, std::string_view zone);

// "5%.2d%d 18%sE35000%.3d": event 350, group 00, zone = level 1..3.
StationLine CommTroubleLine(int receiverNumber, int lineNumber, std::string_view account,
                            int level);

// "5%.2d%d 18%sR35000000": event 350, group 00, zone 000; clears every level.
StationLine CommRestoreLine(int receiverNumber, int lineNumber, std::string_view account);

}  // namespace talvero
