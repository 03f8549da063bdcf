/*
 * Checks how GridOrderOf turns a sort name and direction into a GridOrder, and how SortGridRows
 * orders unit numbers by it using the units' last-message times in UnitTables. The test also
 * checks that GridSortName gives the name back and that unknown names are refused.
 */
#include "hosts/monitor/grid_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using testing::At;

TEST(GridOrder, UnitsSortByWhenTheyWereLastHeardAndNeverHeardOnesGoLast) {
  UnitTables tables;
  tables.UnitTable[1].LastMsgTime = At(2024, 3, 7, 8, 0, 0);
  tables.UnitTable[2].LastMsgTime = At(2024, 3, 7, 9, 0, 0);
  tables.UnitTable[3].LastMsgTime = At(2024, 3, 1, 0, 0, 0);
  // Units 1 and 4 share a time, so the cases show the tie broken by unit number, in the same order
  // for both directions.
  tables.UnitTable[4].LastMsgTime = At(2024, 3, 7, 8, 0, 0);  // with unit 1: unit order
  // Unit 5 was never heard.
  const struct {
    std::string by;
    bool descending;
    std::vector<uint16_t> order;
  } cases[] = {
      {"unit", false, {1, 2, 3, 4, 5}},        {"unit", true, {1, 2, 3, 4, 5}},
      {"noTestTime", true, {3, 1, 4, 2, 5}},   {"noTestTime", false, {2, 1, 4, 3, 5}},
      {"lastTestTime", true, {2, 1, 4, 3, 5}}, {"lastTestTime", false, {3, 1, 4, 2, 5}},
  };
  for (const auto& c : cases) {
    const std::optional<GridOrder> order = GridOrderOf(c.by, c.descending);
    ASSERT_TRUE(order) << c.by;
    // The input starts in reverse order, so every case proves the sort actually moved the rows.
    std::vector<uint16_t> units = {5, 4, 3, 2, 1};
    SortGridRows(units, tables, *order);
    EXPECT_EQ(units, c.order) << c.by << " " << c.descending;
    EXPECT_EQ(GridSortName(order->by), c.by);
  }
  // Unknown or empty sort names give no order at all.
  EXPECT_FALSE(GridOrderOf("imei", false));
  EXPECT_FALSE(GridOrderOf("", true));
}

}  // namespace
}  // namespace talvero
