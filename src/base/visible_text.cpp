/*
 * Turns a unit's raw bytes into text that people or the monitoring software can read. Printable
 * ASCII passes through, while other bytes become hex escapes for logs and pages, or '?' in station
 * fields. Two checks tell whether bytes are all printable, or whether a station field would pass
 * unchanged.
 */
#include "base/visible_text.hpp"

#include <algorithm>

namespace talvero {
namespace {

// With a signed char, a byte from 0x80 up is negative and fails the first test, just as it fails
// the second when unsigned.
bool IsPrintable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

bool FitsStationLine(char c) {
  return IsPrintable(c) && c != '@';
}

}  // namespace

bool IsPrintableAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), IsPrintable);
}

void AppendVisibleText(std::string& text, std::string_view bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    if (IsPrintable(c) && c != '\\') {
      text.push_back(c);
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    text += "\\x";
    // The high nibble picks the first digit: 0x1B gives kDigits[1] and kDigits[11], so "\x1B".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
}

std::string VisibleText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  AppendVisibleText(text, bytes);
  return text;
}

std::string StationFieldText(std::string_view bytes) {
  std::string text(bytes);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return !FitsStationLine(c); }, '?');
  return text;
}

bool FitsStationLine(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return FitsStationLine(c); });
}

}  // namespace talvero
