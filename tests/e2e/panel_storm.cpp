/*
 * Drives a number of simulated panels from one io_context, run on a thread of its own that Start
 * launches and Stop joins. No panel sends until every panel has connected; then each answer that
 * OnFrame accepts as the ACK for the current zone raises that panel's count, and SendNext sends
 * the next zone. Any other answer leaves the count as it is, so the same zone is sent again.
 * acked_ and sendWhenWritten_ are plain vectors that only the io thread changes, so
 * AcknowledgedLines is read after Stop.
 */
#include "e2e/panel_storm.hpp"

#include <fmt/format.h>

#include "e2e/harness.hpp"
#include "panel_sim/panel_traffic.hpp"
#include "platform/system_clock.hpp"

namespace talvero::e2e {

// Both vectors hold one slot per panel, indexed by the panel number minus one, because panels are
// numbered from 1.
PanelStorm::PanelStorm(uint16_t port, size_t panels, int eventsPerPanel, dc09::Key key)
    : acked_(panels),
      sendWhenWritten_(panels),
      eventsPerPanel_(eventsPerPanel),
      key_(std::move(key)),
      port_(port) {
  for (size_t p = 0; p < panels; ++p) {
    panels_.push_back(
        std::make_unique<TcpSimUnit>(io_, *this, static_cast<uint16_t>(p + 1), CutPanelMessage));
  }
}

PanelStorm::~PanelStorm() {
  Stop();
}

std::string PanelStorm::Account(uint16_t panel) {
  return fmt::format("A{:03X}", panel);
}

std::string PanelStorm::Line(uint16_t panel, int zone) {
  return fmt::format("3077      {}BA{:04d}", Account(panel), zone);
}

bool PanelStorm::Start(std::chrono::milliseconds timeout) {
  for (const auto& panel : panels_) {
    panel->Connect(boost::asio::ip::address_v4::loopback(), port_);
  }
  thread_ = std::thread([this] { io_.run(); });
  // False if the timeout passes before every panel has either connected or failed, and also false
  // if any panel failed.
  return WaitUntil([&] { return connected_ + failed_ == panels_.size(); }, timeout) && failed_ == 0;
}

void PanelStorm::Stop() {
  io_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::vector<std::string> PanelStorm::AcknowledgedLines() const {
  std::vector<std::string> lines;
  for (size_t p = 0; p < acked_.size(); ++p) {
    for (int zone = 1; zone <= acked_[p]; ++zone) {
      lines.push_back(Line(static_cast<uint16_t>(p + 1), zone));
    }
  }
  return lines;
}

PanelSpec PanelStorm::SpecOf(const SimUnit& unit) const {
  PanelSpec spec;
  spec.account = Account(unit.unitNr);
  spec.key = key_;
  return spec;
}

void PanelStorm::OnConnected(SimUnit&) {
  // Sending starts only when the last panel connects, so the storm hits the port all at once.
  if (++connected_ == panels_.size()) {
    for (const auto& each : panels_) {
      SendNext(*each);
    }
  }
}

void PanelStorm::OnConnectFailed(SimUnit&) {
  ++failed_;
}

void PanelStorm::OnWritten(SimUnit& unit) {
  if (sendWhenWritten_[unit.unitNr - 1u]) {
    sendWhenWritten_[unit.unitNr - 1u] = false;
    SendNext(unit);
  }
}

void PanelStorm::SendNext(SimUnit& unit) {
  // The zone is the count acknowledged plus one: after zones 1 to 3, zone 4 goes out. Past
  // eventsPerPanel_ the panel stops.
  const int zone = acked_[unit.unitNr - 1u] + 1;
  if (zone > eventsPerPanel_) {
    return;
  }
  // A write still in flight defers the send; OnWritten sends it once that write completes.
  if (unit.WritePending()) {
    sendWhenWritten_[unit.unitNr - 1u] = true;
    return;
  }
  // The zone numbers the message too: its ACK must echo it.
  unit.Send(PanelMessage(SpecOf(unit), static_cast<uint16_t>(zone), fmt::format("Nri1/BA{}", zone),
                         UtcClock().Now()));
}

void PanelStorm::OnFrame(SimUnit& unit, std::string_view bytes) {
  // The answer is checked against the zone just sent, which is still the count plus one.
  const int zone = acked_[unit.unitNr - 1u] + 1;
  if (CheckPanelAnswer(bytes, SpecOf(unit), static_cast<uint16_t>(zone)).kind ==
      PanelAnswerKind::Ack) {
    ++acked_[unit.unitNr - 1u];
    ++acknowledged_;
  }
  SendNext(unit);
}

}  // namespace talvero::e2e
