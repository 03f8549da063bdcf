/*
 * Builds the receiver-format lines for alarm, SIA and communication trouble and restore events.
 * Every account, code, group and zone passes through StationFieldText before it is placed. The
 * alarm and communication lines share the head that LineHead builds.
 */
#include "station/station_line.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "base/visible_text.hpp"

namespace talvero {
namespace {

// "5" receiver (two digits at least) line " 18" account: the head all lines share.
std::string LineHead(int receiverNumber, int lineNumber, std::string_view account) {
  return fmt::format(FMT_COMPILE("5{:02d}{:d} 18{}"), receiverNumber, lineNumber,
                     StationFieldText(account));
}

}  // namespace

StationLine AlarmEventLine(int receiverNumber, int lineNumber, std::string_view account,
                           std::string_view eventCode, std::string_view group,
                           std::string_view zone) {
  std::string line = LineHead(receiverNumber, lineNumber, account);
  line.append(StationFieldText(eventCode))
      .append(StationFieldText(group))
      .append(StationFieldText(zone));
  return line;
}

StationLine SiaEventLine(int receiverNumber, int lineNumber, std::string_view account,
                         std::string_view code, std::string_view zone) {
  return fmt::format(FMT_COMPILE("3{:02d}{:d}    {:>6}{}{}"), receiverNumber, lineNumber,
                     StationFieldText(account), StationFieldText(code), StationFieldText(zone));
}

StationLine CommTroubleLine(int receiverNumber, int lineNumber, std::string_view account,
                            int level) {
  // The level is zero-padded to three digits: level 2 gives "...E35000002".
  return LineHead(receiverNumber, lineNumber, account) + fmt::format("E35000{:03d}", level);
}

StationLine CommRestoreLine(int receiverNumber, int lineNumber, std::string_view account) {
  return LineHead(receiverNumber, lineNumber, account) + "R35000000";
}

}  // namespace talvero
