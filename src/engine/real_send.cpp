/*
 * Sends data to a unit's route. Both RealSend overloads and the Ack, Nack and durable-Ack senders
 * end in the four-argument SendTo, which checks the data and the route, then runs the given send
 * on the transport. Each entry point runs inside Guarded, so failures are reported under its name
 * instead of escaping.
 */
#include <stdexcept>

#include "base/guard.hpp"
#include "base/runtime_metrics.hpp"
#include "engine/frame_processor.hpp"
#include "engine/stored_route.hpp"
#include "protocol/frame_builders.hpp"
#include "protocol/hex_text.hpp"

namespace talvero {

void FrameProcessor::RealSend(const Route& route, std::string_view data) noexcept {
  SendTo(route, false, data);
}

void FrameProcessor::RealSend(const StoredRoute& route, std::string_view data) noexcept {
  const Route live = route.lock();
  // Only an expired route that HasRoute still sees counts as gone; any other null route reaches
  // SendTo's unknown-kind line.
  SendTo(live, !live && HasRoute(route), data);
}

void FrameProcessor::SendTo(const Route& route, bool routeGone, std::string_view data) noexcept {
  SendTo(route, routeGone, data, [&](Transport& transport) { transport.Send(data); });
}

void FrameProcessor::SendTo(const Route& route, bool routeGone, std::string_view data,
                            const std::function<void(Transport&)>& send) noexcept {
  Guarded(log_, "RealSend", [&] {
    if (data.empty()) {
      log_.LogImpMsg("!! TRYING TO SEND EMPTY DATA");
      return;
    }
    // The connection closed, or the UDP server was replaced: whatever socket
    // came next belongs to someone else.
    if (routeGone) {
      // Guarded catches this and reports it under "RealSend", so nothing is sent on a socket
      // reused since.
      throw std::runtime_error("the unit's connection is gone");
    }
    const TransportKind kind = route ? route->Kind() : TransportKind::Unknown;
    if (kind != TransportKind::Tcp && kind != TransportKind::Udp) {
      log_.LogImpMsg("UNKN TR.PROTO: CAN NOT SEND THIS DATA: " + StrToHexText(data));
      return;
    }
    try {
      send(*route);
    } catch (const PeerFault& fault) {
      log_.LogImpMsg(std::string("!! CAN NOT SEND: ") + fault.what());
    }
  });
}

void FrameProcessor::SendACK(const Route& route, std::string_view frame) noexcept {
  Guarded(log_, "SendACK", [&] {
    ++Metrics().acksSent;
    RealSend(route, Ack(frame, clock_.Now()));
    if (IsDesktop()) {
      log_.LogAllMsg("Send ACK");
    }
  });
}

void FrameProcessor::SendAckOnceDurable(const Route& route, std::string_view frame,
                                        SyncWait sync) noexcept {
  Guarded(log_, "SendACK", [&] {
    const TDateTime now = clock_.Now();
    // Both answers carry the same time, and the transport picks one after the sync.
    DurableAnswer answer{Ack(frame, now), Nack(frame, now), std::move(sync)};
    // The copy is taken first because answer is moved into SendDurable, yet the empty check and
    // hex line still need its bytes.
    const std::string shown = answer.ack;
    SendTo(route, false, shown,
           [&](Transport& transport) { transport.SendDurable(std::move(answer)); });
    if (IsDesktop()) {
      log_.LogAllMsg("Send ACK");
    }
  });
}

void FrameProcessor::SendNACK(const Route& route, std::string_view frame) noexcept {
  Guarded(log_, "SendNACK", [&] {
    ++Metrics().nacksSent;
    RealSend(route, Nack(frame, clock_.Now()));
    if (IsDesktop()) {
      log_.LogAllMsg("Send NACK");
    }
  });
}

}  // namespace talvero
