/*
 * Forms the subject line shown under command boxes: UnitSubject names the unit and its account,
 * CommandSubject puts the command's caption before it, and ShowsBox tells which command steps put
 * up a box that carries it.
 */
#include "hosts/monitor/command_subject.hpp"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "protocol/unit_id.hpp"

namespace talvero {

std::string UnitSubject(const UnitTables& tables, int64_t unit) {
  // The range check before the cast keeps the uint16_t index inside the unit table.
  if (unit < 0 || unit >= static_cast<int64_t>(kUnitCount)) {
    return {};
  }
  const auto u = static_cast<uint16_t>(unit);
  const std::string_view account = tables.UnitTable[u].Account.View();
  return account.empty() ? fmt::format("Unit {}", UnitText(u))
                         : fmt::format("Unit {} [Account {}]", UnitText(u), account);
}

std::string CommandSubject(const std::vector<MenuEntry>& menu, const MenuAction& action,
                           const UnitTables& tables, int64_t unit) {
  // An empty subject means the unit is out of range, and the whole line is then empty too.
  const std::string subject = UnitSubject(tables, unit);
  if (subject.empty()) {
    return {};
  }
  std::optional<std::string> caption = MenuCaptionOf(menu, action);
  // Without a menu caption: a named command's name, a custom command by its line counted from 1
  // (LineIndex 0 gives "Custom command 1"), and every other action "Delete".
  if (!caption) {
    // An item the menu does not hold (a custom line that is not valid): its name.
    if (const auto* named = std::get_if<NamedCommand>(&action)) {
      caption = named->Name;
    } else if (const auto* custom = std::get_if<CustomCommand>(&action)) {
      caption = fmt::format("Custom command {}", custom->LineIndex + 1);
    } else {
      caption = "Delete";
    }
  }
  return fmt::format("{} - {}", *caption, subject);
}

bool ShowsBox(const CommandStep& step) {
  switch (step.kind) {
    case CommandStep::Kind::Refused:
    case CommandStep::Kind::Failed:
    case CommandStep::Kind::AskUnitNr:
    case CommandStep::Kind::AskPassword:
    case CommandStep::Kind::Confirm:
      return true;
    case CommandStep::Kind::Nothing:
    case CommandStep::Kind::Queued:
    case CommandStep::Kind::Sent:
    case CommandStep::Kind::Deleted:
      return false;
  }
  // Reached only for a value outside the listed kinds.
  return false;
}

}  // namespace talvero
