/*
 * Picks, once and as it leaves, the bytes a durable answer sends, counting a unit's Ack or Nack.
 */
#include "engine/durable_answer.hpp"

#include "base/runtime_metrics.hpp"

namespace talvero {

std::string DurableAnswer::Leave() const {
  const bool durable = sync && sync->Durable();
  if (unitAnswer) {
    ++(durable ? Metrics().acksSent : Metrics().nacksSent);
  }
  Metrics().lastAlarmNacked = !durable;
  return durable ? ack : nack;
}

std::string& QueuedAnswer::Bytes() {
  if (durable) {
    // The durable part is reset, so later calls return the same bytes and count nothing more.
    bytes = durable->Leave();
    durable.reset();
  }
  return bytes;
}

}  // namespace talvero
