#pragma once

#include <string_view>

#include "base/clock.hpp"

namespace talvero {

// Whether the service runs in someone's terminal: its standard output is one
// and systemd keeps no journal of it. There it tells what it is doing, as
// the logs do, so a newcomer sees why it does not receive.
bool ServiceOnTerminal();

// One line on standard output, stamped as a log line is.
void EchoToTerminal(const Clock& clock, std::string_view text);

}  // namespace talvero
