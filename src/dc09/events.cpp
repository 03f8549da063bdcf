/*
 * Parses the event part of alarm messages in two formats into structured events and renders them
 * for an operator. ReadCidEvents splits the text at '/' and checks each piece against a fixed
 * 11-character Contact ID layout. ReadSiaEvents walks the SIA fields from left to right and
 * carries the latest area and user modifiers onto each event that follows. EventsText picks the
 * parser by the message id. When parsing fails, or the id is neither format, it returns the events
 * unchanged.
 */
#include "dc09/events.hpp"

#include <fmt/format.h>

#include <cctype>

namespace talvero::dc09 {
namespace {

constexpr size_t kCidEventSize = 11;  // "QEEE GG ZZZ"
constexpr size_t kSiaZoneDigits = 4;

bool IsUpper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// SplitAt always yields at least one part. An empty text gives one empty part, and "a/" gives "a"
// and an empty part, which the callers then reject or skip.
std::vector<std::string_view> SplitAt(std::string_view text, char mark) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(mark, from);
    // When at is npos, at - from wraps, but substr clamps the count, so the last part runs to the
    // end of the text.
    parts.push_back(text.substr(from, at - from));
    if (at == std::string_view::npos) {
      return parts;
    }
    from = at + 1;
  }
}

std::optional<CidEvent> ReadCidEvent(std::string_view text) {
  // Positions 4 and 7 must be the blanks. The code, group and zone must be hexadecimal digits, in
  // either case.
  if (text.size() != kCidEventSize || text[4] != ' ' || text[7] != ' ' ||
      !IsHex(text.substr(1, 3)) || !IsHex(text.substr(5, 2)) || !IsHex(text.substr(8, 3))) {
    return std::nullopt;
  }
  // The units' rule: qualifier 1 is a new event, the others restores.
  char qualifier = 0;
  switch (text[0]) {
    case '1':
      qualifier = 'E';
      break;
    case '3':
    case '6':
      qualifier = 'R';
      break;
    default:
      return std::nullopt;
  }
  // For example, "1130 01 003" gives E130, group 01, zone 003; qualifiers 3 and 6 both give R.
  return CidEvent{qualifier + std::string(text.substr(1, 3)), std::string(text.substr(5, 2)),
                  std::string(text.substr(8, 3))};
}

}  // namespace

std::optional<std::vector<CidEvent>> ReadCidEvents(std::string_view events, std::string& why) {
  std::vector<CidEvent> read;
  for (const std::string_view text : SplitAt(events, '/')) {
    std::optional<CidEvent> event = ReadCidEvent(text);
    if (!event) {
      why =
          fmt::format("no Contact ID event \"QEEE GG ZZZ\" (qualifier 1, 3 or 6) in \"{}\"", text);
      return std::nullopt;
    }
    read.push_back(std::move(*event));
  }
  return read;
}

std::optional<std::vector<SiaEvent>> ReadSiaEvents(std::string_view events, std::string& why) {
  std::vector<SiaEvent> read;
  // An empty event part counts as no events and succeeds. A lone "N" fails below, because it holds
  // no event.
  if (events.empty()) {
    return read;
  }
  if (events[0] != 'N') {
    why = "SIA events do not begin with 'N'";
    return std::nullopt;
  }
  // area and user persist across '/' fields, so each event takes the last ri and id seen anywhere
  // before it.
  std::string area;
  std::string user;
  for (std::string_view field : SplitAt(events.substr(1), '/')) {
    while (!field.empty()) {
      if (field.size() >= 2 && IsLower(field[0]) && IsLower(field[1])) {
        // A modifier's value runs over digits and ':', '-' or '.'; the next character starts
        // another field in the same piece. So "ri1BA003" reads as the modifier ri1 followed by the
        // event BA003. Modifiers other than ri and id are consumed and dropped.
        size_t end = 2;
        while (end < field.size() && (IsDigit(field[end]) || field[end] == ':' ||
                                      field[end] == '-' || field[end] == '.')) {
          ++end;
        }
        const std::string_view name = field.substr(0, 2);
        if (name == "ri") {
          area = field.substr(2, end - 2);
        } else if (name == "id") {
          user = field.substr(2, end - 2);
        }
        field.remove_prefix(end);
      } else if (field.size() >= 2 && IsUpper(field[0]) && IsUpper(field[1])) {
        size_t end = 2;
        while (end < field.size() && IsDigit(field[end])) {
          ++end;
        }
        std::string_view zone = field.substr(2, end - 2);
        // Leading zeros beyond four digits are dropped, so "BA00003" fits as 0003 while "BA12345"
        // is refused. Shorter zones are padded on the left: "BA3" becomes 0003, and an event
        // without digits gets 0000.
        while (zone.size() > kSiaZoneDigits && zone[0] == '0') {
          zone.remove_prefix(1);
        }
        if (zone.size() > kSiaZoneDigits) {
          why = fmt::format("the zone of \"{}\" does not fit four digits", field.substr(0, end));
          return std::nullopt;
        }
        read.push_back({std::string(field.substr(0, 2)),
                        std::string(kSiaZoneDigits - zone.size(), '0') + std::string(zone), area,
                        user});
        field.remove_prefix(end);
      } else if (field[0] == '^') {
        // Text between carets is skipped whole and yields nothing. An unclosed caret fails the
        // whole read.
        const size_t close = field.find('^', 1);
        if (close == std::string_view::npos) {
          why = "a text without its closing '^'";
          return std::nullopt;
        }
        field.remove_prefix(close + 1);
      } else {
        why = fmt::format("no SIA field at \"{}\"", field);
        return std::nullopt;
      }
    }
  }
  // A field list made only of modifiers or texts is refused, even though each field parsed.
  if (read.empty()) {
    why = "no SIA event among the fields";
    return std::nullopt;
  }
  return read;
}

std::string EventsText(std::string_view id, std::string_view events) {
  std::string why;
  std::string text;
  const auto add = [&text](std::string_view part) {
    if (!text.empty()) {
      text += ", ";
    }
    text += part;
  };
  // The id is compared exactly, so any other id falls through to the raw events.
  if (id == "ADM-CID") {
    if (const auto read = ReadCidEvents(events, why)) {
      for (const CidEvent& event : *read) {
        add(fmt::format("{} group {} zone {}", event.eventCode, event.group, event.zone));
      }
      return text;
    }
  } else if (id == "SIA-DCS") {
    if (const auto read = ReadSiaEvents(events, why)) {
      for (const SiaEvent& event : *read) {
        std::string one = event.code + event.zone;
        if (!event.area.empty()) {
          one.append(" area ").append(event.area);
        }
        if (!event.user.empty()) {
          one.append(" user ").append(event.user);
        }
        add(one);
      }
      return text;
    }
  }
  // This line is also reached after a parse failure; the reason in why is discarded here.
  return std::string(events);
}

}  // namespace talvero::dc09
