/*
 * Send throws PeerFault while peerFault is set, otherwise a runtime_error while fail is set, and
 * only then records the frame. SendDurable runs beforeAnswers before that send.
 */
#include "support/fake_transport.hpp"

#include <stdexcept>

namespace talvero::testing {

void FakeTransport::Send(std::string_view data) {
  if (peerFault) {
    throw PeerFault("send queue of " + address + " full");
  }
  if (fail) {
    throw std::runtime_error("connection reset by peer");
  }
  sent.emplace_back(data);
}

void FakeTransport::SendDurable(DurableAnswer answer) {
  if (beforeAnswers) {
    beforeAnswers();
  }
  Send(answer.Leave());
}

}  // namespace talvero::testing
