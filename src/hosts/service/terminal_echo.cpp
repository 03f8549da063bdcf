/*
 * Tells whether the service echoes to a terminal, and writes each echoed line with a stamp.
 */
#include "hosts/service/terminal_echo.hpp"

#include <unistd.h>

#include <cstdio>

#include "log/time_text.hpp"
#include "platform/systemd/system_journal.hpp"

namespace talvero {

bool ServiceOnTerminal() {
  return isatty(STDOUT_FILENO) == 1 && !UnderSystemJournal();
}

void EchoToTerminal(const Clock& clock, std::string_view text) {
  // %.* is used because a string_view need not end in a NUL.
  std::printf("%s - %.*s\n", TimeStampText(clock.Now()).c_str(), static_cast<int>(text.size()),
              text.data());
  std::fflush(stdout);
}

}  // namespace talvero
