/*
 * Keeps the open connections in three views that must stay in step: by id, in one set ordered by
 * rank, and in one set per source address. A rank puts never-heard connections before heard ones,
 * and older times before newer ones. The first element of a set is therefore the one to evict, and
 * Idle can stop at the first one that is not due. Call MakeRoom before Add, Heard on each valid
 * frame, and Remove on close.
 */
#include "platform/net/connection_roster.hpp"

#include <algorithm>

namespace talvero {

UnitConnectionLimits UnitConnectionLimits::ForOpenFiles(uint64_t openFileLimit) {
  // Example: a limit of 1024 reserves 128, which leaves 896 in all and 224 per address. A limit of
  // 50 reserves 64, so the total falls to 1 and the per-address share to 1.
  const uint64_t reserve = std::max(kMinReserve, openFileLimit / 8);
  const uint64_t total = openFileLimit > reserve ? openFileLimit - reserve : 1;
  return {static_cast<size_t>(total), static_cast<size_t>(std::max<uint64_t>(1, total / 4))};
}

std::optional<ConnectionRoster::Eviction> ConnectionRoster::MakeRoom(
    const std::string& address) const {
  // The per-source cap is checked first, so a crowded address gives up its own first-ranked
  // connection rather than another host's.
  if (const auto source = bySource_.find(address);
      source != bySource_.end() && source->second.size() >= limits_.perSource) {
    return Eviction{std::get<Id>(*source->second.begin()), ConnectionShed::Source};
  }
  if (!ranks_.empty() && ranks_.size() >= limits_.total) {
    return Eviction{std::get<Id>(*ranks_.begin()), ConnectionShed::Cap};
  }
  return std::nullopt;
}

void ConnectionRoster::Add(Id id, const std::string& address, Time now) {
  const Rank rank{false, now, id};
  entries_[id] = Entry{address, rank};
  ranks_.insert(rank);
  bySource_[address].insert(rank);
}

void ConnectionRoster::Heard(Id id, Time now) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) {
    return;
  }
  Entry& entry = found->second;
  std::set<Rank>& source = bySource_[entry.address];
  // A rank is a set key, so it is erased and inserted again rather than edited in place.
  ranks_.erase(entry.rank);
  source.erase(entry.rank);
  entry.rank = Rank{true, now, id};
  ranks_.insert(entry.rank);
  source.insert(entry.rank);
}

void ConnectionRoster::Remove(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) {
    return;
  }
  const Entry& entry = found->second;
  ranks_.erase(entry.rank);
  const auto source = bySource_.find(entry.address);
  source->second.erase(entry.rank);
  if (source->second.empty()) {
    bySource_.erase(source);
  }
  entries_.erase(found);
}

std::vector<ConnectionRoster::Id> ConnectionRoster::Idle(Time now) const {
  std::vector<Id> idle;
  // Never-heard connections come first, oldest first: stop at the first that is not due.
  for (const auto& [heard, since, id] : ranks_) {
    if (heard || now - since < idleLimit_) {
      break;
    }
    idle.push_back(id);
  }
  return idle;
}

}  // namespace talvero
