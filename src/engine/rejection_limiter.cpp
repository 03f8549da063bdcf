/*
 * Decides for each rejected frame whether its "Imp_msg" line may be written, and turns the frames
 * it held back into count lines once their second is over. Every public call runs MoveTo first, so
 * the per-second table and the minute budget always belong to the latest time given. Count lines
 * gather in countLines_ until TakeCountLines hands them out.
 */
#include "engine/rejection_limiter.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace talvero {
namespace {

int64_t SecondOf(TDateTime moment) {
  // Rounds toward minus infinity: ms -1 gives -1 / 1000 = 0 with remainder -1, so second -1, not
  // 0.
  const int64_t second = moment.ms / 1000;
  return moment.ms % 1000 < 0 ? second - 1 : second;
}

int64_t MinuteOf(int64_t second) {
  // The same floor for minutes: second -1 gives 0 with remainder -1, so minute -1.
  return second / 60 - (second % 60 < 0 ? 1 : 0);
}

}  // namespace

void RejectionLimiter::MoveTo(TDateTime now) {
  const int64_t second = SecondOf(now);
  if (second == second_) {
    return;
  }
  std::vector<const Sender*> counted;
  for (const Sender& sender : senders_) {
    if (sender.leftOut > 0) {
      counted.push_back(&sender);
    }
  }
  if (others_.leftOut > 0) {
    counted.push_back(&others_);
  }
  // Above kCountLines senders one line tells the second's total; "or more" because others_ may
  // stand for several addresses.
  if (counted.size() > kCountLines) {
    countLines_.push_back(fmt::format("... {} more rejected frames from {}{} senders", leftOutNow_,
                                      counted.size(), others_.leftOut > 0 ? " or more" : ""));
  } else {
    for (const Sender* sender : counted) {
      countLines_.push_back(fmt::format("... {} more rejected frames from {}", sender->leftOut,
                                        sender == &others_ ? kOtherSenders : sender->address));
    }
  }
  // The per-second table restarts, while the minute budget carries on unless the minute changed as
  // well.
  senders_.clear();
  others_ = {};
  leftOutNow_ = 0;
  second_ = second;
  if (MinuteOf(second) != minute_) {
    minute_ = MinuteOf(second);
    linesThisMinute_ = 0;
  }
}

bool RejectionLimiter::Admit(std::string_view address, TDateTime now) {
  MoveTo(now);
  auto found = std::find_if(senders_.begin(), senders_.end(),
                            [&](const Sender& sender) { return sender.address == address; });
  Sender* sender = nullptr;
  if (found != senders_.end()) {
    sender = &*found;
  } else if (senders_.size() < kAddresses) {
    sender = &senders_.emplace_back(Sender{std::string(address)});
  } else {
    sender = &others_;
  }
  // Both budgets must have room; a frame refused by either is counted for its sender and told
  // later.
  if (sender->lines < kLinesPerSecond && linesThisMinute_ < kLinesPerMinute) {
    ++sender->lines;
    ++linesThisMinute_;
    return true;
  }
  ++sender->leftOut;
  ++leftOutNow_;
  return false;
}

std::vector<std::string> RejectionLimiter::TakeCountLines(TDateTime now) {
  MoveTo(now);
  return std::exchange(countLines_, {});
}

}  // namespace talvero
