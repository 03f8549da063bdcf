/*
 * Builds the bytes a panel sends and reads a receiver's answer against them, without I/O.
 * PanelMessage assembles the quoted ID, sequence, R, L and account header, the "#acct|events" data
 * and an optional timestamp. It then either frames them in clear or pads and encrypts everything
 * after the '[' as hex. CheckPanelAnswer strips the LF and CR, checks the frame, and sorts NAK and
 * DUH by their leading ID. Anything else must be an ACK echoing the message's sequence, account, R
 * and L; when the message was encrypted it must be an *ACK that decrypts to the receiver's time. A
 * failing answer comes back as Bad with the reason in problem.
 */
#include "panel_sim/panel_message.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "dc09/answers.hpp"
#include "dc09/message.hpp"

namespace talvero {
namespace {

constexpr int64_t kMsPerSecond = 1000;

// Compares equal-length text ignoring case, so an account echoed as "abc" matches "ABC".
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

PanelAnswer Bad(std::string id, std::string problem) {
  return PanelAnswer{PanelAnswerKind::Bad, std::move(id), std::move(problem), std::nullopt};
}

}  // namespace

std::string PanelMessage(const PanelSpec& spec, uint16_t sequence, std::string_view events,
                         TDateTime utcNow) {
  // Only the last four digits of the sequence are sent: 10'007 gives "0007" and 42 gives "0042".
  std::string head =
      fmt::format(FMT_COMPILE("\"{}{}\"{:04d}"), spec.key ? "*" : "", spec.id, sequence % 10000);
  if (spec.receiver) {
    head += "R" + *spec.receiver;
  }
  if (spec.line) {
    head += "L" + *spec.line;
  }
  head += "#" + spec.account + "[";
  // A NULL message carries no data, whatever the events are.
  const std::string data =
      spec.id == "NULL" ? std::string() : fmt::format(FMT_COMPILE("#{}|{}"), spec.account, events);
  // Example: an offset of -60 s subtracts 60'000 ms from the panel's time.
  const TDateTime sent{utcNow.ms + spec.offsetSeconds * kMsPerSecond};
  // An encrypted message always carries its timestamp, even when timestamp is false.
  const std::string time = spec.timestamp || spec.key ? dc09::TimestampText(sent) : "";
  if (!spec.key) {
    return dc09::Framed(head + data + "]" + time);
  }
  // Encrypted, the data begins at its '|' (none for a NULL).
  const std::string inside = (data.empty() ? "" : "|" + data) + "]" + time;
  // The head ends at '[', and the closing ']' and the time travel inside the ciphertext, after the
  // pad.
  return dc09::Framed(head + dc09::EncryptToHex(*spec.key, dc09::PadFor(inside) + inside));
}

std::string PanelEvents(std::string_view id, int zone) {
  // Zone 3 gives "003" in both forms. ADM-CID keeps zone modulo 1000, while SIA-DCS keeps up to
  // four digits, so zone 1234 gives "Nri1/BA1234".
  return id == "ADM-CID" ? fmt::format(FMT_COMPILE("1130 01 {:03d}"), zone % 1000)
                         : fmt::format(FMT_COMPILE("Nri1/BA{:03d}"), zone % 10000);
}

PanelAnswer CheckPanelAnswer(std::string_view answer, const PanelSpec& spec, uint16_t sequence) {
  // Anything shorter than two bytes, or missing either framing byte, such as a message without its
  // CR, is rejected before the frame check.
  if (answer.size() < 2 || answer.front() != '\n' || answer.back() != '\r') {
    return Bad("", "not one message between LF and CR");
  }
  const dc09::CheckedFrame frame = dc09::CheckFrame(answer.substr(1, answer.size() - 2));
  if (frame.fault != dc09::FrameFault::None) {
    return Bad("", "a wrong CRC, length or form");
  }
  std::string why;
  // A NAK names no account ("A0" in its place): only its time is read.
  if (frame.content.starts_with("\"NAK\"")) {
    // A NAK without '[' has no body to read, so it ends as Bad below.
    const size_t bracket = frame.content.find('[');
    const std::optional<dc09::Body> body =
        bracket == std::string_view::npos ? std::nullopt
                                          : dc09::ReadBody(frame.content.substr(bracket + 1), why);
    if (!body || !body->timestamp) {
      return Bad("NAK", "a NAK without the receiver's time");
    }
    return PanelAnswer{PanelAnswerKind::Nak, "NAK", "", body->timestamp};
  }
  // A DUH to a message whose header could not be read names no account either.
  if (frame.content.starts_with("\"DUH\"")) {
    return PanelAnswer{PanelAnswerKind::Duh, "DUH", "", std::nullopt};
  }
  const std::optional<dc09::Header> header = dc09::ReadHeader(frame.content, why);
  if (!header) {
    return Bad("", why);
  }
  const std::string id = (header->encrypted ? "*" : "") + header->id;
  if (header->id != "ACK") {
    return Bad(id, "an answer that is neither ACK, NAK nor DUH");
  }
  const std::string seq = fmt::format(FMT_COMPILE("{:04d}"), sequence % 10000);
  // The sequence is compared as the same four-digit text PanelMessage wrote. R and L must both be
  // absent or both equal to what was sent.
  if (header->sequence != seq || !SameText(header->account, spec.account) ||
      header->receiver != spec.receiver || header->line != spec.line) {
    return Bad(
        id, fmt::format("an ACK of {} #{} R{} L{} to message {} #{} R{} L{}", header->sequence,
                        header->account, header->receiver.value_or("-"), header->line.value_or("-"),
                        seq, spec.account, spec.receiver.value_or("-"), spec.line.value_or("-")));
  }
  if (!spec.key) {
    // A plain message accepts only a plain ACK, which carries no receiver time.
    return header->encrypted ? Bad(id, "an encrypted ACK to a plain message")
                             : PanelAnswer{PanelAnswerKind::Ack, id, "", std::nullopt};
  }
  if (!header->encrypted) {
    return Bad(id, "a plain ACK to an encrypted message");
  }
  const std::optional<std::string> opened = dc09::Decrypt(*spec.key, header->afterBracket);
  // Each step yields an empty optional when the one before failed, so any failure in decrypting,
  // unpadding or reading the body ends in the single Bad below.
  const std::optional<std::string> text = opened ? dc09::WithoutPad(*opened) : std::nullopt;
  const std::optional<dc09::Body> body = text ? dc09::ReadBody(*text, why) : std::nullopt;
  if (!body || !body->timestamp) {
    return Bad(id, "an *ACK that does not decrypt to the receiver's time");
  }
  return PanelAnswer{PanelAnswerKind::Ack, id, "", body->timestamp};
}

std::string_view PanelAnswerName(PanelAnswerKind kind) {
  switch (kind) {
    case PanelAnswerKind::Ack:
      return "ACK";
    case PanelAnswerKind::Nak:
      return "NAK";
    case PanelAnswerKind::Duh:
      return "DUH";
    case PanelAnswerKind::Bad:
      // Bad falls through to the generic name below.
      break;
  }
  return "bad answer";
}

}  // namespace talvero
