/*
 * Sorts an "Imp_msg" line into a journal priority by plain substring search. A line starting with
 * "!!" is critical when it names an alarm-path failure and a warning otherwise; any other line is
 * a notice when it tells of a return and information otherwise.
 */
#include "log/journal_priority.hpp"

#include <array>

namespace talvero {
namespace {

bool HasAny(std::string_view text, const auto& parts) {
  for (const std::string_view part : parts) {
    if (text.find(part) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// What "!!" lines say when alarms stop reaching the monitoring software, or
// stop being taken from the units.
constexpr std::array<std::string_view, 9> kAlarmPathFailures = {
    " LOST",
    "CAN NOT OPEN SERIAL PORT",
    "CAN NOT OPEN STATION",
    "NO ANSWER FROM THE MONITORING SOFTWARE",
    "CAN NOT LISTEN",
    "ANSWERED WITH NACK",
    "SET ASIDE",
    "DROPPED",
    "SWITCHED TO BACKUP",
};

constexpr std::array<std::string_view, 2> kReturns = {" again", "back on"};

}  // namespace

JournalPriority ImpMsgPriority(std::string_view message) {
  // A leading NUL only asks for an empty line before the message, so it is skipped before the "!!"
  // test.
  if (message.starts_with('\0')) {
    message.remove_prefix(1);
  }
  if (message.starts_with("!!")) {
    return HasAny(message, kAlarmPathFailures) ? JournalPriority::Crit : JournalPriority::Warning;
  }
  return HasAny(message, kReturns) ? JournalPriority::Notice : JournalPriority::Info;
}

}  // namespace talvero
