#include "hosts/monitor/line_kind.hpp"

namespace talvero {
namespace {

bool Has(std::string_view line, std::string_view part) {
  return line.find(part) != std::string_view::npos;
}

// The message after the time stamp "yyyy.mm.dd hh:nn:ss - ".
std::string_view MessageOf(std::string_view line) {
  constexpr std::string_view kStampEnd = " - ";
  constexpr size_t kStampSize = 19;
  if (line.size() >= kStampSize + kStampEnd.size() &&
      line.substr(kStampSize, kStampEnd.size()) == kStampEnd) {
    return line.substr(kStampSize + kStampEnd.size());
  }
  return line;
}

bool StartsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// A DC-09 message line: "[DC-09 ID] [Account A] ... [data] ..."; the id may
// carry "*" for an encrypted message.
LineKind Dc09KindOf(std::string_view message) {
  std::string_view id = message.substr(7);
  id = id.substr(0, id.find(']'));
  if (StartsWith(id, "*")) {
    id.remove_prefix(1);
  }
  if (id == "NULL") {
    return LineKind::Heartbeat;
  }
  // Contact ID data "#acct|QEEE GG ZZZ": qualifier 1 is a new event, 3 and 6
  // restores, as the station line has it.
  if (const size_t bar = message.find('|');
      Has(id, "CID") && bar != std::string_view::npos && bar + 1 < message.size()) {
    return message[bar + 1] == '1' ? LineKind::Alarm : LineKind::Restore;
  }
  return LineKind::Alarm;
}

constexpr std::string_view kCommTrouble = "] - CommTrouble";
constexpr std::string_view kCommRestore = "] - CommRestore";

}  // namespace

bool IsCommTroubleOrRestore(std::string_view line) {
  const std::string_view message = MessageOf(line);
  return Has(message, kCommTrouble) || Has(message, kCommRestore);
}

LineKind LineKindOf(std::string_view line) {
  const std::string_view message = MessageOf(line);
  if (Has(message, kCommTrouble)) {
    return LineKind::Trouble;
  }
  if (Has(message, kCommRestore)) {
    return LineKind::Restore;
  }
  if (StartsWith(message, "[Unit ")) {
    if (Has(message, "] [CID=E")) {
      return LineKind::Alarm;
    }
    if (Has(message, "] [CID=R")) {
      return LineKind::Restore;
    }
    if (Has(message, "] [Ping]") || Has(message, "] [Ping/imei/fwVer]")) {
      return LineKind::Heartbeat;
    }
  }
  if (StartsWith(message, "[DC-09 ")) {
    return Dc09KindOf(message);
  }
  // The receiver's own faults, and frames it had to refuse.
  if (StartsWith(message, "!!") || StartsWith(message, "ERR in ") ||
      StartsWith(message, "UNKN TR.PROTO") || Has(message, "INVALID")) {
    return LineKind::Fault;
  }
  return LineKind::Routine;
}

std::string_view LineKindName(LineKind kind) {
  switch (kind) {
    case LineKind::Alarm:
      return "alarm";
    case LineKind::Trouble:
      return "trouble";
    case LineKind::Restore:
      return "restore";
    case LineKind::Heartbeat:
      return "heartbeat";
    case LineKind::Fault:
      return "fault";
    case LineKind::Routine:
      return "routine";
  }
  return "routine";
}

}  // namespace talvero
