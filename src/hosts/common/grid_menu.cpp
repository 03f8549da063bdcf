/*
 * Builds the grid's context menu as a tree of MenuEntry values and looks up an action's caption in
 * it. Command entries take their password flag from NeedsAdminPassword; submenus carry no action,
 * separators are empty entries.
 */
#include "hosts/common/grid_menu.hpp"

#include <fmt/format.h>

#include "engine/partition_command.hpp"

namespace talvero {
namespace {

MenuEntry Command(std::string caption, std::string name) {
  const bool guarded = NeedsAdminPassword(name);
  return {std::move(caption), NamedCommand{std::move(name)}, guarded, {}};
}

MenuEntry Submenu(std::string caption, std::vector<MenuEntry> entries) {
  return {std::move(caption), std::nullopt, false, std::move(entries)};
}

MenuEntry Separator() {
  return {};
}

}  // namespace

bool NeedsAdminPassword(std::string_view commandName) {
  // Besides "Reset Device", exactly the names PartitionCommandOfName recognises need the password.
  if (commandName == "Reset Device") {
    return true;
  }
  return PartitionCommandOfName(commandName).has_value();
}

std::vector<MenuEntry> GridMenu(const CustomCommands& custom) {
  std::vector<MenuEntry> partitions;
  // Disarm entries come first, then Arm, each for parts 1 to 4; each name is the command prefix
  // followed by the part number.
  for (const auto& [caption, name] :
       {std::pair{"Disarm", kDisarmCommandPrefix}, std::pair{"Arm", kArmCommandPrefix}}) {
    for (int part = 1; part <= 4; ++part) {
      partitions.push_back(
          Command(fmt::format("{} [Part {}]", caption, part), fmt::format("{}{}", name, part)));
    }
  }
  std::vector<MenuEntry> menu{
      Command("Get Ping", "Get Ping"),
      Command("Get Automatic Test", "Get Automatic Test"),
      Command("Get GSM Level", "Get GSM Level"),
      Command("Set Date/Time", "Set Time"),
      Command("Reset Device", "Reset Device"),
      Separator(),
      Submenu("Disarm/Arm", std::move(partitions)),
      Submenu("Important cmd", {Command("Change Unit ID", "Change UnitID"),
                                Command("Clear Storage", "Clear Storage")}),
  };
  // Custom items carry the line index of their command and never ask for the password.
  if (custom.HasSubmenu()) {
    std::vector<MenuEntry> items;
    for (const CustomMenuItem& item : custom.MenuItems()) {
      items.push_back({item.Caption, CustomCommand{item.LineIndex}, false, {}});
    }
    menu.push_back(Submenu("Custom Cmd", std::move(items)));
  }
  menu.push_back(Separator());
  menu.push_back({"Delete", DeleteCommand{}, false, {}});
  return menu;
}

std::optional<std::string> MenuCaptionOf(const std::vector<MenuEntry>& menu,
                                         const MenuAction& action) {
  // Depth-first: an entry is compared before its submenu, so the first match in menu order wins.
  for (const MenuEntry& entry : menu) {
    if (entry.action == action) {
      return entry.caption;
    }
    if (std::optional<std::string> caption = MenuCaptionOf(entry.submenu, action)) {
      return caption;
    }
  }
  return std::nullopt;
}

}  // namespace talvero
