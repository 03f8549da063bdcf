#include "dc09/answers.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "dc09/crc16.hpp"

namespace talvero::dc09 {
namespace {

// seq [Rrcvr] [Lpref] #acct, as they came. Put together by format and
// append: g++ 12 at -O3 takes "literal" + std::string for an overlapping
// copy (-Werror=restrict, GCC bug 105329).
std::string EchoedFields(const Header& to) {
  std::string fields = to.sequence;
  if (to.receiver) {
    fields.append(1, 'R').append(*to.receiver);
  }
  if (to.line) {
    fields.append(1, 'L').append(*to.line);
  }
  return fields.append(1, '#').append(to.account);
}

}  // namespace

std::string Framed(std::string_view content) {
  return fmt::format(FMT_COMPILE("\n{:04X}{:04X}{}\r"), Crc16Arc(content), content.size(), content);
}

std::string AckAnswer(const Header& to, const Key* key, TDateTime utcNow) {
  if (!key) {
    return Framed(fmt::format(FMT_COMPILE("\"ACK\"{}[]"), EchoedFields(to)));
  }
  const std::string inside = std::string("]").append(TimestampText(utcNow));
  const std::string sealed = EncryptToHex(*key, PadFor(inside).append(inside));
  return Framed(fmt::format(FMT_COMPILE("\"*ACK\"{}[{}"), EchoedFields(to), sealed));
}

std::string NakAnswer(TDateTime utcNow) {
  return Framed(fmt::format("\"NAK\"0000R0L0A0[]{}", TimestampText(utcNow)));
}

std::string DuhAnswer(const Header* to) {
  return Framed(to ? fmt::format("\"DUH\"{}[]", EchoedFields(*to))
                   : std::string("\"DUH\"0000R0L0A0[]"));
}

}  // namespace talvero::dc09
