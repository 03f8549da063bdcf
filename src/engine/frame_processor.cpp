#include "engine/frame_processor.hpp"

#include <fmt/format.h>

#include <charconv>
#include <iterator>
#include <optional>
#include <utility>

#include "base/guard.hpp"
#include "base/runtime_metrics.hpp"
#include "engine/frame_reader.hpp"
#include "log/separated.hpp"
#include "protocol/cipher.hpp"
#include "protocol/crc8.hpp"
#include "protocol/hex_text.hpp"
#include "protocol/unit_id.hpp"

namespace talvero {
namespace {

constexpr size_t kAccountOffset = 14;
constexpr size_t kAccountSize = 4;
// Bytes of a frame shown in hexadecimal in its log lines: more than the
// longest frame of any type (its header, the cipher's working space and its
// checksum), so a frame that is cut here was refused by its size anyway. A
// hostile peer's megabyte in one read must not become megabytes of log.
constexpr size_t kShownFrameBytes = 512;
static_assert(kShownFrameBytes > 1 + kUnitIDOffset + kCipherWorkSpace);

std::string_view KindText(TransportKind kind) {
  return kind == TransportKind::Tcp ? "TCP" : "UDP";
}

void AppendNumber(std::string& text, uint64_t number) {
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  text.append(digits, end);
}

// "Receive from TCP 10.0.0.5:4001 (15 b.): 0x...", separated on the service
// host. Every frame that passes its checks has one, a rejected one as far as
// the rejection limiter allows: put together without a format string, in one
// allocation.
std::string ReceiveLine(const Reception& rx, bool separated) {
  constexpr std::string_view kHead = "Receive from ";
  constexpr size_t kNumbersAndMarks = 40;
  std::string line;
  line.reserve(kHead.size() + rx.PeerAddress.size() + rx.HexText.size() + kNumbersAndMarks);
  if (separated) {
    line.push_back('\0');
  }
  line += kHead;
  line += rx.KindText;
  line.push_back(' ');
  line += rx.PeerAddress;
  line.push_back(':');
  AppendNumber(line, rx.PeerPort);
  line += " (";
  AppendNumber(line, rx.Length);
  line += " b.): 0x";
  line += rx.HexText;
  return line;
}

}  // namespace

FrameProcessor::FrameProcessor(UnitTables& tables, UnitDatabase& database, StationOutlet& station,
                               TWatchDog& watchDog, const Settings& settings, const Clock& clock,
                               TimerFactory& timers, Logger& log, HostKind host,
                               HostObserver& observer)
    : tables_(tables),
      database_(database),
      station_(station),
      watchDog_(watchDog),
      settings_(settings),
      clock_(clock),
      log_(log),
      host_(host),
      observer_(observer),
      types_(host),
      rejectionCountTimer_(timers.MakeTimer(TimerKind::OneShot, [this] {
        TellLeftOutRejections();
        StartRejectionCountTimer();
      })) {}

void FrameProcessor::ProcessRecMsg(const Route& route, std::string_view frame) noexcept {
  // A frame's changes to a record (its supervision flags, its fields) reach
  // the file as one write.
  Guarded(log_, "ProcessRecMsg", [&] { database_.WriteTogether([&] { Process(route, frame); }); });
}

void FrameProcessor::ImpMsg(std::string_view message) noexcept {
  Guarded(log_, "ProcessRecMsg", [&] { log_.LogImpMsg(message); });
}

void FrameProcessor::Reject(const Route& route, const Reception& rx, std::string_view message,
                            std::string_view frame) {
  TellRejection(route, rx, message);
  SendNACK(route, frame);
}

void FrameProcessor::TellRejection(const Route& route, const Reception& rx,
                                   std::string_view message) {
  const TDateTime now = clock_.Now();
  TellLeftOutRejections();
  if (rejections_.Admit(route->PeerAddress(), now)) {
    log_.LogAllMsg(ReceiveLine(rx, !IsDesktop()));
    ImpMsg(message);
  } else if (!rejectionCountTimer_->Running()) {
    StartRejectionCountTimer();
  }
}

void FrameProcessor::StartRejectionCountTimer() {
  if (!rejections_.CountsWaiting()) {
    return;
  }
  // Due as the second of the count is over.
  const int64_t intoSecond = (clock_.Now().ms % 1000 + 1000) % 1000;
  rejectionCountTimer_->Start(std::chrono::milliseconds(1000 - intoSecond));
}

void FrameProcessor::TellLeftOutRejections() noexcept {
  Guarded(log_, "ProcessRecMsg", [&] {
    for (const std::string& line : rejections_.TakeCountLines(clock_.Now())) {
      ImpMsg(line);
    }
  });
}

void FrameProcessor::Process(const Route& route, std::string_view received) {
  if (IsDesktop()) {
    observer_.CountUp(Counter::ReceiveMsg);
  }

  const TransportKind kind = route ? route->Kind() : TransportKind::Unknown;
  if (kind != TransportKind::Tcp && kind != TransportKind::Udp) {
    ImpMsg("UNKN TR.PROTO: CAN NOT PROCESS THIS DATA: " + StrToHexText(received));
    return;
  }

  Metrics().framesReceived[kind == TransportKind::Tcp ? 0 : 1]
                          [received.empty() ? 0 : static_cast<uint8_t>(received[0])]++;

  RecMsg msg;
  Reception rx;
  rx.ReceiveTime = clock_.Now();
  rx.Kind = kind;
  rx.KindText = KindText(kind);
  rx.PeerAddress = route->PeerAddress();
  rx.PeerPort = route->PeerPort();
  rx.Length = received.size();
  rx.HexText = StrToHexText(received.substr(0, kShownFrameBytes));
  if (received.size() > kShownFrameBytes) {
    rx.HexText += "...";
  }

  // A frame's line waits for its checks: a rejected frame is told within the
  // rejection limiter's shares, or a flood of garbage would fill the disk.
  if (received.size() < kMinFrameSize) {
    CountFrameRefused(FrameRefusal::Size);
    const std::string message = fmt::format("Receive TOO SHORT STRING from {} ({} b.): 0x{}",
                                            rx.PeerAddress, rx.Length, rx.HexText);
    // A datagram's sender address is anyone's to forge: a 15-byte Nack to a
    // shorter datagram would let a stranger aim bigger answers at a third host.
    if (kind == TransportKind::Udp) {
      TellRejection(route, rx, message);
    } else {
      Reject(route, rx, message, received);
    }
    return;
  }
  if (!CheckCrc8(received)) {
    CountFrameRefused(FrameRefusal::Checksum);
    Reject(route, rx,
           fmt::format("Receive msg, containing INVALID CRC. Msg from {} ({} b.): 0x{}",
                       rx.PeerAddress, rx.Length, rx.HexText),
           received);
    return;
  }

  msg.FrameType = static_cast<uint8_t>(received[0]);
  msg.EncrMarker = static_cast<uint8_t>(received[1]);
  // A failed decryption leaves only the four header bytes before the payload;
  // the size test then refuses the frame rather than reading what is not there.
  // A body beyond the cipher's working space fits no frame type: refused by
  // its size before the cipher sees it, since the cipher reports such data as
  // its own failure, and nothing a unit sends may reach the "Errors" log.
  if (msg.EncrMarker != 0 && received.size() - 1 - kUnitIDOffset > kCipherWorkSpace) {
    CountFrameRefused(FrameRefusal::Size);
    Reject(route, rx,
           fmt::format("Receive INVALID Size STRING from {} ({} b.): 0x{}", rx.PeerAddress,
                       rx.Length, rx.HexText),
           received);
    return;
  }
  std::string_view frame = received;
  std::string plain;
  bool payloadComplete = true;
  if (msg.EncrMarker != 0) {
    std::optional<std::string> opened =
        CryptFrameBody(received.substr(0, received.size() - 1), settings_.EncryptionKey, log_);
    payloadComplete = opened.has_value();
    plain = opened ? std::move(*opened) : std::string(received.substr(0, kUnitIDOffset));
    frame = plain;
  }

  msg.FrameID =
      static_cast<uint16_t>(static_cast<uint8_t>(frame[2]) << 8 | static_cast<uint8_t>(frame[3]));
  FrameUnit unit = ReadUnitID(frame);
  msg.UnitNr = unit.UnitNr;
  msg.UnitText = std::move(unit.UnitText);
  if (IsDesktop()) {
    lastUnitText_ = msg.UnitText;
  }

  tables_.EncrByUnit[msg.UnitNr] = msg.EncrMarker;
  tables_.FrameIDByUnit[msg.UnitNr] = msg.FrameID;

  if (!types_.IsAccepted(msg.FrameType)) {
    CountFrameRefused(FrameRefusal::Type);
    Reject(route, rx,
           fmt::format("Receive msg, containing INVALID FrameType (0x{:02X}). Msg from {} ({} b.): "
                       "0x{}",
                       msg.FrameType, rx.PeerAddress, rx.Length, rx.HexText),
           frame);
    return;
  }
  if (msg.EncrMarker >= 2) {
    CountFrameRefused(FrameRefusal::Decryption);
    Reject(route, rx,
           fmt::format("Receive msg, containing INVALID EncrMarker. Msg from {} ({} b.): 0x{}",
                       rx.PeerAddress, rx.Length, rx.HexText),
           frame);
    return;
  }
  if (rx.Length != types_.SizeByType(msg.FrameType) || !payloadComplete) {
    CountFrameRefused(payloadComplete ? FrameRefusal::Size : FrameRefusal::Decryption);
    Reject(route, rx,
           fmt::format("Receive INVALID Size STRING from {} ({} b.): 0x{}", rx.PeerAddress,
                       rx.Length, rx.HexText),
           frame);
    return;
  }

  log_.LogAllMsg(ReceiveLine(rx, !IsDesktop()));
  route->NoteValidFrame();
  TUnitStruct& u = tables_.UnitTable[msg.UnitNr];
  if (kind == TransportKind::Tcp) {
    u.TcpConn = route;
    u.UdpPeer.reset();
  } else {
    u.TcpConn.reset();
    u.UdpPeer = route;
  }

  rx.AccountBefore = u.Account.Str();
  if (msg.FrameType == static_cast<uint8_t>(DeviceFrameType::AlarmEvent)) {
    msg.Account = FrameReader(frame).Text(kAccountOffset, kAccountSize);
    u.Account = msg.Account;
  }

  station_.Send_CommRestore_ifNeed(msg.UnitNr);

  if (Dispatch(route, frame, msg, rx)) {
    UpdateUnitRecord(msg, rx);
  }
}

}  // namespace talvero
