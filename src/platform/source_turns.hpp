#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/pace.hpp"

namespace talvero {

// Work of many sources that must wait its turn: each source keeps to one pace
// and all of them together to another, and the sources with work waiting take
// turns, so a source that asks without end holds the others back by at most
// one turn a round. A turn counts against the paces only when its work runs:
// one whose connection has gone meanwhile costs nothing, so peers that come
// and go cannot use the paces up for those that stay.
class SourceTurns {
 public:
  using TimePoint = Pace::TimePoint;
  using Duration = std::chrono::steady_clock::duration;
  struct Turn {
    // Whether the work still waits: false once its connection has gone, and
    // the turn is dropped without counting.
    std::function<bool()> wanted;
    // Does the work; it may hand new work to Wait.
    std::function<void()> run;
  };
  // post runs a task on the event thread after the delay; now reads the
  // monotonic clock.
  using Post = std::function<void(Duration delay, std::function<void()>)>;
  using Now = std::function<TimePoint()>;

  SourceTurns(PaceLimit eachSource, PaceLimit allSources, Post post, Now now)
      : eachSource_(eachSource), all_(allSources), post_(std::move(post)), now_(std::move(now)) {}
  SourceTurns(const SourceTurns&) = delete;
  SourceTurns& operator=(const SourceTurns&) = delete;

  // Runs the turn at once when its source's turn and the paces allow, else
  // when they do. What the turn holds is kept until then, or until it is no
  // longer wanted and dropped.
  void Wait(const std::string& source, Turn turn);
  size_t Waiting() const { return waiting_; }
  // Drops every waiting turn, and what it holds, unrun: the server stops.
  void Clear();

 private:
  struct Source {
    Pace pace;
    std::deque<Turn> turns;
  };

  // Runs every turn due by now, then has Run called again when the next is due.
  void Run();
  // The first source in turn whose pace lets it go at now; nullptr for none.
  Source* NextReady(TimePoint now, std::string& name);
  std::optional<TimePoint> NextDue() const;
  void Forget(TimePoint now);

  PaceLimit eachSource_;
  Pace all_;
  std::unordered_map<std::string, Source> sources_;
  std::deque<std::string> order_;  // the sources with work waiting, the next in turn first
  size_t waiting_ = 0;
  Post post_;
  Now now_;
  bool running_ = false;
  std::optional<TimePoint> wake_;  // when a posted Run is due
  // Posted tasks hold it weakly: the turns may be gone by the time they run.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace talvero
