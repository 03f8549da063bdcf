/*
 * Turns the grid menu's choices into CommandSteps that a screen shows, and the screen's answers
 * into further steps. Start dispatches on the MenuAction variant: named commands go to
 * UnitCommands unless they need the admin password, custom commands go straight through, and any
 * other action becomes a delete question. A password or confirm step carries a PendingCommand,
 * which the screen hands back to AnswerPassword or AnswerConfirm. Both check the pending stage and
 * action again before acting, so a mismatched pending command yields an empty step.
 */
#include "hosts/common/operator_commands.hpp"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <utility>

#include "hosts/common/grid_menu.hpp"
#include "protocol/unit_id.hpp"
#include "station/comm_trouble_limits.hpp"

namespace talvero {
namespace {

CommandStep FailedStep(std::string text) {
  CommandStep step;
  step.kind = CommandStep::Kind::Failed;
  step.boxText = std::move(text);
  return step;
}

// A unit is a row only when it lies within kUnitCount and its slot is active; a negative unit such
// as -1 is refused before the size_t cast.
bool IsRow(const UnitTables& tables, int64_t unit) {
  return unit >= 0 && unit < static_cast<int64_t>(kUnitCount) &&
         tables.UnitTable[static_cast<size_t>(unit)].Active != 0;
}

}  // namespace

OperatorCommands::OperatorCommands(UnitCommands& commands, UnitDatabase& database,
                                   UnitTables& tables, const Settings& settings,
                                   const AdminPasswordFile& password, HostObserver& observer)
    : commands_(commands),
      database_(database),
      tables_(tables),
      settings_(settings),
      password_(password),
      observer_(observer) {}

CommandStep OperatorCommands::Start(const MenuAction& action, int64_t unit,
                                    bool ctrlHeld) noexcept {
  if (const auto* named = std::get_if<NamedCommand>(&action)) {
    return StartNamed(*named, unit, ctrlHeld);
  }
  if (const auto* custom = std::get_if<CustomCommand>(&action)) {
    return commands_.SendCustomCMD(custom->LineIndex, unit, ctrlHeld);
  }
  return AskDelete(unit);
}

CommandStep OperatorCommands::StartNamed(const NamedCommand& command, int64_t unit, bool ctrlHeld) {
  if (!NeedsAdminPassword(command.Name)) {
    return commands_.SendCMD(command.Name, unit, ctrlHeld);
  }
  // Checked before the unit is narrowed to uint16_t for the pending command; an empty step shows
  // nothing.
  if (!IsRow(tables_, unit)) {
    return {};
  }
  CommandStep step;
  try {
    // Read once per prompt: a change made meanwhile counts from the next command.
    step.pending = PendingCommand{PendingCommand::Stage::Password, command,
                                  static_cast<uint16_t>(unit), password_.ReadStored()};
  } catch (const std::exception& e) {
    // A password file that cannot be read fails the command with its message instead of prompting.
    return FailedStep(e.what());
  }
  step.kind = CommandStep::Kind::AskPassword;
  return step;
}

CommandStep OperatorCommands::AnswerPassword(const PendingCommand& pending,
                                             std::optional<std::string_view> entry,
                                             bool ctrlHeld) noexcept {
  const auto* named = std::get_if<NamedCommand>(&pending.action);
  if (!entry || named == nullptr || pending.stage != PendingCommand::Stage::Password) {
    return {};
  }
  // The pending command goes back unchanged, so each retry compares against the password read once
  // at Start.
  if (*entry != pending.storedPassword) {
    CommandStep again;
    again.kind = CommandStep::Kind::AskPassword;
    again.boxText = "Incorrect password.";
    again.pending = pending;
    return again;
  }
  // The command starts now: Ctrl is read as it is at the OK.
  return commands_.SendCMD(named->Name, pending.unit, ctrlHeld);
}

CommandStep OperatorCommands::AnswerUnitNr(const PendingCommand& pending,
                                           std::optional<std::string_view> answer,
                                           bool ctrlHeld) noexcept {
  return commands_.AnswerUnitNr(pending, answer, ctrlHeld);
}

CommandStep OperatorCommands::AskDelete(int64_t unit) const {
  if (!IsRow(tables_, unit)) {
    return {};
  }
  const auto u = static_cast<uint16_t>(unit);
  CommandStep step;
  step.kind = CommandStep::Kind::Confirm;
  step.boxText = fmt::format("Unit [{}] - Really Delete?", UnitText(u));
  step.pending = PendingCommand{PendingCommand::Stage::Confirm, DeleteCommand{}, u, {}};
  return step;
}

CommandStep OperatorCommands::AnswerConfirm(const PendingCommand& pending, bool yes) noexcept {
  // The row is checked again at the answer, since the slot may have been emptied while the
  // question was open.
  if (!yes || pending.stage != PendingCommand::Stage::Confirm ||
      !std::holds_alternative<DeleteCommand>(pending.action) || !IsRow(tables_, pending.unit)) {
    return {};
  }
  try {
    database_.DeleteUnit(pending.unit, CommTrDefaults(settings_));
  } catch (const std::exception& e) {
    // The slot is empty already; its row stays until the filter runs again.
    return FailedStep(e.what());
  }
  // The observer hears of the unit only when DeleteUnit did not throw.
  observer_.UnitChanged(pending.unit);
  CommandStep step;
  step.kind = CommandStep::Kind::Deleted;
  return step;
}

}  // namespace talvero
