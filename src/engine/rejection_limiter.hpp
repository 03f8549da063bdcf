#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"

namespace talvero {

// How many "Imp_msg" lines rejected frames may write: "Imp_msg" is one file
// that is never rotated, and a sender of garbage at wire speed would fill the
// disk with a line per frame. Each sender address gets kLinesPerSecond lines
// in each second of the clock; what it sends beyond them is counted, and once
// that second is over one line tells the count:
// "... N more rejected frames from ADDRESS". The table of addresses is
// bounded: once kAddresses senders are counted in the second, the others
// share one entry, told as "other senders". All senders together get
// kLinesPerMinute lines in each minute of the clock, so many addresses cannot
// add up to a flood; and when more than kCountLines senders have counts in a
// second, one line tells them all: "... N more rejected frames from M senders".
// Only rejections pass here, so a unit that sends good frames is never held
// back; the metrics count every rejection elsewhere. Pure logic: the caller
// supplies the time.
class RejectionLimiter {
 public:
  static constexpr int kLinesPerSecond = 5;
  static constexpr int kLinesPerMinute = 300;
  static constexpr size_t kAddresses = 64;
  static constexpr size_t kCountLines = 4;
  static constexpr std::string_view kOtherSenders = "other senders";

  // A rejected frame of this sender at now: true when its own line is written.
  bool Admit(std::string_view address, TDateTime now);
  // The count lines of the seconds that are over at now, each given once.
  std::vector<std::string> TakeCountLines(TDateTime now);
  // Whether a count waits for the end of its second.
  bool CountsWaiting() const { return leftOutNow_ > 0; }

 private:
  struct Sender {
    std::string address;
    int lines = 0;
    uint64_t leftOut = 0;
  };

  // Ends the second counted so far when now lies in another (a clock set back too).
  void MoveTo(TDateTime now);

  int64_t second_ = 0;
  int64_t minute_ = 0;
  int linesThisMinute_ = 0;
  std::vector<Sender> senders_;  // of second_; at most kAddresses, then others_
  Sender others_;
  uint64_t leftOutNow_ = 0;  // in second_
  std::vector<std::string> countLines_;
};

}  // namespace talvero
