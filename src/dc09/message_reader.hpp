#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talvero::dc09 {

// Cuts a byte stream into messages: each begins with LF and ends with the
// first CR after it, and may arrive in pieces or several in one read. Bytes
// that cannot belong to a message are dropped and counted: bytes before an
// LF, a start whose end never came before the next LF, and whatever waits
// beyond kMaxWaiting without a whole message (so a sender can hold no more
// than that). Pure logic: no socket, no clock.
class MessageReader {
 public:
  static constexpr size_t kMaxWaiting = 16 * 1024;

  struct Item {
    // The bytes between LF and CR, CR and LF excluded; empty for dropped bytes.
    std::string message;
    size_t dropped = 0;  // bytes thrown away before this message, or alone
  };

  // Takes the bytes of one read; what would go beyond kMaxWaiting is dropped
  // from the oldest end and counted in the next item.
  void Feed(std::string_view bytes);
  // The next whole message or the dropped bytes, as far as they are known.
  std::optional<Item> Next();
  // Bytes waiting for the rest of a message.
  size_t Waiting() const { return buffer_.size() - start_; }

 private:
  void Compact();

  std::string buffer_;
  size_t start_ = 0;  // bytes before it are consumed
  size_t dropped_ = 0;
};

}  // namespace talvero::dc09
