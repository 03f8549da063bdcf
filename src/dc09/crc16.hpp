#pragma once

#include <cstdint>
#include <string_view>

namespace talvero::dc09 {

// CRC-16/ARC: reflected polynomial 0xA001, start 0, no final xor. Standard
// panels send it over the bytes from the message's first '"' to its CR.
uint16_t Crc16Arc(std::string_view bytes);

}  // namespace talvero::dc09
