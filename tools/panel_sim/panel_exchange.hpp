#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "panel_sim/panel_options.hpp"

namespace talvero {

// What came of sending one message as a panel.
struct PanelResult {
  std::string sent;                   // the message; empty when it did not go out
  std::optional<std::string> answer;  // the answer as it came
  PanelAnswer checked;                // the answer read and checked
  std::string error;                  // the connection or the transfer failed
};

// Connects, sends the message and waits for one answer (or the time-out).
// What happens is printed to out, when given.
PanelResult SendPanelMessage(const PanelOptions& options, std::FILE* out);

// 0 for an ACK that answers the message; 1 for anything else.
int PanelExitCode(const PanelResult& result);
std::string PanelResultJson(const PanelOptions& options, const PanelResult& result);

}  // namespace talvero
