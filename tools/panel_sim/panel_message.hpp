#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "dc09/cipher.hpp"

namespace talvero {

// One standard panel's messages as it sends them, and the checks of the
// receiver's answers. Pure: no socket, no clock.
struct PanelSpec {
  std::string id = "SIA-DCS";  // SIA-DCS, ADM-CID or NULL
  std::string account = "1234";
  std::optional<std::string> receiver;  // the R field; none: left out
  std::optional<std::string> line;      // the L field; none: left out
  std::optional<dc09::Key> key;         // set: encrypted ("*" before the ID)
  bool timestamp = true;                // always sent when encrypted
  int64_t offsetSeconds = 0;            // added to the panel's time: provokes NAK
};

// The event data after "#acct|" of one message: SIA-DCS "Nri1/BA003",
// ADM-CID "1130 01 003"; ignored for NULL.
std::string PanelMessage(const PanelSpec& spec, uint16_t sequence, std::string_view events,
                         TDateTime utcNow);

// The default events of an ID, zone set: "Nri1/BA" zone, "1130 01 " zone.
std::string PanelEvents(std::string_view id, int zone);

enum class PanelAnswerKind { Ack, Nak, Duh, Bad };

struct PanelAnswer {
  PanelAnswerKind kind = PanelAnswerKind::Bad;
  std::string id;                         // as it came: "ACK", "*ACK", "NAK", "DUH"
  std::string problem;                    // why it is Bad, or what does not match the message
  std::optional<TDateTime> receiverTime;  // a NAK's, or a *ACK's decrypted
};

// Reads an answer (LF ... CR) to the message sent with spec and sequence: an
// ACK must echo the sequence, the R and L fields and the account, and be an
// encrypted *ACK whose time decrypts when the message was encrypted; a NAK
// carries the receiver's time.
PanelAnswer CheckPanelAnswer(std::string_view answer, const PanelSpec& spec, uint16_t sequence);

std::string_view PanelAnswerName(PanelAnswerKind kind);

}  // namespace talvero
