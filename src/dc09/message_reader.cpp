#include "dc09/message_reader.hpp"

#include <algorithm>
#include <utility>

namespace talvero::dc09 {

void MessageReader::Feed(std::string_view bytes) {
  Compact();
  // What does not fit is dropped from the oldest end: a whole message that
  // follows a flood still finds its LF.
  if (bytes.size() >= kMaxWaiting) {
    dropped_ += buffer_.size() + bytes.size() - kMaxWaiting;
    buffer_.assign(bytes.substr(bytes.size() - kMaxWaiting));
    return;
  }
  if (buffer_.size() + bytes.size() > kMaxWaiting) {
    const size_t over = buffer_.size() + bytes.size() - kMaxWaiting;
    dropped_ += over;
    buffer_.erase(0, over);
  }
  buffer_.append(bytes);
}

void MessageReader::Compact() {
  buffer_.erase(0, start_);
  start_ = 0;
}

std::optional<MessageReader::Item> MessageReader::Next() {
  for (;;) {
    const std::string_view waiting = std::string_view(buffer_).substr(start_);
    const size_t lf = waiting.find('\n');
    if (lf == std::string_view::npos) {
      // No message can begin in these bytes.
      dropped_ += waiting.size();
      start_ = buffer_.size();
      break;
    }
    dropped_ += lf;
    start_ += lf;
    const std::string_view from = waiting.substr(lf);
    // A plain scan: find_first_of looks each byte up in its set with a call.
    const auto stop =
        std::find_if(from.begin() + 1, from.end(), [](char c) { return c == '\r' || c == '\n'; });
    const size_t end =
        stop == from.end() ? std::string_view::npos : static_cast<size_t>(stop - from.begin());
    if (end == std::string_view::npos) {
      break;  // the rest is still to come
    }
    if (from[end] == '\n') {
      // A start whose CR never came: the later LF begins the next message.
      dropped_ += end;
      start_ += end;
      continue;
    }
    Item item{std::string(from.substr(1, end - 1)), std::exchange(dropped_, 0)};
    start_ += end + 1;
    return item;
  }
  if (dropped_ > 0) {
    return Item{std::string(), std::exchange(dropped_, 0)};
  }
  return std::nullopt;
}

}  // namespace talvero::dc09
