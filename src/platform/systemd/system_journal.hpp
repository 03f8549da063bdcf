#pragma once

#include <string_view>

#include "log/journal_priority.hpp"

namespace talvero {

// True when systemd keeps our standard error in its journal (it sets
// JOURNAL_STREAM): the service then sends its important lines there too.
bool UnderSystemJournal();
// One message to the system journal with its priority; a failure is ignored.
void SendToSystemJournal(JournalPriority priority, std::string_view message);

}  // namespace talvero
