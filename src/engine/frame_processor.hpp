#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/host_kind.hpp"
#include "base/logger.hpp"
#include "base/timer.hpp"
#include "engine/durable_answer.hpp"
#include "engine/rec_msg.hpp"
#include "engine/rejection_limiter.hpp"
#include "engine/settings.hpp"
#include "engine/station_outlet.hpp"
#include "engine/transport.hpp"
#include "engine/unit_database.hpp"
#include "engine/unit_table.hpp"
#include "log/host_observer.hpp"
#include "log/watch_dog.hpp"
#include "protocol/frame_types.hpp"

namespace talvero {

// The receiver engine's handling of unit frames: checks and answers every
// received frame, hands alarm events to the station link, keeps the unit's
// record up to date, and delivers buffered commands when a unit reports.
//
// Everything runs on the host's event thread; ProcessRecMsg is called with
// EngineLock held.
class FrameProcessor {
 public:
  FrameProcessor(UnitTables& tables, UnitDatabase& database, StationOutlet& station,
                 TWatchDog& watchDog, const Settings& settings, const Clock& clock,
                 TimerFactory& timers, Logger& log, HostKind host, HostObserver& observer);
  FrameProcessor(const FrameProcessor&) = delete;
  FrameProcessor& operator=(const FrameProcessor&) = delete;

  // Takes any bytes from any route; answers as the frame deserves or not at
  // all, and never lets a failure escape (it is reported under "ProcessRecMsg").
  void ProcessRecMsg(const Route& route, std::string_view frame) noexcept;

  // Writes data to the unit as one frame. A stored route whose connection has
  // gone is reported under "RealSend"; it never falls back to another route.
  void RealSend(const Route& route, std::string_view data) noexcept;
  void RealSend(const StoredRoute& route, std::string_view data) noexcept;
  void SendACK(const Route& route, std::string_view frame) noexcept;
  void SendNACK(const Route& route, std::string_view frame) noexcept;
  // The Ack when the sync the frame's line waits for succeeds, else the Nack;
  // chosen by the transport as the answer leaves.
  void SendAckOnceDurable(const Route& route, std::string_view frame, SyncWait sync) noexcept;

  // Sends the head of the unit's CmdBuffer; it stays there until confirmed.
  void SendCMDFromBuf(uint16_t unit) noexcept;
  // The TWatchDog's OnTimeout: the key is a unit's UnitText.
  void DeliverBufCmd(const std::string& key) noexcept;

  // The route commands take to a unit: its TCP connection when it has one,
  // else the UDP binding.
  const StoredRoute& UnitRoute(uint16_t unit) const;

  // Desktop host: the UnitText of the last frame that passed the checksum test.
  const std::string& LastUnitText() const { return lastUnitText_; }
  // The UDP binding addresses the unit's own address and port. Any datagram
  // moves the binding, also one that failed the checksum test and so left
  // LastUnitText alone: only then does a datagram sent now reach this unit.
  bool UdpBindingAddresses(uint16_t unit) const;

 private:
  void Process(const Route& route, std::string_view received);
  // The Nack of a rejected frame, and its "All msg" and "Imp_msg" lines as
  // far as the sender's share of lines allows (RejectionLimiter).
  void Reject(const Route& route, const Reception& rx, std::string_view message,
              std::string_view frame);
  // The lines alone, as far as the sender's share allows.
  void TellRejection(const Route& route, const Reception& rx, std::string_view message);
  // The "Imp_msg" lines that count the rejections left out in seconds now over.
  void TellLeftOutRejections() noexcept;
  // Started while a count waits for its second to end.
  void StartRejectionCountTimer();
  // An "Imp_msg" line of a frame. One the log cannot take is reported under
  // ProcessRecMsg and goes no further, while the frame is still answered and
  // its unit's record kept: a full or read-only disk must not silence the
  // receiver.
  void ImpMsg(std::string_view message) noexcept;
  // False for a frame type the engine does not handle.
  bool Dispatch(const Route& route, std::string_view frame, RecMsg& msg, Reception& rx);
  // head: the frame's "[Unit ..] [Account ..]" text.
  void AlarmEvent(const Route& route, std::string_view frame, std::string_view head, RecMsg& msg,
                  const Reception& rx);
  void SetTimeRequest(const Route& route, std::string_view frame, std::string_view head,
                      const RecMsg& msg);
  void ChangeUnitNrRequest(const Route& route, std::string_view frame, std::string_view head,
                           RecMsg& msg);
  void Temperatures(const Route& route, std::string_view frame, std::string_view head,
                    const RecMsg& msg);
  void UpdateUnitRecord(const RecMsg& msg, const Reception& rx);
  void SendTo(const Route& route, bool routeGone, std::string_view data) noexcept;
  // Hands the answer to the route by send, as SendTo does with data.
  void SendTo(const Route& route, bool routeGone, std::string_view data,
              const std::function<void(Transport&)>& send) noexcept;
  // Desktop host: a buffered command goes out only while it can reach the unit.
  bool CanReachNow(uint16_t unit, const std::string& key) const;
  // "[Unit %s] [Account %s]" with the account of the unit's record.
  std::string UnitHeader(const RecMsg& msg) const;
  bool IsDesktop() const { return host_ == HostKind::Desktop; }

  UnitTables& tables_;
  UnitDatabase& database_;
  StationOutlet& station_;
  TWatchDog& watchDog_;
  const Settings& settings_;
  const Clock& clock_;
  Logger& log_;
  HostKind host_;
  HostObserver& observer_;
  FrameTypeTable types_;
  RejectionLimiter rejections_;
  // Fires when the second of left-out rejections is over, so their count is
  // told also when the flood has stopped.
  std::unique_ptr<Timer> rejectionCountTimer_;
  std::string lastUnitText_ = "0000";
};

}  // namespace talvero
