#include "engine/rejection_limiter.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace talvero {
namespace {

int64_t SecondOf(TDateTime moment) {
  const int64_t second = moment.ms / 1000;
  return moment.ms % 1000 < 0 ? second - 1 : second;
}

}  // namespace

void RejectionLimiter::MoveTo(TDateTime now) {
  const int64_t second = SecondOf(now);
  if (second == second_) {
    return;
  }
  for (const Sender& sender : senders_) {
    if (sender.leftOut > 0) {
      countLines_.push_back(
          fmt::format("... {} more rejected frames from {}", sender.leftOut, sender.address));
    }
  }
  if (others_.leftOut > 0) {
    countLines_.push_back(
        fmt::format("... {} more rejected frames from {}", others_.leftOut, kOtherSenders));
  }
  senders_.clear();
  others_ = {};
  leftOutNow_ = 0;
  second_ = second;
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
  if (sender->lines < kLinesPerSecond) {
    ++sender->lines;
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
