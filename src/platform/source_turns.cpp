#include "platform/source_turns.hpp"

#include <algorithm>

namespace talvero {
namespace {

constexpr size_t kDropUnwantedAt = 32;

}  // namespace

void SourceTurns::Wait(const std::string& source, Turn turn) {
  const auto at = sources_.try_emplace(source, Source{Pace(eachSource_), {}}).first;
  std::deque<Turn>& turns = at->second.turns;
  // Connections that come and go while their source waits leave turns nobody
  // wants: dropped now and then, so the queue holds little more than the
  // connections that are open.
  if (turns.size() >= kDropUnwantedAt) {
    const size_t before = turns.size();
    std::erase_if(turns, [](const Turn& waiting) { return !waiting.wanted(); });
    waiting_ -= before - turns.size();
  }
  if (turns.empty()) {
    order_.push_back(source);
  }
  turns.push_back(std::move(turn));
  ++waiting_;
  Run();
}

void SourceTurns::Clear() {
  sources_.clear();
  order_.clear();
  waiting_ = 0;
}

SourceTurns::Source* SourceTurns::NextReady(TimePoint now, std::string& name) {
  if (all_.ReadyAt() > now) {
    return nullptr;
  }
  for (auto it = order_.begin(); it != order_.end(); ++it) {
    Source& source = sources_.at(*it);
    if (source.pace.ReadyAt() <= now) {
      name = std::move(*it);
      order_.erase(it);
      return &source;
    }
  }
  return nullptr;
}

void SourceTurns::Run() {
  // A turn's work may hand new work to Wait: that waits for this run.
  if (running_) {
    return;
  }
  running_ = true;
  const TimePoint now = now_();
  std::string name;
  while (Source* source = NextReady(now, name)) {
    Turn turn = std::move(source->turns.front());
    source->turns.pop_front();
    --waiting_;
    // Its next turn comes after every other source's.
    if (!source->turns.empty()) {
      order_.push_back(name);
    }
    if (turn.wanted()) {
      source->pace.Take(now);
      all_.Take(now);
      turn.run();
    }
  }
  Forget(now);
  running_ = false;
  const std::optional<TimePoint> next = NextDue();
  if (!next || (wake_ && *wake_ <= *next)) {
    return;
  }
  wake_ = next;
  post_(*next - now, [this, alive = std::weak_ptr<bool>(alive_), at = *next] {
    if (alive.expired()) {
      return;
    }
    if (wake_ == at) {
      wake_.reset();
    }
    Run();
  });
}

std::optional<SourceTurns::TimePoint> SourceTurns::NextDue() const {
  std::optional<TimePoint> next;
  for (const std::string& waiting : order_) {
    const TimePoint due = std::max(all_.ReadyAt(), sources_.at(waiting).pace.ReadyAt());
    next = next ? std::min(*next, due) : due;
  }
  return next;
}

// Sources with nothing waiting are kept only while their pace still holds
// something against them: one that comes back sooner must not start afresh.
void SourceTurns::Forget(TimePoint now) {
  if (sources_.size() <= 2 * order_.size() + 64) {
    return;
  }
  std::erase_if(sources_, [now](const auto& entry) {
    return entry.second.turns.empty() && entry.second.pace.Rested(now);
  });
}

}  // namespace talvero
