#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvero::dc09 {

// An AES key of 16, 24 or 32 bytes.
struct Key {
  std::string bytes;
};

// A key as installers write it: 32, 48 or 64 hexadecimal digits are the key's
// bytes in hexadecimal; 16, 24 or 32 other characters are the key's bytes as
// they stand. 32 characters that are all hexadecimal digits count as
// hexadecimal; a text key of that kind is written in double quotes, which
// always mean text. Nothing for any other length.
std::optional<Key> KeyOfText(std::string_view text);

// AES-CBC with an all-zero IV, without padding of its own, through OpenSSL's
// EVP interface. Decrypt takes the ciphertext as hexadecimal digits in either
// case; nothing when they are not hexadecimal or not a whole number of
// 16-byte blocks.
std::optional<std::string> Decrypt(const Key& key, std::string_view hexText);
// plain must be a whole number of 16-byte blocks; upper-case hexadecimal out.
std::string EncryptToHex(const Key& key, std::string_view plain);

// The decrypted text without its pad: from the first '|' or ']' on. Nothing
// when there is none within the first 17 bytes (a pad is at most a block),
// when a pad byte is '[', or when a byte after the pad is not printable ASCII
// (as a wrong key leaves it).
std::optional<std::string> WithoutPad(std::string_view decrypted);

// A pad that makes text a whole number of blocks (1 to 16 bytes), of random
// letters and digits, so never '|', '[' or ']'.
std::string PadFor(std::string_view text);

}  // namespace talvero::dc09
