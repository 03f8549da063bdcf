#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/host_kind.hpp"
#include "base/logger.hpp"
#include "base/timer.hpp"
#include "dc09/keys_file.hpp"
#include "dc09/message.hpp"
#include "dc09/message_reader.hpp"
#include "dc09/panel_accounts.hpp"
#include "dc09/panel_supervisor.hpp"
#include "engine/rejection_limiter.hpp"
#include "engine/settings.hpp"
#include "engine/station_outlet.hpp"
#include "engine/transport.hpp"

namespace talvero::dc09 {

// The receiving end of the standard panels' port: cuts each route's bytes
// into messages, checks and answers them, and hands every event's station
// line to the station outlet. An event is acknowledged only once its line is
// durable, exactly as a unit's alarm; a line that could not be kept leaves
// the message unanswered, so the panel sends it again.
//
//   bytes --> MessageReader (per TCP connection; per datagram for UDP)
//     bad CRC, length or form ........ no answer, a rate-limited line
//     header unreadable, unknown ID,
//     refused account or encryption,
//     not decryptable, not mappable .. DUH, a rate-limited line
//     timestamp outside -40 s..+20 s . NAK with the receiver's UTC time
//     NULL ........................... ACK
//     SIA-DCS, ADM-CID ............... a line per event, ACK once durable
//
// Runs on the host's event thread with EngineLock held.
class Receiver {
 public:
  static constexpr int64_t kEarliestMs = -40'000;  // the message's time less the receiver's
  static constexpr int64_t kLatestMs = 20'000;
  // Unknown accounts told once each, up to this many; later ones go through
  // the rejection lines' shares.
  static constexpr size_t kToldUnknownAccounts = 4096;

  // utcClock gives the receiver's UTC time (its Now); clock the local time
  // of the log's rate limits.
  Receiver(StationOutlet& station, const Settings& settings, const Clock& clock,
           const Clock& utcClock, TimerFactory& timers, Logger& log, HostKind host);

  // The accounts' supervision hears of every message taken from them and
  // learns their periods from the keys.
  void SetSupervisor(PanelSupervisor* supervisor) { supervisor_ = supervisor; }
  void SetKeys(Keys keys) {
    keys_ = std::move(keys);
    if (supervisor_) {
      supervisor_->SetKeys(keys_);
    }
    accounts_.TouchAll();
  }
  const Keys& CurrentKeys() const { return keys_; }

  // The bytes of one TCP read or of one datagram. Never throws: a failure is
  // reported under "Dc09Receive".
  void Receive(const Route& route, std::string_view bytes) noexcept;
  // Connections whose bytes are waiting for the rest of a message.
  size_t Streams() const { return streams_.size(); }
  // What was last taken from each account, for the monitor.
  PanelAccounts& Accounts() { return accounts_; }
  const PanelAccounts& Accounts() const { return accounts_; }

 private:
  struct Stream {
    std::weak_ptr<Transport> route;
    MessageReader reader;
  };
  // What one message is known by in its log lines.
  struct Arrival {
    std::string peer;   // "TCP 10.0.0.5:4001"
    std::string shown;  // the message as it may be shown
    size_t size = 0;
  };

  void Take(const Route& route, MessageReader& reader);
  void Handle(const Route& route, std::string_view message);
  // The message and its processing, once the header is read.
  void HandleHeader(const Route& route, const Arrival& arrival, const Header& header);
  // Refused: DUH (or nothing), and the lines as far as the sender's share allows.
  void Refuse(const Route& route, const Arrival& arrival, const Header* header,
              std::string_view why, bool answer = true);
  void TellRejection(const Route& route, const Arrival& arrival, std::string_view why);
  void TellLeftOutRejections() noexcept;
  void StartRejectionCountTimer();
  // The key the account's encrypted messages are read with; the reason when refused.
  const Key* KeyFor(const Header& header, std::string& why);
  // Lines for the events; false, with why, when one cannot be made.
  bool LinesFor(const Header& header, const Body& body, const AccountEntry* entry,
                std::vector<std::string>& lines, std::string& why) const;
  void Send(const Route& route, std::string_view answer);
  std::string ReceiveLine(const Arrival& arrival) const;
  void SweepStreams();

  StationOutlet& station_;
  const Settings& settings_;
  const Clock& clock_;
  const Clock& utcClock_;
  Logger& log_;
  HostKind host_;
  Keys keys_;
  PanelSupervisor* supervisor_ = nullptr;
  PanelAccounts accounts_;
  std::unordered_map<const Transport*, Stream> streams_;
  MessageReader scratch_;
  size_t sweepAt_ = 64;
  std::unordered_set<std::string> toldUnknown_;
  RejectionLimiter rejections_;
  std::unique_ptr<Timer> rejectionCountTimer_;
};

}  // namespace talvero::dc09
