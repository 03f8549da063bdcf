/*
 * Cuts each route's bytes into DC-09 messages, checks their frame, header, key, encryption, body
 * and timestamp, turns their events into station lines, and answers with ACK, NAK, DUH or nothing.
 * Control runs Receive, Take, Handle, HandleHeader; HandleHeader asks KeyFor for the key and
 * LinesFor for the lines before it sends. The part of a TCP read that ends mid-message waits in
 * streams_, keyed by transport address and checked through a weak pointer; reads that hold whole
 * messages reuse the scratch_ reader. Refusals pass one per-peer rate limiter, and a one-shot
 * timer logs the counts it held back at whole seconds.
 */
#include "dc09/receiver.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/guard.hpp"
#include "base/visible_text.hpp"
#include "dc09/answers.hpp"
#include "dc09/cipher.hpp"
#include "dc09/events.hpp"
#include "log/separated.hpp"
#include "station/station_line.hpp"

namespace talvero::dc09 {
namespace {

// Characters of a message or a reason shown in a log line: more than any
// panel's message, so a sender's 16 KB never become 16 KB of log.
constexpr size_t kShownChars = 600;
// The widest account each station line form takes: a Contact ID account shorter than 4 characters
// is padded with leading zeros, and a SIA account goes as it is.
constexpr size_t kCidAccountSize = 4;
constexpr size_t kSiaAccountSize = 6;

// Only the first kShownChars bytes go through VisibleText, and "..." marks that more were cut off:
// a 1000-byte message shows its first 600 bytes, then "...".
std::string Shown(std::string_view bytes) {
  std::string text = VisibleText(bytes.substr(0, kShownChars));
  if (bytes.size() > kShownChars) {
    text += "...";
  }
  return text;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  // The lambda takes unsigned char so that bytes above 127 reach std::toupper as non-negative
  // values, as it requires.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// "TCP 10.0.0.5:4001"
std::string PeerText(const Transport& route) {
  return fmt::format(FMT_COMPILE("{} {}:{}"), route.Kind() == TransportKind::Tcp ? "TCP" : "UDP",
                     route.PeerAddress(), route.PeerPort());
}

// The IDs HandleHeader takes; any other is refused with DUH. Only SIA-DCS and ADM-CID produce
// station lines, and NULL is acknowledged without any.
bool IsKnownId(std::string_view id) {
  return id == "SIA-DCS" || id == "ADM-CID" || id == "NULL";
}

}  // namespace

Receiver::Receiver(StationOutlet& station, const Settings& settings, const Clock& clock,
                   const Clock& utcClock, TimerFactory& timers, Logger& log, HostKind host)
    : station_(station),
      settings_(settings),
      clock_(clock),
      utcClock_(utcClock),
      log_(log),
      host_(host),
      rejectionCountTimer_(timers.MakeTimer(TimerKind::OneShot, [this] {
        // Each firing logs the counts held back and rearms for the next second;
        // StartRejectionCountTimer does not start the timer when no counts wait, which ends the
        // chain.
        TellLeftOutRejections();
        StartRejectionCountTimer();
      })) {}

void Receiver::Receive(const Route& route, std::string_view bytes) noexcept {
  Guarded(log_, "Dc09Receive", [&] {
    if (!route) {
      return;
    }
    // Only TCP reads can continue a message; a UDP datagram never looks for a stream.
    const bool stream = route->Kind() == TransportKind::Tcp;
    const auto found = stream ? streams_.find(route.get()) : streams_.end();
    // streams_ is keyed by the transport's address, which a new connection may reuse once the old
    // transport is gone; the expired weak pointer tells that case apart, so a new connection's
    // bytes never join a closed one's partial message.
    if (found != streams_.end() && !found->second.route.expired()) {
      found->second.reader.Feed(bytes);
      Take(route, found->second.reader);
      // A stream lives only while part of a message waits; once its reader holds nothing, the
      // entry goes.
      if (found->second.reader.Waiting() == 0) {
        streams_.erase(found);
      }
      return;
    }
    // A closed connection's leftover entry at this address is dropped, and the bytes start afresh.
    if (found != streams_.end()) {
      streams_.erase(found);
    }
    // Most reads and every datagram hold whole messages: they are cut in a
    // reader kept for that (its buffer stays allocated), and only a part
    // left waiting on a connection gets a stream of its own.
    MessageReader reader = std::exchange(scratch_, MessageReader{});
    reader.Feed(bytes);
    Take(route, reader);
    if (reader.Waiting() == 0) {
      // The emptied reader goes back to scratch_, and its buffer serves the next read.
      scratch_ = std::move(reader);
    } else if (stream) {
      streams_.insert_or_assign(route.get(), Stream{route, std::move(reader)});
      SweepStreams();
    } else {
      // A datagram is whole in itself: nothing of it waits for the next one.
      TellRejection(
          route, Arrival{PeerText(*route), Shown(bytes), bytes.size()},
          fmt::format("DC-09 message without its CR from {}: not answered", route->PeerAddress()));
    }
  });
}

// Removes expired streams only once the map reaches sweepAt_, then sets the next threshold at
// twice the entries left, never below 64. With 64 entries of which 14 are closed, 50 remain and
// the next sweep waits for 100, so the sweeping cost stays proportional to the growth between
// sweeps.
void Receiver::SweepStreams() {
  // Connections closed while part of a message waited.
  if (streams_.size() < sweepAt_) {
    return;
  }
  std::erase_if(streams_, [](const auto& entry) { return entry.second.route.expired(); });
  sweepAt_ = std::max<size_t>(64, streams_.size() * 2);
}

// Each item from the reader may carry a count of bytes skipped before a message, a message, or
// both; the skipped bytes are reported first, with an empty shown text, so no receive line is
// logged for them.
void Receiver::Take(const Route& route, MessageReader& reader) {
  while (std::optional<MessageReader::Item> item = reader.Next()) {
    if (item->dropped > 0) {
      const Arrival arrival{PeerText(*route), "", item->dropped};
      TellRejection(route, arrival,
                    fmt::format("DC-09: {} bytes that are no message from {} dropped",
                                item->dropped, route->PeerAddress()));
    }
    if (!item->message.empty()) {
      Handle(route, item->message);
    }
  }
}

std::string Receiver::ReceiveLine(const Arrival& arrival) const {
  const std::string line = fmt::format(FMT_COMPILE("Receive DC-09 from {} ({} b.): {}"),
                                       arrival.peer, arrival.size, arrival.shown);
  // Desktop hosts log the line as it is; other hosts log it through Separated.
  return host_ == HostKind::Desktop ? line : Separated(line);
}

void Receiver::Handle(const Route& route, std::string_view message) {
  const Arrival arrival{PeerText(*route), Shown(message), message.size() + 2};
  const CheckedFrame frame = CheckFrame(message);
  // Frame faults are refused with answer false, so nothing is sent back; from the header on,
  // refusals send DUH.
  switch (frame.fault) {
    case FrameFault::None:
      break;
    case FrameFault::Form:
      return Refuse(route, arrival, nullptr, "no CRC and length of 4 hexadecimal digits", false);
    case FrameFault::Length:
      return Refuse(route, arrival, nullptr, "a wrong length", false);
    case FrameFault::Crc:
      return Refuse(route, arrival, nullptr, "a wrong CRC", false);
  }
  std::string why;
  // ReadHeader sets why when it returns nothing, and the refusal then builds its DUH without a
  // header.
  const std::optional<Header> header = ReadHeader(frame.content, why);
  if (!header) {
    return Refuse(route, arrival, nullptr, why);
  }
  HandleHeader(route, arrival, *header);
}

// Returns the key that opens the message and sets why when the message must be refused; callers
// test why rather than the pointer, since a plain message's null key is normal. An entry marked
// broken refuses every message of its account. A listed account's key is returned even when why
// reports an encryption mismatch. An unlisted account is refused under Refuse, and an encrypted
// one also unless the policy is Any with a port key; otherwise it is taken.
const Key* Receiver::KeyFor(const Header& header, std::string& why) {
  const AccountEntry* entry = keys_.Find(header.account);
  if (entry && entry->broken) {
    why = fmt::format("account {} has a line in {} that cannot be read", header.account,
                      kKeysFileName);
    return nullptr;
  }
  if (entry) {
    if (entry->key && !header.encrypted) {
      why = fmt::format("account {} must encrypt, and this message is plain", header.account);
    } else if (!entry->key && header.encrypted) {
      why = fmt::format("account {} has no key, and this message is encrypted", header.account);
    }
    return entry->key ? &*entry->key : nullptr;
  }
  const bool refused =
      keys_.unknown == UnknownAccounts::Refuse ||
      (header.encrypted && (keys_.unknown != UnknownAccounts::Any || !keys_.portKey));
  if (refused) {
    why = keys_.unknown == UnknownAccounts::Refuse
              ? fmt::format("account {} is not in {}", header.account, kKeysFileName)
              : fmt::format(
                    "account {} is not in {} and has no key: only its plain messages are taken",
                    header.account, kKeysFileName);
    return nullptr;
  }
  const std::string account = Upper(header.account);
  // The size check comes first, so the set stops growing at kToldUnknownAccounts;
  // insert(...).second is true only the first time an upper-cased account is seen, so "12ab" and
  // "12AB" are told once.
  if (toldUnknown_.size() < kToldUnknownAccounts && toldUnknown_.insert(account).second) {
    log_.LogImpMsg(fmt::format("DC-09: account {} is not in {}: its messages are taken",
                               header.account, kKeysFileName));
  }
  // portKey is present whenever the message is encrypted here: the refusal above covers an
  // encrypted message without it.
  return header.encrypted ? &*keys_.portKey : nullptr;
}

void Receiver::HandleHeader(const Route& route, const Arrival& arrival, const Header& header) {
  if (!IsKnownId(header.id)) {
    return Refuse(route, arrival, &header, fmt::format("the unknown ID \"{}\"", header.id));
  }
  std::string why;
  const Key* key = KeyFor(header, why);
  if (!why.empty()) {
    return Refuse(route, arrival, &header, why);
  }
  std::string tail = header.afterBracket;
  if (header.encrypted) {
    // Decrypt fails on a part that is not whole hexadecimal blocks; WithoutPad fails when the
    // decrypted padding is not valid, which is reported as a key that does not open it.
    const std::optional<std::string> opened = Decrypt(*key, tail);
    if (!opened) {
      return Refuse(route, arrival, &header,
                    "an encrypted part that is not whole 16-byte blocks in hexadecimal");
    }
    std::optional<std::string> text = WithoutPad(*opened);
    if (!text) {
      return Refuse(route, arrival, &header, "an encrypted part that the key does not open");
    }
    tail = std::move(*text);
  }
  const std::optional<Body> body = ReadBody(tail, why);
  if (!body) {
    return Refuse(route, arrival, &header, why);
  }
  // Only encrypted messages must carry a timestamp; a plain one without it skips the time check
  // below.
  if (header.encrypted && !body->timestamp) {
    return Refuse(route, arrival, &header, "an encrypted message without its timestamp");
  }
  // Read whole, and opened by its key when encrypted: the panel is there,
  // whatever the answer.
  if (supervisor_) {
    supervisor_->Heard(header.account);
  }
  // Looked up again for the monitor, where entry tells whether the account is listed.
  const AccountEntry* entry = keys_.Find(header.account);
  PanelHeard heard;
  heard.sender = arrival.peer;
  heard.at = clock_.Now();
  heard.id = header.id;
  heard.encrypted = header.encrypted;
  heard.keyBytes = header.encrypted && key ? key->bytes.size() : 0;
  heard.sequence = header.sequence;
  if (std::string events = SplitData(body->data).events; !events.empty()) {
    heard.eventId = header.id;
    heard.events = std::move(events);
    heard.eventAt = heard.at;
  }
  // What the monitor shows of the account, with the answer the message got.
  const auto note = [&](std::string_view answer) {
    heard.answer = answer;
    accounts_.Heard(Upper(header.account), std::move(heard), entry != nullptr);
  };
  const TDateTime utcNow = utcClock_.Now();
  if (body->timestamp) {
    // ahead is the message's time less the receiver's UTC time: a message stamped 30 s behind
    // gives -30000 and passes, while one 25 s ahead gives 25000, above kLatestMs, and gets a NAK.
    const int64_t ahead = body->timestamp->ms - utcNow.ms;
    if (ahead < kEarliestMs || ahead > kLatestMs) {
      TellRejection(route, arrival,
                    fmt::format("DC-09: account {}: the message's time {} is {} s from the "
                                "receiver's {}: NAK with the receiver's time",
                                VisibleText(header.account), TimestampText(*body->timestamp),
                                ahead / 1000, TimestampText(utcNow)));
      Send(route, NakAnswer(utcNow));
      note("NAK");
      return;
    }
  }
  std::vector<std::string> lines;
  // NULL messages make no lines and get the plain ACK below; for the others, a failure to map
  // events is recorded as DUH and refused.
  if (header.id != "NULL" && !LinesFor(header, *body, entry, lines, why)) {
    note("DUH");
    return Refuse(route, arrival, &header, why);
  }

  // Taken messages are logged in full here, outside the rate limiter that holds back refused ones.
  log_.LogAllMsg(ReceiveLine(arrival));
  route->NoteValidFrame();
  // A "*" before the ID marks an encrypted message.
  std::string told =
      fmt::format(FMT_COMPILE("[DC-09 {}{}] [Account {}] [Seq {}]"), header.encrypted ? "*" : "",
                  header.id, header.account, header.sequence);
  if (header.receiver) {
    told.append(" [R").append(*header.receiver).append(1, ']');
  }
  if (header.line) {
    told.append(" [L").append(*header.line).append(1, ']');
  }
  told.append(" [").append(Shown(body->data)).append(1, ']');
  for (const std::string& block : body->extended) {
    told.append(" [").append(Shown(block)).append(1, ']');
  }
  if (body->timestamp) {
    told += " [" + TimestampText(*body->timestamp) + "]";
  }
  if (header.encrypted) {
    told += " (decrypted)";
  }
  log_.LogAllMsg(told);

  // The ACK is built once, before the lines are handed on, with the message's key when the message
  // was encrypted.
  const std::string ack = AckAnswer(header, header.encrypted ? key : nullptr, utcNow);
  if (lines.empty()) {
    Send(route, ack);
    note("ACK");
    return;
  }
  SyncWait sync;
  bool kept = true;
  // kept holds only if every line was kept; sync ends as the last sync any line reported.
  for (std::string& line : lines) {
    const LineKept lineKept = station_.AddPanelLine(std::move(line));
    kept = kept && lineKept.kept;
    if (lineKept.sync) {
      sync = lineKept.sync;
    }
  }
  if (!kept) {
    // Not kept: no answer, and the panel sends the message again.
    log_.LogImpMsg(fmt::format(
        "!! DC-09: account {}: the station journal could not keep the message's lines: not "
        "acknowledged",
        header.account));
    note("none");
    return;
  }
  // The monitor records ACK even while the answer still waits for its sync.
  note("ACK");
  if (!sync) {
    Send(route, ack);
    return;
  }
  Guarded(log_, "SendACK", [&] {
    // The nack is empty, so nothing leaves when the sync does not make the lines durable, and the
    // panel sends again; unitAnswer false keeps this answer out of the units' ACK and NACK counts.
    route->SendDurable(DurableAnswer{ack, std::string(), sync, false});
  });
}

// The account named inside the data must match the header's, case aside. Receiver and line numbers
// come from the account's entry where it sets them, otherwise from the settings. A Contact ID
// account is left-padded with zeros to 4 characters, so "12A" becomes "012A"; a SIA account of up
// to 6 goes unchanged. Everything that is not ADM-CID is read as SIA, since the caller keeps NULL
// away.
bool Receiver::LinesFor(const Header& header, const Body& body, const AccountEntry* entry,
                        std::vector<std::string>& lines, std::string& why) const {
  const DataParts data = SplitData(body.data);
  // The encrypted data names the account it speaks for: it must be the one
  // whose key opened it.
  if (data.account && Upper(*data.account) != Upper(header.account)) {
    why = fmt::format("the data's account {} is not the message's account {}", *data.account,
                      header.account);
    return false;
  }
  const int receiver = entry && entry->receiver ? *entry->receiver : settings_.ReceiverNumber;
  const int lineNumber = entry && entry->line ? *entry->line : settings_.LineNumber;
  const std::string account = Upper(header.account);
  if (header.id == "ADM-CID") {
    const auto events = ReadCidEvents(data.events, why);
    if (!events) {
      return false;
    }
    if (account.size() > kCidAccountSize) {
      why = fmt::format("the account {} is longer than the 4 characters of a Contact ID line",
                        header.account);
      return false;
    }
    const std::string padded = std::string(kCidAccountSize - account.size(), '0') + account;
    for (const CidEvent& event : *events) {
      lines.push_back(
          AlarmEventLine(receiver, lineNumber, padded, event.eventCode, event.group, event.zone));
    }
    return true;
  }
  const auto events = ReadSiaEvents(data.events, why);
  if (!events) {
    return false;
  }
  // The SIA account's length matters only when there are events: a message with none makes no
  // lines and is acknowledged, however long its account.
  if (!events->empty() && account.size() > kSiaAccountSize) {
    why =
        fmt::format("the account {} is longer than the 6 characters of a SIA line", header.account);
    return false;
  }
  for (const SiaEvent& event : *events) {
    lines.push_back(SiaEventLine(receiver, lineNumber, account, event.code, event.zone));
  }
  return true;
}

// A PeerFault is logged as a failed send; any other exception is reported by Guarded under
// "RealSend".
void Receiver::Send(const Route& route, std::string_view answer) {
  Guarded(log_, "RealSend", [&] {
    try {
      route->Send(answer);
    } catch (const PeerFault& e) {
      log_.LogImpMsg(fmt::format("!! CAN NOT SEND: {}", e.what()));
    }
  });
}

// why goes through Shown because it may carry the sender's text, such as an unknown ID, and is cut
// to kShownChars.
void Receiver::Refuse(const Route& route, const Arrival& arrival, const Header* header,
                      std::string_view why, bool answer) {
  TellRejection(route, arrival,
                fmt::format("DC-09 message with {} from {}{}", Shown(why), route->PeerAddress(),
                            answer ? ": DUH" : ": not answered"));
  if (answer) {
    Send(route, DuhAnswer(header));
  }
}

// Counts held back are logged first, so they come before the new line. Admit decides per peer
// address; when it refuses, the count timer starts if it is not already running, so the held-back
// count is told later.
void Receiver::TellRejection(const Route& route, const Arrival& arrival, std::string_view why) {
  TellLeftOutRejections();
  if (rejections_.Admit(route->PeerAddress(), clock_.Now())) {
    // Dropped bytes carry an empty shown text and log no receive line.
    if (!arrival.shown.empty()) {
      log_.LogAllMsg(ReceiveLine(arrival));
    }
    log_.LogImpMsg(why);
  } else if (!rejectionCountTimer_->Running()) {
    StartRejectionCountTimer();
  }
}

void Receiver::StartRejectionCountTimer() {
  if (!rejections_.CountsWaiting()) {
    return;
  }
  // The timer fires at the next whole second: at 12345 ms it waits 655 ms. The double modulo keeps
  // a negative time in range: -250 gives 750 into the second and a wait of 250 ms.
  const int64_t intoSecond = (clock_.Now().ms % 1000 + 1000) % 1000;
  rejectionCountTimer_->Start(std::chrono::milliseconds(1000 - intoSecond));
}

void Receiver::TellLeftOutRejections() noexcept {
  // Called from the timer and from TellRejection; Guarded keeps any failure from leaving this
  // noexcept method.
  Guarded(log_, "Dc09Receive", [&] {
    for (const std::string& line : rejections_.TakeCountLines(clock_.Now())) {
      log_.LogImpMsg("DC-09: " + line);
    }
  });
}

}  // namespace talvero::dc09
