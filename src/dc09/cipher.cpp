#include "dc09/cipher.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "dc09/message.hpp"

namespace talvero::dc09 {
namespace {

constexpr size_t kBlock = 16;

// Fetched once for the process: an init with EVP_aes_*_cbc() looks the
// algorithm up by its name again each time, a good part of a message's cost.
const EVP_CIPHER* Fetched(const char* name) {
  const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  if (cipher == nullptr) {
    throw std::runtime_error(std::string(name) + " not available");
  }
  return cipher;
}

const EVP_CIPHER* CipherFor(const Key& key) {
  switch (key.bytes.size()) {
    case 16: {
      static const EVP_CIPHER* const aes128 = Fetched("AES-128-CBC");
      return aes128;
    }
    case 24: {
      static const EVP_CIPHER* const aes192 = Fetched("AES-192-CBC");
      return aes192;
    }
    case 32: {
      static const EVP_CIPHER* const aes256 = Fetched("AES-256-CBC");
      return aes256;
    }
    default:
      throw std::invalid_argument("an AES key has 16, 24 or 32 bytes");
  }
}

using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The context of the last key used in one direction, on this thread: a
// panel's messages and answers reuse it with a fresh IV, which spares a new
// context, the key's expansion and the parameter look-ups each time.
struct LastContext {
  std::string key;
  ContextPtr ctx{nullptr, &EVP_CIPHER_CTX_free};
};

EVP_CIPHER_CTX* ContextFor(const Key& key, bool encrypt) {
  thread_local LastContext last[2];
  LastContext& slot = last[encrypt ? 1 : 0];
  const unsigned char iv[kBlock] = {};
  if (slot.ctx && slot.key == key.bytes) {
    if (EVP_CipherInit_ex(slot.ctx.get(), nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) != 1) {
      throw std::runtime_error("AES not available");
    }
    return slot.ctx.get();
  }
  slot.key.clear();
  slot.ctx.reset(EVP_CIPHER_CTX_new());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.bytes.data());
  if (!slot.ctx ||
      EVP_CipherInit_ex(slot.ctx.get(), CipherFor(key), nullptr, keyBytes, iv, encrypt ? 1 : 0) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(slot.ctx.get(), 0) != 1) {
    slot.ctx.reset();
    throw std::runtime_error("AES not available");
  }
  slot.key = key.bytes;
  return slot.ctx.get();
}

std::string Crypt(const Key& key, std::string_view in, bool encrypt) {
  EVP_CIPHER_CTX* ctx = ContextFor(key, encrypt);
  std::string out(in.size() + kBlock, '\0');
  int written = 0;
  int last = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx, outBytes, &written, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, outBytes + written, &last) != 1) {
    throw std::runtime_error("AES failed");
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

// Each character's value as a hexadecimal digit, upper or lower case; -1 for
// a character that is none.
constexpr std::array<int8_t, 256> MakeNibbles() {
  std::array<int8_t, 256> nibbles{};
  nibbles.fill(-1);
  for (int i = 0; i < 10; ++i) {
    nibbles['0' + i] = static_cast<int8_t>(i);
  }
  for (int i = 0; i < 6; ++i) {
    nibbles['A' + i] = nibbles['a' + i] = static_cast<int8_t>(10 + i);
  }
  return nibbles;
}

constexpr std::array<int8_t, 256> kNibbles = MakeNibbles();

// The bytes an even count of hexadecimal digits stand for; nothing when a
// character is no digit.
std::optional<std::string> BytesOfHex(std::string_view hex) {
  std::string bytes(hex.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int high = kNibbles[static_cast<uint8_t>(hex[2 * i])];
    const int low = kNibbles[static_cast<uint8_t>(hex[2 * i + 1])];
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes[i] = static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// Random bytes drawn from OpenSSL's generator a few kilobytes at a time: a
// call for each pad's few bytes cost more than the message's encryption.
void RandomBytes(unsigned char* out, size_t size) {
  static constexpr size_t kPool = 4096;
  thread_local std::array<unsigned char, kPool> pool;
  thread_local size_t used = kPool;
  if (kPool - used < size) {
    if (RAND_bytes(pool.data(), static_cast<int>(kPool)) != 1) {
      throw std::runtime_error("no random bytes for the pad");
    }
    used = 0;
  }
  std::memcpy(out, pool.data() + used, size);
  // Bytes handed out are not kept.
  OPENSSL_cleanse(pool.data() + used, size);
  used += size;
}

}  // namespace

std::optional<Key> KeyOfText(std::string_view text) {
  const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
  if (quoted) {
    text = text.substr(1, text.size() - 2);
  }
  const size_t n = text.size();
  if (!quoted && (n == 32 || n == 48 || n == 64) && IsHexText(text)) {
    return Key{*BytesOfHex(text)};
  }
  if (n == 16 || n == 24 || n == 32) {
    return Key{std::string(text)};
  }
  return std::nullopt;
}

std::optional<std::string> Decrypt(const Key& key, std::string_view hexText) {
  if (hexText.empty() || hexText.size() % (2 * kBlock) != 0) {
    return std::nullopt;
  }
  const std::optional<std::string> sealed = BytesOfHex(hexText);
  if (!sealed) {
    return std::nullopt;
  }
  return Crypt(key, *sealed, false);
}

std::string EncryptToHex(const Key& key, std::string_view plain) {
  if (plain.size() % kBlock != 0) {
    throw std::invalid_argument("AES-CBC without padding takes whole blocks");
  }
  const std::string sealed = Crypt(key, plain, true);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(sealed.size() * 2);
  for (const char c : sealed) {
    hex.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
    hex.push_back(kDigits[static_cast<uint8_t>(c) & 0x0F]);
  }
  return hex;
}

std::optional<std::string> WithoutPad(std::string_view decrypted) {
  const size_t end = decrypted.find_first_of("|[]");
  if (end == std::string_view::npos || end > kBlock || decrypted[end] == '[') {
    return std::nullopt;
  }
  const std::string_view rest = decrypted.substr(end);
  for (const char c : rest) {
    if (c < 0x20 || c > 0x7E) {
      return std::nullopt;
    }
  }
  return std::string(rest);
}

std::string PadFor(std::string_view text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const size_t size = kBlock - text.size() % kBlock;
  unsigned char random[kBlock];
  RandomBytes(random, size);
  std::string pad(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    pad[i] = kAlphabet[random[i] % (sizeof kAlphabet - 1)];
  }
  return pad;
}

}  // namespace talvero::dc09
