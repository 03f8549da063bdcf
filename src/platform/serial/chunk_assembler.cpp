/*
 * Cuts the serial byte stream into chunks. Add places bytes in waiting_ and returns the chunks
 * that a line end or the size limit closed. QuietDue and TakeIfQuiet close the waiting bytes after
 * a pause in the input, timed from lastInput_. TakeAll empties waiting_ at once.
 */
#include "platform/serial/chunk_assembler.hpp"

#include <algorithm>

namespace talvero {

namespace {

// Only printable ASCII starts a line; chunks that start with a control byte end only by quiet or
// by the limit.
bool BeginsALine(char first) {
  return first >= 0x20 && first <= 0x7E;
}

}  // namespace

std::vector<std::string> ChunkAssembler::Add(std::string_view bytes, TimePoint now) {
  std::vector<std::string> full;
  if (bytes.empty()) {
    return full;
  }
  lastInput_ = now;
  while (!bytes.empty()) {
    // A lone answer byte of the monitoring software is a whole answer: handing it
    // on at once lets the next line follow as fast as the wire allows.
    if (waiting_.empty() && bytes.size() == 1 &&
        (bytes[0] == kAnswerAck || bytes[0] == kAnswerNak)) {
      full.emplace_back(bytes);
      break;
    }
    // The first waiting byte decides the kind, so later pieces of a chunk keep the kind it began
    // with.
    const bool line = BeginsALine(waiting_.empty() ? bytes[0] : waiting_[0]);
    // waiting_ never grows past kChunkLimit. For example, with 3000 bytes waiting and 200
    // arriving, 72 are taken and a chunk is closed; the loop then goes on with the remaining 128.
    size_t taken = std::min(kChunkLimit - waiting_.size(), bytes.size());
    bool ended = false;
    if (line) {
      if (const size_t end = bytes.substr(0, taken).find(kLineEnd); end != std::string_view::npos) {
        taken = end + 1;
        ended = true;
      }
    }
    waiting_.append(bytes.substr(0, taken));
    bytes.remove_prefix(taken);
    if (ended || waiting_.size() == kChunkLimit) {
      full.push_back(std::move(waiting_));
      waiting_.clear();
    }
  }
  return full;
}

std::optional<ChunkAssembler::TimePoint> ChunkAssembler::QuietDue() const {
  if (waiting_.empty()) {
    return std::nullopt;
  }
  // For example, 10 waiting bytes become a chunk 250 ms + 11 ms = 261 ms after the last input.
  const auto quiet = kQuietBase + kQuietPerByte * static_cast<int64_t>(waiting_.size());
  return lastInput_ + std::chrono::duration_cast<TimePoint::duration>(quiet);
}

std::optional<std::string> ChunkAssembler::TakeIfQuiet(TimePoint now) {
  const auto due = QuietDue();
  if (!due || now < *due) {
    return std::nullopt;
  }
  return TakeAll();
}

std::string ChunkAssembler::TakeAll() {
  std::string chunk = std::move(waiting_);
  waiting_.clear();
  return chunk;
}

}  // namespace talvero
