#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command_step.hpp"
#include "engine/unit_table.hpp"
#include "hosts/common/grid_menu.hpp"

namespace talvero {

// Which unit a box is about: "Unit 0030 [Account 1234]", or "Unit 0030" while
// the unit has no account. A unit number outside 0..65535 gives nothing.
std::string UnitSubject(const UnitTables& tables, int64_t unit);

// The line under the caption of every box and question of a command: which
// command for which unit, "Reset Device - Unit 0030 [Account 1234]". The
// command is named by its menu caption ("Disarm [Part 1]", "Delete", a custom
// command's caption). A unit number outside 0..65535 gives nothing.
std::string CommandSubject(const std::vector<MenuEntry>& menu, const MenuAction& action,
                           const UnitTables& tables, int64_t unit);

// Whether the step shows the operator a box or a question, which then carries
// the command's subject line.
bool ShowsBox(const CommandStep& step);

}  // namespace talvero
