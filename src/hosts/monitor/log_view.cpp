/*
 * Keeps a view's lines and their borrowed flags in two deques that stay in step. Every line goes
 * through Push, which caps the size.
 */
#include "hosts/monitor/log_view.hpp"

namespace talvero {

void LogView::Append(std::string_view line, bool blankBefore, bool borrowed) {
  if (blankBefore) {
    Push({}, borrowed);
  }
  Push(std::string(line), borrowed);
}

bool LogView::AutoClear() {
  if (lines_.size() <= kAutoClearAbove) {
    return false;
  }
  // Lines removed by a clearing count as dropped, so EndIndex keeps rising past them.
  dropped_ += lines_.size();
  lines_.clear();
  borrowed_.clear();
  Push(std::string(kClearedLine), false);
  return true;
}

void LogView::Push(std::string line, bool borrowed) {
  if (lines_.size() == kMaxLines) {
    lines_.pop_front();
    borrowed_.pop_front();
    ++dropped_;
  }
  lines_.push_back(std::move(line));
  borrowed_.push_back(borrowed);
}

}  // namespace talvero
