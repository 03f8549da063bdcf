#pragma once

#include <string>
#include <string_view>

namespace talvero {

// What a unit's bytes may become where people read them or where the
// monitoring software reads lines. A unit's text fields (account, IMEI,
// firmware version) are bytes as received; the record keeps them so.

// True when every byte is printable ASCII (0x20 to 0x7E).
bool IsPrintableAscii(std::string_view bytes);

// For a log line or a page's view: printable ASCII as it is, every other byte
// and the backslash as "\xHH" (upper-case hexadecimal), so a control byte
// shows and can neither end a line nor start a terminal escape: a DC4 reads
// "\x14", a CR "\x0D".
std::string VisibleText(std::string_view bytes);
// Appends VisibleText(bytes) to text.
void AppendVisibleText(std::string& text, std::string_view bytes);

// For a station line: every byte outside printable ASCII, and the "@" that
// marks the heartbeat line alone, replaced by '?', so the field keeps its width.
std::string StationFieldText(std::string_view bytes);
// True when StationFieldText leaves the bytes as they are.
bool FitsStationLine(std::string_view bytes);

}  // namespace talvero
