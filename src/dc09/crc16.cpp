#include "dc09/crc16.hpp"

#include <array>

namespace talvero::dc09 {
namespace {

// Tables for four bytes at a time ("slicing"): kTables[0] is the CRC of each
// byte value, kTables[k] that of the byte followed by k zero bytes. A message
// costs one look-up a byte and no shifts.
using Table = std::array<uint16_t, 256>;

constexpr std::array<Table, 4> MakeTables() {
  std::array<Table, 4> tables{};
  for (unsigned value = 0; value < 256; ++value) {
    auto crc = static_cast<uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<uint16_t>(crc >> 1);
    }
    tables[0][value] = crc;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (unsigned value = 0; value < 256; ++value) {
      const uint16_t before = tables[k - 1][value];
      tables[k][value] = static_cast<uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
    }
  }
  return tables;
}

constexpr std::array<Table, 4> kTables = MakeTables();

}  // namespace

uint16_t Crc16Arc(std::string_view bytes) {
  uint16_t crc = 0;
  size_t i = 0;
  const auto byte = [&bytes](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  for (; i + 4 <= bytes.size(); i += 4) {
    const auto low = static_cast<uint8_t>((crc & 0xFF) ^ byte(i));
    const auto high = static_cast<uint8_t>((crc >> 8) ^ byte(i + 1));
    crc = static_cast<uint16_t>(kTables[3][low] ^ kTables[2][high] ^ kTables[1][byte(i + 2)] ^
                                kTables[0][byte(i + 3)]);
  }
  for (; i < bytes.size(); ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ kTables[0][(crc ^ byte(i)) & 0xFF]);
  }
  return crc;
}

}  // namespace talvero::dc09
