/*
 * Turns the monitor's grid rows, panel rows, menus, command steps, settings and columns into the
 * JSON objects the pages read, and reads a menu action back from a page's JSON. The hub builds its
 * messages from these. WithReq copies a request's whole-number "id" onto the answer so the page
 * can pair them. HelpAnswer maps a help button's caption to a download route or to a message.
 */
#include "hosts/monitor/monitor_json.hpp"

#include <string_view>

#include "hosts/common/help_files.hpp"

namespace talvero {
namespace {

using nlohmann::json;

// These names are what a page reads in a step's "kind"; a value outside the switch falls through
// to "nothing".
std::string_view KindName(CommandStep::Kind kind) {
  switch (kind) {
    case CommandStep::Kind::Nothing:
      return "nothing";
    case CommandStep::Kind::Refused:
      return "refused";
    case CommandStep::Kind::Failed:
      return "failed";
    case CommandStep::Kind::AskUnitNr:
      return "askUnitNr";
    case CommandStep::Kind::AskPassword:
      return "askPassword";
    case CommandStep::Kind::Confirm:
      return "confirm";
    case CommandStep::Kind::Queued:
      return "queued";
    case CommandStep::Kind::Sent:
      return "sent";
    case CommandStep::Kind::Deleted:
      return "deleted";
  }
  return "nothing";
}

// The inverse of MenuActionOfJson: each variant becomes a one-key object, and anything neither
// named nor custom is written as the delete action.
json ActionJson(const MenuAction& action) {
  if (const auto* named = std::get_if<NamedCommand>(&action)) {
    return {{"named", named->Name}};
  }
  if (const auto* custom = std::get_if<CustomCommand>(&action)) {
    return {{"custom", custom->LineIndex}};
  }
  return {{"delete", true}};
}

}  // namespace

json ToJson(const GridRow& row) {
  json result = {
      {"unit", row.unit},
      {"unitText", row.unitText},
      {"account", row.account},
      {"transport", row.transport},
      {"ip", row.ip},
      {"port", row.port},
      {"lastTestTime", row.lastTestTime},
      {"noTestTime", row.noTestTime},
      {"firstMsgTime", row.firstMsgTime},
      {"imei", row.imei},
      {"fwVer", row.fwVer},
      {"gsmIcon", row.gsmIcon},
      {"commTr", row.commTr},
      {"cmdCount", row.cmdCount},
      {"top", row.colours.top},
      {"bottom", row.colours.bottom},
      {"selectedText", row.colours.selectedText},
      {"level", row.level},
  };
  // The "node" key is left out altogether when the row has no node, rather than being sent as
  // null.
  if (row.node) {
    result["node"] = *row.node;
  }
  return result;
}

json ToJson(const PanelRow& row) {
  // Any watch other than Trouble or Ok is sent as "off".
  const std::string_view watch = row.watch == PanelWatch::Trouble ? "trouble"
                                 : row.watch == PanelWatch::Ok    ? "ok"
                                                                  : "off";
  return {
      {"account", row.account},
      {"sender", row.sender},
      {"lastTime", row.lastTime},
      {"lastId", row.lastId},
      {"sequence", row.sequence},
      {"answer", row.answer},
      {"event", row.event},
      {"eventTime", row.eventTime},
      {"encryption", row.encryption},
      {"rule", row.rule},
      {"watch", watch},
      {"level", row.level},
      {"supervision", row.supervision},
      {"fault", row.fault},
  };
}

json ToJson(const std::vector<MenuEntry>& menu) {
  json entries = json::array();
  for (const MenuEntry& entry : menu) {
    json item = {{"caption", entry.caption}};
    // An empty caption makes the entry a separator and drops its caption key. Otherwise an entry
    // with an action is a leaf carrying that action and whether it needs the admin password, and
    // one without an action recurses into its submenu.
    if (entry.caption.empty()) {
      item = {{"separator", true}};
    } else if (entry.action) {
      item["action"] = ActionJson(*entry.action);
      item["password"] = entry.needsAdminPassword;
    } else {
      item["submenu"] = ToJson(entry.submenu);
    }
    entries.push_back(std::move(item));
  }
  return entries;
}

json ToJson(const CommandStep& step, int64_t dialog, bool playSounds, std::string_view subject) {
  json out = {{"kind", KindName(step.kind)}};
  if (!subject.empty()) {
    out["subject"] = subject;
  }
  // A step's sound reaches the page only when it has one and playing sounds is on.
  if (step.sound != kNoSound && playSounds) {
    out["sound"] = step.sound;
  }
  if (!step.boxText.empty()) {
    out["box"] = step.boxText;
  }
  // Only AskUnitNr carries the input box, only Queued the command count, and only Sent the log
  // line and the showAllMsg flag.
  if (step.kind == CommandStep::Kind::AskUnitNr) {
    out["input"] = {{"caption", step.input.Caption},
                    {"prompt", step.input.Prompt},
                    {"preset", step.input.Preset}};
  }
  if (step.kind == CommandStep::Kind::Queued) {
    out["cmdCount"] = step.cmdCount;
  }
  if (step.kind == CommandStep::Kind::Sent) {
    out["logLine"] = step.logLine;
    out["showAllMsg"] = step.showAllMsgTab;
  }
  // Zero means the step opens no dialog, so the key is omitted.
  if (dialog != 0) {
    out["dialog"] = dialog;
  }
  return out;
}

json SettingsJson(const ShownSettings& shown, const std::vector<std::string>& ports) {
  json rows = json::array();
  // shown.values is read at the same index as the grid row, so it must hold at least
  // kSettingsGridRowCount values. "choice" marks only the serial port row, whose value the page
  // picks from "serialPorts".
  for (size_t i = 0; i < kSettingsGridRowCount; ++i) {
    const SettingsGridRow& row = kSettingsGridRows[i];
    rows.push_back({{"caption", row.caption},
                    {"hint", row.hint},
                    {"unit", row.unit},
                    {"value", shown.values[i]},
                    {"choice", row.key == SettingKey::SerialPort}});
  }
  return {{"rows", std::move(rows)},
          {"playSounds", shown.playSounds},
          {"systemTray", shown.systemTray},
          {"serialPorts", ports}};
}

json ColumnsJson(bool pair) {
  json columns = json::array();
  for (const GridColumn& column : kGridColumns) {
    columns.push_back({{"caption", column.caption}, {"width", column.width}});
  }
  if (pair) {
    columns.push_back({{"caption", kNodeColumn.caption}, {"width", kNodeColumn.width}});
  }
  return columns;
}

std::optional<MenuAction> MenuActionOfJson(const json& action) {
  // Exactly one key is required, so {"named": "x", "delete": true} is refused rather than guessed.
  // "custom" must be a non-negative integer: {"custom": -1} or {"custom": 2.5} gives nothing.
  // "delete" must be the boolean true.
  if (!action.is_object() || action.size() != 1) {
    return std::nullopt;
  }
  if (const auto named = action.find("named"); named != action.end() && named->is_string()) {
    return NamedCommand{named->get<std::string>()};
  }
  if (const auto custom = action.find("custom");
      custom != action.end() && custom->is_number_unsigned()) {
    return CustomCommand{custom->get<size_t>()};
  }
  if (const auto remove = action.find("delete"); remove != action.end() && *remove == true) {
    return DeleteCommand{};
  }
  return std::nullopt;
}

json WithReq(json message, const json& request) {
  // Only an integer id is echoed; a string or fractional id is dropped, and the answer then goes
  // without one.
  if (const auto id = request.find("id"); id != request.end() && id->is_number_integer()) {
    message["id"] = *id;
  }
  return message;
}

std::optional<json> HelpAnswer(std::string_view caption) {
  const std::optional<HelpLanguage> language = HelpLanguageOfCaption(caption);
  if (!language) {
    return std::nullopt;
  }
  const HelpChoice choice = ChooseHelp(*language);
  json reply = {{"type", "help"}};
  // When the file exists, the page gets the /help/ route of the same caption, which ServeHelpFiles
  // serves; otherwise it gets the chooser's message.
  if (choice.file) {
    reply["url"] = "/help/" + std::string(caption);
  } else {
    reply["message"] = choice.message;
  }
  return reply;
}

}  // namespace talvero
