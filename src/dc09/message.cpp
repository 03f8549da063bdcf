/*
 * Frames, reads and writes the text of DC-09 messages as pure functions over string views.
 * CheckFrame comes first: it checks the 4-digit hexadecimal CRC and length against the bytes after
 * them and hands back the content. ReadHeader then takes the ID, sequence, optional receiver and
 * line, and account up to the '['. ReadBody splits the rest into data, extended blocks and
 * timestamp, and SplitData cuts the data at its '|' marks. Every reader reports failure through an
 * empty optional or a fault value, and never by throwing.
 */
#include "dc09/message.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/decimal.hpp"
#include "dc09/crc16.hpp"

namespace talvero::dc09 {
namespace {

constexpr size_t kTimestampSize = 20;  // "_HH:MM:SS,MM-DD-YYYY"
constexpr size_t kMinAccount = 3;
constexpr size_t kMaxAccount = 16;
constexpr size_t kMaxReceiver = 6;

// Takes exactly four hexadecimal digits in either case, so "00A1" and "00a1" both give 161; any
// other size gives nothing.
std::optional<unsigned> HexNumber(std::string_view text) {
  if (text.size() != 4 || !IsHexText(text)) {
    return std::nullopt;
  }
  unsigned number = 0;
  for (const char c : text) {
    number = number * 16 +
             static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                       ? c - '0'
                                       : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
  }
  return number;
}

bool IsHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool IsDigits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The hexadecimal digits at the front of text, at most limit of them.
std::string_view HexRun(std::string_view text, size_t limit) {
  size_t n = 0;
  while (n < text.size() && n <= limit && IsHexDigit(text[n])) {
    ++n;
  }
  return text.substr(0, n);
}

// Callers pass only digits checked by IsDigits; no overflow check is made, and a run of at most
// four digits stays far inside int.
int Number(std::string_view digits) {
  int n = 0;
  for (const char c : digits) {
    n = n * 10 + (c - '0');
  }
  return n;
}

// Every separator position is checked before any digit is read, so text of 20 characters with a
// misplaced ':' fails without parsing. Which numbers make a valid date is left to EncodeDateTime.
std::optional<TDateTime> ReadTimestamp(std::string_view text) {
  // _HH:MM:SS,MM-DD-YYYY
  if (text.size() != kTimestampSize || text[0] != '_' || text[3] != ':' || text[6] != ':' ||
      text[9] != ',' || text[12] != '-' || text[15] != '-') {
    return std::nullopt;
  }
  const auto part = [&](size_t at, size_t size) -> std::optional<int> {
    const std::string_view digits = text.substr(at, size);
    return IsDigits(digits) ? std::optional<int>(Number(digits)) : std::nullopt;
  };
  const auto hour = part(1, 2), minute = part(4, 2), second = part(7, 2), month = part(10, 2),
             day = part(13, 2), year = part(16, 4);
  if (!hour || !minute || !second || !month || !day || !year) {
    return std::nullopt;
  }
  return EncodeDateTime({*year, *month, *day, *hour, *minute, *second, 0});
}

}  // namespace

bool IsHexText(std::string_view text) {
  for (const char c : text) {
    if (!IsHexDigit(c)) {
      return false;
    }
  }
  return true;
}

CheckedFrame CheckFrame(std::string_view message) {
  constexpr size_t kHead = 8;
  // Eight bytes hold the CRC and length; a shorter message cannot even be framed.
  if (message.size() < kHead) {
    return {FrameFault::Form, {}};
  }
  const std::optional<unsigned> crc = HexNumber(message.substr(0, 4));
  const std::optional<unsigned> length = HexNumber(message.substr(4, 4));
  if (!crc || !length) {
    return {FrameFault::Form, {}};
  }
  const std::string_view content = message.substr(kHead);
  // The length counts the bytes after the first eight and is written in hexadecimal: "0010"
  // demands 16 bytes of content.
  if (*length != content.size()) {
    return {FrameFault::Length, {}};
  }
  if (*crc != Crc16Arc(content)) {
    return {FrameFault::Crc, {}};
  }
  return {FrameFault::None, content};
}

std::optional<Header> ReadHeader(std::string_view content, std::string& why) {
  Header header;
  if (content.empty() || content[0] != '"') {
    why = "no '\"' before the ID";
    return std::nullopt;
  }
  const size_t close = content.find('"', 1);
  if (close == std::string_view::npos) {
    why = "no '\"' after the ID";
    return std::nullopt;
  }
  std::string_view id = content.substr(1, close - 1);
  // An empty ID "" is taken, and a lone '*' gives an encrypted message with an empty ID.
  if (!id.empty() && id[0] == '*') {
    header.encrypted = true;
    id.remove_prefix(1);
  }
  header.id = std::string(id);
  std::string_view rest = content.substr(close + 1);
  if (rest.size() < 4 || !IsDigits(rest.substr(0, 4))) {
    why = "no sequence number of four digits";
    return std::nullopt;
  }
  header.sequence = std::string(rest.substr(0, 4));
  rest.remove_prefix(4);
  // Receiver and line are optional: real panels leave either out.
  for (const char field : {'R', 'L'}) {
    if (!rest.empty() && rest[0] == field) {
      const std::string_view digits = HexRun(rest.substr(1), kMaxReceiver);
      if (digits.empty() || digits.size() > kMaxReceiver) {
        why = fmt::format("no {} of 1 to {} hexadecimal digits after '{}'",
                          field == 'R' ? "receiver" : "line", kMaxReceiver, field);
        return std::nullopt;
      }
      (field == 'R' ? header.receiver : header.line) = std::string(digits);
      rest.remove_prefix(1 + digits.size());
    }
  }
  if (rest.empty() || rest[0] != '#') {
    why = "no '#' before the account";
    return std::nullopt;
  }
  // HexRun may return kMaxAccount + 1 characters, which the size test then refuses rather than
  // truncating.
  const std::string_view account = HexRun(rest.substr(1), kMaxAccount);
  if (account.size() < kMinAccount || account.size() > kMaxAccount) {
    why = fmt::format("no account of {} to {} hexadecimal characters", kMinAccount, kMaxAccount);
    return std::nullopt;
  }
  header.account = std::string(account);
  rest.remove_prefix(1 + account.size());
  if (rest.empty() || rest[0] != '[') {
    why = "no '[' after the account";
    return std::nullopt;
  }
  header.afterBracket = std::string(rest.substr(1));
  return header;
}

std::optional<Body> ReadBody(std::string_view afterBracket, std::string& why) {
  Body body;
  // Searching for either bracket refuses a '[' inside the data, which would otherwise be swallowed
  // into it.
  const size_t close = afterBracket.find_first_of("[]");
  if (close == std::string_view::npos || afterBracket[close] != ']') {
    why = "no ']' after the data";
    return std::nullopt;
  }
  body.data = std::string(afterBracket.substr(0, close));
  std::string_view rest = afterBracket.substr(close + 1);
  while (!rest.empty() && rest[0] == '[') {
    const size_t end = rest.find_first_of("[]", 1);
    if (end == std::string_view::npos || rest[end] != ']') {
      why = "an extended data block without its ']'";
      return std::nullopt;
    }
    body.extended.emplace_back(rest.substr(1, end - 1));
    rest.remove_prefix(end + 1);
  }
  // Anything left after the blocks must be exactly one 20-character timestamp; a trailing byte
  // after it fails ReadTimestamp's size test.
  if (!rest.empty()) {
    body.timestamp = ReadTimestamp(rest);
    if (!body.timestamp) {
      why = "no timestamp _HH:MM:SS,MM-DD-YYYY after the data";
      return std::nullopt;
    }
  }
  return body;
}

std::string TimestampText(TDateTime moment) {
  // Made by hand: it is written into every answer and log line, and a format
  // call cost as much as the rest of the answer.
  DateTimeParts p = DecodeDateTime(moment);
  // A year of 10234 becomes 9999, so PutDigits never needs a fifth digit.
  p.year = std::clamp(p.year, 0, 9999);  // the form has four digits for it
  std::string text = "_hh:mm:ss,MM-DD-YYYY";
  PutDigits(&text[1], p.hour, 2);
  PutDigits(&text[4], p.minute, 2);
  PutDigits(&text[7], p.second, 2);
  PutDigits(&text[10], p.month, 2);
  PutDigits(&text[13], p.day, 2);
  PutDigits(&text[16], p.year, 4);
  return text;
}

DataParts SplitData(std::string_view data) {
  DataParts parts;
  // The encrypted form sets the data apart from its pad with a '|'.
  if (!data.empty() && data[0] == '|') {
    data.remove_prefix(1);
  }
  // "#1234|E130|x" gives account "1234", events "E130" and more ["x"]. "#1234" with no '|' gives
  // account "1234" and empty events.
  if (!data.empty() && data[0] == '#') {
    const size_t bar = data.find('|');
    parts.account =
        std::string(data.substr(1, bar == std::string_view::npos ? data.npos : bar - 1));
    data = bar == std::string_view::npos ? std::string_view() : data.substr(bar + 1);
  }
  size_t bar = data.find('|');
  parts.events = std::string(data.substr(0, bar));
  // Each further '|' adds one part, empty ones included: "E1||" gives more ["", ""].
  while (bar != std::string_view::npos) {
    data.remove_prefix(bar + 1);
    bar = data.find('|');
    parts.more.emplace_back(data.substr(0, bar));
  }
  return parts;
}

}  // namespace talvero::dc09
