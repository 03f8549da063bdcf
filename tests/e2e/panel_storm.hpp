#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "panel_sim/panel_message.hpp"
#include "platform/asio.hpp"
#include "unit_sim/sim_units.hpp"

namespace talvero::e2e {

// Standard panels 1..N on TCP connections to the DC-09 port, on a thread of
// their own. Each sends encrypted SIA-DCS events of its own account (its
// number as four hexadecimal digits after an "A": A001 ...) in zones 1, 2,
// 3 ..., and the next one as soon as the last is acknowledged with an *ACK
// that answers it; any other answer sends the same event again. So what a
// panel had acknowledged is always zones 1 to its count.
class PanelStorm final : public UnitEvents {
 public:
  PanelStorm(uint16_t port, size_t panels, int eventsPerPanel, dc09::Key key);
  ~PanelStorm() override;
  PanelStorm(const PanelStorm&) = delete;
  PanelStorm& operator=(const PanelStorm&) = delete;

  bool Start(std::chrono::milliseconds timeout);
  size_t Acknowledged() const { return acknowledged_.load(); }
  void Stop();
  // After Stop: the station lines of every event acknowledged.
  std::vector<std::string> AcknowledgedLines() const;

  static std::string Account(uint16_t panel);
  // The station line of a panel's event in that zone (without its DC4).
  static std::string Line(uint16_t panel, int zone);

 private:
  void OnConnected(SimUnit& unit) override;
  void OnConnectFailed(SimUnit& unit) override;
  void OnFrame(SimUnit& unit, std::string_view bytes) override;
  void OnWritten(SimUnit& unit) override;
  void OnSendFailed(SimUnit&) override {}
  void OnClosed(SimUnit&) override {}
  void SendNext(SimUnit& unit);
  PanelSpec SpecOf(const SimUnit& unit) const;

  boost::asio::io_context io_;
  std::vector<std::unique_ptr<SimUnit>> panels_;
  std::vector<int> acked_;
  std::vector<bool> sendWhenWritten_;
  const int eventsPerPanel_;
  const dc09::Key key_;
  uint16_t port_;
  std::atomic<size_t> connected_ = 0;
  std::atomic<size_t> failed_ = 0;
  std::atomic<size_t> acknowledged_ = 0;
  std::thread thread_;
};

}  // namespace talvero::e2e
