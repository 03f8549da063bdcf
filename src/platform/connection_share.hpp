#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>

namespace talvero {

// A connection that may be asked to give its place up.
class EvictableConnection {
 public:
  virtual ~EvictableConnection() = default;
  // Ends the connection; it leaves its share on its own.
  virtual void Evict() = 0;
};

// A fixed number of places for connections that have not yet shown who they
// are (no request yet, not signed in), at most perSource of them held by one
// source address. A newcomer whose source holds its share takes the place its
// source has held longest; when every place is taken, it takes the place held
// longest by the source holding the most. Peers that connect and send nothing
// cannot shut out one that does, nor one from elsewhere: they only push each
// other out.
class ConnectionShare {
 public:
  ConnectionShare(size_t places, size_t perSource)
      : places_(places), perSource_(perSource == 0 ? places : std::min(perSource, places)) {}
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  // Takes a place (a connection holding one goes to the back).
  void Enter(EvictableConnection& connection, const std::string& source) {
    Leave(connection);
    if (places_ == 0) {
      return;
    }
    while (Held(source) >= perSource_) {
      EvictOldestOf(source);
    }
    while (order_.size() >= places_) {
      EvictOldestOf(Fullest());
    }
    order_.push_back({&connection, source});
    at_.emplace(&connection, std::prev(order_.end()));
    ++held_[source];
  }

  // Gives the place up; nothing when it holds none.
  void Leave(EvictableConnection& connection) {
    const auto found = at_.find(&connection);
    if (found == at_.end()) {
      return;
    }
    const auto held = held_.find(found->second->source);
    if (--held->second == 0) {
      held_.erase(held);
    }
    order_.erase(found->second);
    at_.erase(found);
  }

  bool Holds(const EvictableConnection& connection) const {
    return at_.count(const_cast<EvictableConnection*>(&connection)) != 0;
  }
  size_t Size() const { return order_.size(); }
  size_t Held(const std::string& source) const {
    const auto found = held_.find(source);
    return found == held_.end() ? 0 : found->second;
  }

 private:
  struct Place {
    EvictableConnection* connection;
    std::string source;
  };

  // Of the sources holding the most, the one whose place is the oldest.
  std::string Fullest() const {
    size_t most = 0;
    for (const auto& [source, held] : held_) {
      most = std::max(most, held);
    }
    for (const Place& place : order_) {
      if (Held(place.source) == most) {
        return place.source;
      }
    }
    return {};
  }

  void EvictOldestOf(const std::string& source) {
    for (const Place& place : order_) {
      if (place.source == source) {
        EvictableConnection* oldest = place.connection;
        Leave(*oldest);
        oldest->Evict();
        return;
      }
    }
  }

  size_t places_;
  size_t perSource_;
  std::list<Place> order_;  // the longest held first
  std::unordered_map<EvictableConnection*, std::list<Place>::iterator> at_;
  std::unordered_map<std::string, size_t> held_;
};

}  // namespace talvero
