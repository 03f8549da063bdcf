#include "dc09/answers.hpp"

#include <fmt/format.h>

#include "dc09/crc16.hpp"

namespace talvero::dc09 {
namespace {

// seq [Rrcvr] [Lpref] #acct, as they came.
std::string EchoedFields(const Header& to) {
  std::string fields = to.sequence;
  if (to.receiver) {
    fields += 'R' + *to.receiver;
  }
  if (to.line) {
    fields += 'L' + *to.line;
  }
  return fields + '#' + to.account;
}

}  // namespace

std::string Framed(std::string_view content) {
  return fmt::format("\n{:04X}{:04X}{}\r", Crc16Arc(content), content.size(), content);
}

std::string AckAnswer(const Header& to, const Key* key, TDateTime utcNow) {
  if (!key) {
    return Framed("\"ACK\"" + EchoedFields(to) + "[]");
  }
  const std::string inside = "]" + TimestampText(utcNow);
  return Framed("\"*ACK\"" + EchoedFields(to) + "[" + EncryptToHex(*key, PadFor(inside) + inside));
}

std::string NakAnswer(TDateTime utcNow) {
  return Framed("\"NAK\"0000R0L0A0[]" + TimestampText(utcNow));
}

std::string DuhAnswer(const Header* to) {
  return Framed(to ? "\"DUH\"" + EchoedFields(*to) + "[]" : std::string("\"DUH\"0000R0L0A0[]"));
}

}  // namespace talvero::dc09
