/*
 * Tells whether standard error goes to the systemd journal, and writes single messages straight to
 * the journal with their priority.
 */
#include "platform/systemd/system_journal.hpp"

#include <systemd/sd-journal.h>

#include <cstdlib>
#include <string>

namespace talvero {

bool UnderSystemJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  return stream != nullptr && *stream != '\0';
}

void SendToSystemJournal(JournalPriority priority, std::string_view message) {
  const std::string text(message);
  sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", static_cast<int>(priority), nullptr);
}

}  // namespace talvero
