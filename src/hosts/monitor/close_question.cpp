/*
 * Builds the close question from the queue's unsent line count, plain when nothing is unsent.
 */
#include "hosts/monitor/close_question.hpp"

#include <fmt/format.h>

namespace talvero {

std::string CloseQuestion(const StationQueue& queue) {
  const size_t unsent = UnsentLineCount(queue);
  if (unsent == 0) {
    return "Close application?";
  }
  // "\r\n" splits the question into three lines.
  return fmt::format(
      "There are {} unsent messages in Internal Buffer.\r\nUnsent messages are kept for the next "
      "start.\r\nDo you still want to close the application?",
      unsent);
}

}  // namespace talvero
