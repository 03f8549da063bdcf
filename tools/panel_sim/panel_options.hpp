#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel_sim/panel_message.hpp"
#include "unit_sim/unit_options.hpp"

namespace talvero {

// talvero-unit dc09 [load] [options]: a standard panel's message, or many
// panels' messages for load.
struct PanelOptions {
  // Connection, output and load settings, as for the units; mode Send or Load,
  // units the number of accounts.
  UnitOptions run;
  PanelSpec spec;
  // The event data after "#acct|"; none: one event of the ID in zone.
  std::optional<std::string> events;
  int zone = 1;
  uint16_t sequence = 1;
  // Load: the accounts are the first account counted upward, in its width.
  uint64_t firstAccount = 0x1234;
  size_t accountWidth = 4;
};

// Reads the arguments after "dc09". Throws UsageError for anything it refuses.
PanelOptions ParsePanelArgs(const std::vector<std::string>& args);

std::string_view PanelUsage();

// The account of the panel at index in a load run.
std::string PanelAccount(const PanelOptions& options, size_t index);

}  // namespace talvero
