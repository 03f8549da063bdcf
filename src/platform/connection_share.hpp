#pragma once

#include <cstddef>
#include <list>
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
// are (no request yet, not signed in). When every place is taken, a newcomer
// gets the place of the one that has held its place longest: peers that
// connect and send nothing cannot shut out one that does, they only push each
// other out.
class ConnectionShare {
 public:
  explicit ConnectionShare(size_t places) : places_(places) {}
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  // Takes a place (a connection holding one goes to the back).
  void Enter(EvictableConnection& connection) {
    Leave(connection);
    while (places_ > 0 && order_.size() >= places_) {
      EvictableConnection* oldest = order_.front();
      Leave(*oldest);
      oldest->Evict();
    }
    order_.push_back(&connection);
    at_.emplace(&connection, std::prev(order_.end()));
  }

  // Gives the place up; nothing when it holds none.
  void Leave(EvictableConnection& connection) {
    const auto found = at_.find(&connection);
    if (found != at_.end()) {
      order_.erase(found->second);
      at_.erase(found);
    }
  }

  bool Holds(const EvictableConnection& connection) const {
    return at_.count(const_cast<EvictableConnection*>(&connection)) != 0;
  }
  size_t Size() const { return order_.size(); }

 private:
  size_t places_;
  std::list<EvictableConnection*> order_;  // the longest held first
  std::unordered_map<EvictableConnection*, std::list<EvictableConnection*>::iterator> at_;
};

}  // namespace talvero
