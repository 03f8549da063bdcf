#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/unit_table.hpp"

namespace talvero {

// The orders the operator can show the grid in. Unit order is the default;
// the two others show which units report and which have gone quiet.
enum class GridSort { Unit, LastTestTime, NoTestTime };

struct GridOrder {
  GridSort by = GridSort::Unit;
  bool descending = false;
  bool operator==(const GridOrder&) const = default;
};

// The order a page names ("unit", "lastTestTime", "noTestTime"); nothing for
// another name. Unit order is always ascending.
std::optional<GridOrder> GridOrderOf(std::string_view by, bool descending);
std::string_view GridSortName(GridSort sort);

// Puts units (the grid's rows in unit order) in the order asked, by the time
// each was last heard; units heard at the same time keep unit order, and a
// unit never heard goes last whichever the direction.
void SortGridRows(std::vector<uint16_t>& units, const UnitTables& tables, GridOrder order);

}  // namespace talvero
