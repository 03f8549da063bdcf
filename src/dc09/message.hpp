#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_time.hpp"

namespace talvero::dc09 {

// A message as read between its LF and CR:
//   crc(4 hex) len(4 hex) "ID" seq [Rrcvr] [Lpref] #acct [data] [x-data...] [_HH:MM:SS,MM-DD-YYYY]
// An ID with a leading '*' carries everything after the '[' encrypted.

enum class FrameFault {
  None,
  Form,    // no CRC and length of 4 hexadecimal digits each
  Length,  // the length is not that of the bytes after it
  Crc,     // the CRC is not that of the bytes after the length
};

struct CheckedFrame {
  FrameFault fault = FrameFault::None;
  std::string_view content;  // from the first '"' on, when there is no fault
};

// Checks length and CRC; a message that fails gets no answer at all.
CheckedFrame CheckFrame(std::string_view message);

struct Header {
  std::string id;  // without the '*'
  bool encrypted = false;
  std::string sequence;                 // four digits, echoed, never judged
  std::optional<std::string> receiver;  // hexadecimal digits after 'R', as sent
  std::optional<std::string> line;      // after 'L', as sent
  std::string account;                  // 3 to 16 hexadecimal characters, as sent
  std::string afterBracket;             // everything after the first '['
};

// Reads the header of a checked frame's content; nothing, with the reason in
// why, when it cannot be read.
std::optional<Header> ReadHeader(std::string_view content, std::string& why);

struct Body {
  std::string data;                    // between '[' and the first ']'
  std::vector<std::string> extended;   // each "[...]" block after it, brackets removed
  std::optional<TDateTime> timestamp;  // the sender's UTC time
};

// Reads what follows the '[': the data, its extended blocks and the
// timestamp. Nothing, with the reason in why, when anything else is there.
std::optional<Body> ReadBody(std::string_view afterBracket, std::string& why);

// "_HH:MM:SS,MM-DD-YYYY" of a moment (taken as UTC).
std::string TimestampText(TDateTime moment);

// The account and the parts of a data block "#acct|events|more": the account
// is optional, and so is every '|' part after the events.
struct DataParts {
  std::optional<std::string> account;
  std::string events;
  std::vector<std::string> more;
};
DataParts SplitData(std::string_view data);

bool IsHexText(std::string_view text);

}  // namespace talvero::dc09
