/*
 * Drives many simulated units against a receiver's TCP port from one io_context thread. Once all
 * units have connected, each sends alarm events for zones 1, 2, 3 in turn, sending the next only
 * after an Ack. Per-unit counts of acknowledged zones, indexed by unit number minus firstUnit, let
 * AcknowledgedLines rebuild the expected lines after Stop. The static helpers check that these
 * lines appear in zone order in captured text.
 */
#include "e2e/alarm_storm.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "e2e/harness.hpp"
#include "protocol/frame_types.hpp"
#include "protocol/unit_id.hpp"
#include "support/virtual_time.hpp"
#include "unit_sim/capturing_logger.hpp"
#include "unit_sim/unit_frames.hpp"

namespace talvero::e2e {

AlarmStorm::AlarmStorm(uint16_t port, size_t units, int eventsPerUnit, uint16_t firstUnit)
    : acked_(units),
      sendWhenWritten_(units),
      eventsPerUnit_(eventsPerUnit),
      firstUnit_(firstUnit),
      port_(port) {
  for (size_t u = 0; u < units; ++u) {
    units_.push_back(
        std::make_unique<TcpSimUnit>(io_, *this, static_cast<uint16_t>(firstUnit + u)));
  }
}

AlarmStorm::~AlarmStorm() {
  Stop();
}

std::string AlarmStorm::Account(uint16_t unit) {
  return UnitText(unit);
}

std::string AlarmStorm::Line(uint16_t unit, int zone) {
  return fmt::format("5077 18{}E13001{:03d}", Account(unit), zone);
}

std::unordered_map<std::string_view, size_t> AlarmStorm::FirstPlaces(std::string_view text) {
  constexpr std::string_view kStart = "5077 18";
  // Every line has the length of Line(1, 1), as long as the zone fits in three digits and Account
  // keeps one width.
  const size_t length = Line(1, 1).size();
  std::unordered_map<std::string_view, size_t> places;
  // Stops once fewer bytes than a line remain. emplace keeps the first place found, so later
  // repeats of a line leave it alone. The views point into text, which must outlive the map.
  for (size_t at = text.find(kStart); at != std::string_view::npos && at + length <= text.size();
       at = text.find(kStart, at + 1)) {
    places.emplace(text.substr(at, length), at);
  }
  return places;
}

void AlarmStorm::ExpectEachUnitInOrder(const std::string& text, uint16_t firstUnit, size_t units,
                                       int eventsPerUnit) {
  const auto places = FirstPlaces(text);
  for (size_t u = 0; u < units; ++u) {
    const auto unit = static_cast<uint16_t>(firstUnit + u);
    size_t last = 0;
    for (int zone = 1; zone <= eventsPerUnit; ++zone) {
      const auto found = places.find(Line(unit, zone));
      // Lines not found are skipped; each found one must lie no earlier than the last one found
      // for that unit.
      if (found != places.end()) {
        EXPECT_GE(found->second, last) << Line(unit, zone);
        last = found->second;
      }
    }
  }
}

bool AlarmStorm::Start(std::chrono::milliseconds timeout) {
  for (const auto& unit : units_) {
    unit->Connect(boost::asio::ip::address_v4::loopback(), port_);
  }
  thread_ = std::thread([this] { io_.run(); });
  // The connects are queued before the thread runs the loop. The wait ends when each unit has
  // connected or failed, and a timeout or any failure gives false.
  return WaitUntil([&] { return connected_ + failed_ == units_.size(); }, timeout) && failed_ == 0;
}

void AlarmStorm::Stop() {
  // Stopping the loop first lets the join return; the destructor calls this too, and a second call
  // finds the thread no longer joinable.
  io_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

std::vector<std::string> AlarmStorm::AcknowledgedLines() const {
  std::vector<std::string> lines;
  for (size_t u = 0; u < acked_.size(); ++u) {
    for (int zone = 1; zone <= acked_[u]; ++zone) {
      lines.push_back(Line(static_cast<uint16_t>(firstUnit_ + u), zone));
    }
  }
  return lines;
}

void AlarmStorm::OnConnected(SimUnit&) {
  // Every unit starts once all are connected, so the storm comes at once.
  if (++connected_ == units_.size()) {
    for (const auto& each : units_) {
      SendNext(*each);
    }
  }
}

void AlarmStorm::OnWritten(SimUnit& unit) {
  if (sendWhenWritten_[unit.unitNr - firstUnit_]) {
    sendWhenWritten_[unit.unitNr - firstUnit_] = false;
    SendNext(unit);
  }
}

void AlarmStorm::OnConnectFailed(SimUnit&) {
  ++failed_;
}

void AlarmStorm::SendNext(SimUnit& unit) {
  // The next zone is one past the acknowledged count. A frame that is not an Ack therefore resends
  // the same zone, and nothing is sent after eventsPerUnit.
  const int zone = acked_[unit.unitNr - firstUnit_] + 1;
  if (zone > eventsPerUnit_) {
    return;
  }
  if (unit.WritePending()) {
    // A write is still under way, so OnWritten sends once it ends.
    sendWhenWritten_[unit.unitNr - firstUnit_] = true;
    return;
  }
  UnitFrameFields fields;
  fields.account = Account(unit.unitNr);
  fields.zone = fmt::format("{:03d}", zone);
  const TDateTime time = testing::At(2024, 3, 5, 14, 7, 9);
  fields.time = time;
  CapturingLogger log;
  unit.Send(BuildUnitFrame(UnitFrameKind::AlarmEvent, fields,
                           {unit.unitNr, static_cast<uint16_t>(zone), std::nullopt}, time, log));
}

void AlarmStorm::OnFrame(SimUnit& unit, std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  if (static_cast<uint8_t>(bytes[0]) == static_cast<uint8_t>(DeviceFrameType::Ack)) {
    ++acked_[unit.unitNr - firstUnit_];
    ++acknowledged_;
  }
  SendNext(unit);
}

}  // namespace talvero::e2e
