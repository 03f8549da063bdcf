#pragma once

#include <memory>
#include <optional>
#include <string>

namespace talvero {

// The writes one sync makes durable together. Whether they are is known once
// the sync has run; until then they count as not durable.
class SyncBatch {
 public:
  void Settle(bool durable) {
    settled_ = true;
    durable_ = durable;
  }
  bool Settled() const { return settled_; }
  bool Durable() const { return settled_ && durable_; }

 private:
  bool settled_ = false;
  bool durable_ = false;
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
  std::string nack;
  SyncWait sync;

  // The bytes that leave now, counted as an Ack or a Nack sent.
  std::string Leave() const;
};

// An answer in a transport's queue: its bytes as they are, or a durable
// answer, chosen the first time its bytes are asked for (as it leaves).
struct QueuedAnswer {
  std::string bytes;
  std::optional<DurableAnswer> durable;

  std::string& Bytes();
};

}  // namespace talvero
