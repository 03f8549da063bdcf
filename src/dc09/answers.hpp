#pragma once

#include <string>
#include <string_view>

#include "base/date_time.hpp"
#include "dc09/cipher.hpp"
#include "dc09/message.hpp"

namespace talvero::dc09 {

// A message as it goes on the wire: LF, CRC and length (4 upper-case
// hexadecimal digits each), the content, CR.
std::string Framed(std::string_view content);

// "ACK" echoing the sequence, the R and L fields that came and the account,
// then "[]". With a key: "*ACK", and after the '[' the encrypted pad, ']'
// and the receiver's UTC time.
std::string AckAnswer(const Header& to, const Key* key, TDateTime utcNow);
// The timestamp lies outside the accepted window: the receiver's UTC time,
// so the panel can set its clock.
std::string NakAnswer(TDateTime utcNow);
// A whole message that cannot be processed; with its fields echoed when its
// header could be read.
std::string DuhAnswer(const Header* to);

}  // namespace talvero::dc09
