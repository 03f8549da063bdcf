/*
 * Checks LogView, the line store behind a page's log view. Append adds a line and, for a separated
 * line, an empty line before it. The view keeps a running index of the first kept line and of the
 * end, clears itself through AutoClear once it passes 1000 lines, and drops the oldest lines past
 * kMaxLines. The file also checks CloseQuestion, which builds the close prompt from the queued
 * unsent lines.
 */
#include "hosts/monitor/log_view.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/monitor/close_question.hpp"

namespace talvero {
namespace {

std::vector<std::string> LinesOf(const LogView& view) {
  return {view.Lines().begin(), view.Lines().end()};
}

TEST(LogView, ASeparatedLineBringsItsEmptyLine) {
  LogView view;
  view.Append("a", false);
  view.Append("b", true);
  EXPECT_EQ(LinesOf(view), (std::vector<std::string>{"a", "", "b"}));
  // EndIndex counts every line added, including the separating empty line: 3.
  EXPECT_EQ(view.EndIndex(), 3u);
}

TEST(LogView, TheTickClearsAViewOfMoreThan1000LinesOnly) {
  LogView view;
  for (int i = 0; i < 1000; ++i) {
    view.Append("line", false);
  }
  // Exactly 1000 lines is not more than 1000, so nothing is cleared.
  EXPECT_FALSE(view.AutoClear());
  EXPECT_EQ(view.Lines().size(), 1000u);

  view.Append("one more", false);
  EXPECT_TRUE(view.AutoClear());
  EXPECT_EQ(LinesOf(view), std::vector<std::string>{" Automatically cleared ..\r\n"});
  EXPECT_EQ(view.FirstIndex(), 1001u);
  EXPECT_EQ(view.EndIndex(), 1002u);
}

TEST(LogView, KeepsTheNewestLinesWhenItIsFull) {
  LogView view;
  for (size_t i = 0; i < LogView::kMaxLines + 5; ++i) {
    view.Append(std::to_string(i), false);
  }
  EXPECT_EQ(view.Lines().size(), LogView::kMaxLines);
  EXPECT_EQ(view.Lines().front(), "5");
  // Five lines were pushed out, so the first kept line has index 5 and its text is "5".
  EXPECT_EQ(view.FirstIndex(), 5u);
  EXPECT_EQ(view.EndIndex(), LogView::kMaxLines + 5);
}

TEST(CloseQuestion, CountsEveryQueuedLineUnlessALoneHeartbeatIsAll) {
  const std::string heartbeat(kHeartbeatLine);
  EXPECT_EQ(CloseQuestion({}), "Close application?");
  // A lone heartbeat line counts as nothing left to send.
  EXPECT_EQ(CloseQuestion({heartbeat}), "Close application?");
  const std::string twoUnsent =
      "There are 2 unsent messages in Internal Buffer.\r\nUnsent messages are kept for the next "
      "start.\r\nDo you still want to close the application?";
  EXPECT_EQ(CloseQuestion({"5077 181234E13001005", heartbeat}), twoUnsent);
  // Two heartbeats are counted like any other lines, so the count shows 2.
  EXPECT_EQ(CloseQuestion({heartbeat, heartbeat}), twoUnsent);
}

}  // namespace
}  // namespace talvero
