/*
 * Turns a unit's table slot into one grid row, maps its communication-trouble flags to colours and
 * a level, sets how the filter box shows its text, and picks the active units that match the
 * filter. Colours and level share the same bands of the whole flag value: 0, 1, 2 to 3, and 4 or
 * more.
 */
#include "hosts/monitor/grid_rows.hpp"

#include "base/trim.hpp"
#include "base/visible_text.hpp"
#include "engine/date_time_text.hpp"
#include "log/time_text.hpp"
#include "protocol/unit_id.hpp"

namespace talvero {

// The bands compare the whole flag value, not single bits: 1 is level one, 2 or 3 level two, 4 and
// above level three.
RowColours RowColoursOf(uint8_t commTrFlags) {
  constexpr std::string_view kBlue = "#0000FF";
  constexpr std::string_view kBlack = "#000000";
  if (commTrFlags == 0) {
    return {"#FFFFFF", "#DEDEDE", kBlue};
  }
  if (commTrFlags == 1) {
    return {"#FFFFFF", "#FED17A", kBlue};
  }
  if (commTrFlags <= 3) {
    return {"#FFEDD5", "#FF9E1C", kBlack};
  }
  return {"#FFC18B", "#FF7B00", kBlack};
}

int TroubleLevelOf(uint8_t commTrFlags) {
  if (commTrFlags == 0) {
    return 0;
  }
  if (commTrFlags == 1) {
    return 1;
  }
  return commTrFlags <= 3 ? 2 : 3;
}

GridRow MakeGridRow(const UnitTables& tables, uint16_t unit, TDateTime now) {
  const TUnitStruct& u = tables.UnitTable[unit];
  GridRow row;
  row.unit = unit;
  row.unitText = UnitText(unit);
  // A unit's bytes show escaped in the page, as in the logs.
  row.account = VisibleText(u.Account.View());
  row.transport = u.TrProto == TransportKind::Tcp   ? "TCP"
                  : u.TrProto == TransportKind::Udp ? "UDP"
                                                    : "";
  row.ip = u.IP.Str();
  row.port = u.Port;
  row.lastTestTime = DateTimeText(u.LastMsgTime);
  // Now minus the last message time, worked out each time the row is built.
  row.noTestTime = DurationText(std::chrono::milliseconds(now.ms - u.LastMsgTime.ms));
  row.firstMsgTime = DateTimeText(u.FirstMsgTime);
  row.imei = VisibleText(u.Imei.View());
  row.fwVer = VisibleText(u.FwVer.View());
  // '2' gives icon 2; any other byte gives -1.
  row.gsmIcon = u.GsmLevel >= '0' && u.GsmLevel <= '4' ? u.GsmLevel - '0' : -1;
  row.commTr = tables.CommTrLimits[unit];
  row.cmdCount = u.CmdBuffer.size();
  row.colours = RowColoursOf(u.CommTrFlags);
  row.level = TroubleLevelOf(u.CommTrFlags);
  return row;
}

FilterBox FilterBoxOf(std::string_view typed) {
  const std::string_view text = TrimText(typed);
  if (text.empty()) {
    // An empty box runs the filter after 100 ms, a typed text after 1500 ms.
    return {{}, "#FFFFFF", std::chrono::milliseconds(100)};
  }
  return {std::string(text), "#00FFFF", std::chrono::milliseconds(1500)};
}

std::vector<uint16_t> FilteredUnits(const UnitTables& tables, std::string_view filter) {
  const std::string_view text = TrimText(filter);
  std::vector<uint16_t> units;
  // Walking every slot upward yields the units in ascending order; the match is a case-sensitive
  // substring search of FilterText.
  for (size_t unit = 0; unit < kUnitCount; ++unit) {
    const TUnitStruct& u = tables.UnitTable[unit];
    if (u.Active != 0 && (text.empty() || u.FilterText.find(text) != std::string::npos)) {
      units.push_back(static_cast<uint16_t>(unit));
    }
  }
  return units;
}

}  // namespace talvero
