/*
 * Remembers, per unit, the queued copies of lines that are not yet durable, so IsRepeat can tell a
 * unit's resend of an unkept line apart from a new alarm.
 */
#include "station/unkept_repeats.hpp"

#include <algorithm>

namespace talvero {
namespace {

bool Durable(const LineKept& kept) {
  return kept.kept && (!kept.sync || kept.sync->Durable());
}

// A copy whose sync has not settled is neither durable nor unkept: IsRepeat keeps watching it but
// does not count it as a reason.
bool Unkept(const LineKept& kept) {
  return !kept.kept || (kept.sync && kept.sync->Settled() && !kept.sync->Durable());
}

}  // namespace

bool UnkeptRepeats::IsRepeat(uint16_t unit, std::string_view line, const StationQueue& queue) {
  const auto it = copies_.find(unit);
  if (it == copies_.end()) {
    return false;
  }
  std::vector<Copy>& copies = it->second;
  // Copies that left the queue or were kept after all need no watching.
  std::erase_if(copies, [&](const Copy& copy) {
    const StationLine* waiting = queue.InMemory(copy.number);
    // A different line at the copy's number means its own line has left that place in the queue.
    return Durable(copy.kept) || waiting == nullptr || *waiting != copy.line;
  });
  const bool repeat = std::any_of(copies.begin(), copies.end(), [&](const Copy& copy) {
    return Unkept(copy.kept) && copy.line == line;
  });
  if (copies.empty()) {
    copies_.erase(it);
  }
  return repeat;
}

void UnkeptRepeats::Queued(uint16_t unit, std::string_view line, uint64_t number,
                           const LineKept& kept) {
  if (!Durable(kept)) {
    copies_[unit].push_back({number, StationLine(line), kept});
  }
}

}  // namespace talvero
