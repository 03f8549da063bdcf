/*
 * Maps a page's sort names to GridOrder and back, and reorders a list of unit numbers by that
 * order. GridOrderOf and GridSortName agree on the three names.
 */
#include "hosts/monitor/grid_order.hpp"

#include <algorithm>
#include <utility>

namespace talvero {

std::optional<GridOrder> GridOrderOf(std::string_view by, bool descending) {
  if (by == "unit") {
    // The descending flag is dropped, so unit order stays ascending.
    return GridOrder{};
  }
  if (by == "lastTestTime") {
    return GridOrder{GridSort::LastTestTime, descending};
  }
  if (by == "noTestTime") {
    return GridOrder{GridSort::NoTestTime, descending};
  }
  return std::nullopt;
}

std::string_view GridSortName(GridSort sort) {
  switch (sort) {
    case GridSort::LastTestTime:
      return "lastTestTime";
    case GridSort::NoTestTime:
      return "noTestTime";
    case GridSort::Unit:
      break;
  }
  return "unit";
}

void SortGridRows(std::vector<uint16_t>& units, const UnitTables& tables, GridOrder order) {
  if (order.by == GridSort::Unit) {
    std::sort(units.begin(), units.end());
    return;
  }
  // The longest silence is the oldest last test time.
  const bool oldestFirst = (order.by == GridSort::LastTestTime) != order.descending;
  // A never-heard unit's key sorts after every heard one in both directions.
  std::vector<std::pair<int64_t, uint16_t>> keyed;
  keyed.reserve(units.size());
  for (const uint16_t unit : units) {
    const int64_t heard = tables.UnitTable[unit].LastMsgTime.ms;
    // Heard 100 and 200, newest first, give keys -100 and -200, so 200 comes first; a time of 0 or
    // less (never heard) takes INT64_MAX in both directions.
    const int64_t key = heard <= 0 ? INT64_MAX : oldestFirst ? heard : -heard;
    keyed.emplace_back(key, unit);
  }
  // Pairs with equal keys sort by unit number, which keeps equal times in unit order.
  std::sort(keyed.begin(), keyed.end());
  // Writes back in place; keyed holds exactly as many entries as units.
  std::transform(keyed.begin(), keyed.end(), units.begin(), [](const auto& k) { return k.second; });
}

}  // namespace talvero
