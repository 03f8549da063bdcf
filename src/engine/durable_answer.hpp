#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvero {

// The writes one sync makes durable together. Whether they are is known once
// the sync has run; until then they count as not durable. A sync that runs
// elsewhere (a database commit) settles later, after the answers would leave:
// those answers wait for it and ask to be told (WhenSettled). Used on the
// event thread only.
class SyncBatch {
 public:
  SyncBatch() = default;
  // settlesLater: the answers wait for Settle, which comes in a later turn.
  explicit SyncBatch(bool settlesLater) : settlesLater_(settlesLater) {}

  void Settle(bool durable) {
    settled_ = true;
    durable_ = durable;
    // Told once; a waiter may add another batch's waiter, never this one's.
    for (const std::function<void()>& then : std::exchange(waiting_, {})) {
      then();
    }
  }
  bool Settled() const { return settled_; }
  bool Durable() const { return settled_ && durable_; }
  // Answers should wait for it: it settles later and has not yet.
  bool Awaited() const { return settlesLater_ && !settled_; }
  // Runs then once the batch is settled: at once when it is. then must not throw.
  void WhenSettled(std::function<void()> then) const {
    if (settled_) {
      then();
    } else {
      waiting_.push_back(std::move(then));
    }
  }

 private:
  bool settlesLater_ = false;
  bool settled_ = false;
  bool durable_ = false;
  mutable std::vector<std::function<void()>> waiting_;
};

// The sync a written line waits for.
using SyncWait = std::shared_ptr<const SyncBatch>;

// What became of a line handed to the journal: not kept (its write failed),
// kept, or kept once the sync it waits for has run and succeeded.
struct LineKept {
  bool kept = false;
  SyncWait sync;  // null: nothing to wait for

  explicit operator bool() const { return kept; }
};

// The answer to a frame whose line waits for a sync: the Ack when the sync
// made the line durable, the Nack otherwise. Both are built when the frame is
// handled (neither is encrypted, so nothing depends on the order they are
// built in); the transport picks one when the answer leaves, after the sync.
struct DurableAnswer {
  std::string ack;
  std::string nack;  // empty: nothing leaves (a panel's message is left unanswered)
  SyncWait sync;
  // A unit's answer, counted among the answers sent to units; a standard
  // panel's is not.
  bool unitAnswer = true;

  // The bytes that leave now, a unit's counted as an Ack or a Nack sent.
  std::string Leave() const;
  // Whether it waits for a sync that settles later.
  bool Waiting() const { return sync && sync->Awaited(); }
};

// An answer in a transport's queue: its bytes as they are, or a durable
// answer, chosen the first time its bytes are asked for (as it leaves).
struct QueuedAnswer {
  std::string bytes;
  std::optional<DurableAnswer> durable;

  std::string& Bytes();
  // A durable answer that waits for a sync that settles later.
  bool Waiting() const { return durable && durable->Waiting(); }
};

}  // namespace talvero
