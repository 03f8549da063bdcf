#include "station/station_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/guard.hpp"
#include "base/safe_file.hpp"
#include "base/text_file.hpp"
#include "station/journal_records.hpp"

namespace talvero {
namespace {

constexpr std::string_view kProcName = "StationJournal";

[[noreturn]] void ThrowErrno(std::string_view what, const std::filesystem::path& path) {
  throw std::runtime_error(fmt::format("{} {}: {}", what, path.string(), FileErrorText(errno)));
}

void WriteFully(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      ThrowErrno("cannot write", path);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

std::string DamageText(const JournalDamage& content) {
  std::string text;
  if (content.damagedRecords > 0) {
    text = fmt::format("{} unreadable record(s) skipped", content.damagedRecords);
  }
  if (content.tornBytes > 0) {
    text += text.empty() ? "" : "; ";
    text += fmt::format("an unfinished last record of {} bytes dropped", content.tornBytes);
  }
  return text;
}

// Where a damaged journal is kept for a closer look, named with the time it
// was found: "Talvero_station.jnl.damaged-20261213-065300".
std::filesystem::path AsideName(const std::filesystem::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::filesystem::path aside = path;
  aside += std::string(".damaged-") + stamp;
  return aside;
}

// Records gathered into blocks before they are written.
class RecordWriter {
 public:
  RecordWriter(int fd, const std::filesystem::path& path) : fd_(fd), path_(path) {}
  void Add(std::string_view record) {
    buffer_ += record;
    added_ += record.size();
    if (buffer_.size() >= JournalRecordReader::kBlock) {
      Flush();
    }
  }
  void Flush() {
    WriteFully(fd_, buffer_, path_);
    buffer_.clear();
  }
  // The bytes added so far: where the next record begins.
  uint64_t Added() const { return added_; }

 private:
  int fd_;
  const std::filesystem::path& path_;
  std::string buffer_;
  uint64_t added_ = 0;
};

// The file at from, copied to a file created exclusively (never through a link).
void CopyAside(int from, const std::filesystem::path& aside) {
  const FileDescriptor file = OpenForWriting(aside, O_WRONLY | O_CREAT | O_EXCL);
  if (!file) {
    ThrowErrno("cannot create", aside);
  }
  std::string block(JournalRecordReader::kBlock, '\0');
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, block.data(), block.size(), at);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      ThrowErrno("cannot read the journal for", aside);
    }
    if (got == 0) {
      return;
    }
    WriteFully(file.Get(), std::string_view(block.data(), static_cast<size_t>(got)), aside);
    at += got;
  }
}

}  // namespace

StationJournal::StationJournal(std::filesystem::path path, Logger& log)
    : path_(std::move(path)),
      log_(log),
      writes_(log, std::string(kProcName)),
      compaction_(log, std::string(kProcName)) {}

StationJournal::~StationJournal() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::vector<StationLine> StationJournal::Replay(size_t inMemory) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  held_.clear();
  unwritten_.clear();
  nextId_ = 1;
  readId_ = 1;
  readOffset_ = 0;
  removedRecords_ = 0;
  nextCompactAt_ = 0;
  FileDescriptor in;
  JournalScan scan;
  // First pass: which lines still wait, without holding them.
  const bool read = Guarded(log_, "ReadStationJournal", [&] {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) {
      return;
    }
    // Lines for the station come from the journal itself only, never from
    // a file a link in its place points at.
    in = OpenForReading(path_);
    if (!in) {
      ThrowErrno("cannot open", path_);
    }
    JournalRecordReader reader(in.Get(), 0);
    while (const auto record = reader.Next()) {
      scan.Take(*record);
    }
    scan.damage.damagedRecords += reader.Overlong();
    scan.Torn(reader.TornBytes());
  });
  if (!read || !in) {
    Guarded(log_, kProcName, [&] { Rewrite(); });
    return {};
  }
  std::string kept;
  if (scan.damage.Damaged()) {
    // The file is written anew below: what could not be read stays beside it.
    const std::filesystem::path aside = AsideName(path_);
    try {
      CopyAside(in.Get(), aside);
      kept = "the damaged journal is kept as " + aside.string();
    } catch (const std::exception& e) {
      kept = std::string("the damaged journal could not be kept: ") + e.what();
    }
  }
  // Every line still waiting, in file order, to take: a second pass of scan.
  const auto eachWaiting = [&](const auto& take) {
    JournalRecordReader reader(in.Get(), 0);
    while (const auto record = reader.Next()) {
      if (std::optional<StationLine> line = scan.Waiting(*record)) {
        take(std::move(*line));
      }
    }
  };
  // Second pass: the waiting lines into a fresh file, numbered from 1; the
  // oldest are held in memory, the rest wait on disk only.
  std::vector<StationLine> given;
  uint64_t count = 0;
  const JournalScan scanned = scan;
  const bool rewritten = Guarded(log_, kProcName, [&] {
    ReplaceFileBy(path_, [&](int out) {
      RecordWriter writer(out, path_);
      eachWaiting([&](StationLine line) {
        const uint64_t id = ++count;
        if (given.size() < inMemory) {
          given.push_back(line);
        } else if (id == given.size() + 1) {
          readOffset_ = writer.Added();
        }
        writer.Add(LineRecord(id, line));
      });
      writer.Flush();
    });
    OpenForAppend();
  });
  if (rewritten) {
    for (uint64_t id = 1; id <= given.size(); ++id) {
      held_.push_back({id, given[id - 1], true});
    }
  } else {
    // The lines stay in the old file and wait in memory, numbered after its
    // ids, until a compaction can write them.
    held_.clear();
    given.clear();
    count = 0;
    scan = scanned;
    readOffset_ = 0;
    Guarded(log_, "ReadStationJournal", [&] {
      eachWaiting([&](StationLine line) {
        const uint64_t id = scan.LastId() + ++count;
        if (given.size() < inMemory) {
          given.push_back(line);
          held_.push_back({id, std::move(line), false});
        } else {
          unwritten_.emplace(id, std::move(line));
        }
      });
    });
    nextId_ = scan.LastId() + 1;
  }
  nextId_ += count;
  readId_ = nextId_ - (count - given.size());
  if (scan.damage.Damaged()) {
    ReportFailure(log_, "ReadStationJournal",
                  fmt::format("{}: {}; {} line(s) came back; {}", path_.string(),
                              DamageText(scan.damage), count, kept));
  }
  return given;
}

LineKept StationJournal::Kept(bool written) {
  return written ? LineKept{true, batch_} : LineKept{};
}

LineKept StationJournal::Added(std::string_view line) {
  // Behind a line on disk only, a line can only wait on disk only too.
  if (LinesOnDiskOnly() > 0) {
    return AddedOnDiskOnly(line);
  }
  held_.push_back({nextId_++, StationLine(line), false});
  readId_ = nextId_;
  return Kept(writes_.Guarded([&] {
    if (fd_ < 0) {
      OpenForAppend();
    }
    WriteAll(LineRecord(held_.back().id, line));
    held_.back().written = true;
    MarkDirty();
  }));
}

LineKept StationJournal::AddedOnDiskOnly(std::string_view line) {
  const uint64_t id = nextId_++;
  const bool first = id == readId_;
  if (first) {
    readOffset_ = 0;
  }
  const bool written = writes_.Guarded([&] {
    if (fd_ < 0) {
      OpenForAppend();
    }
    if (first) {
      const off_t end = ::lseek(fd_, 0, SEEK_END);
      if (end < 0) {
        ThrowErrno("cannot write", path_);
      }
      readOffset_ = static_cast<uint64_t>(end);
    }
    WriteAll(LineRecord(id, line));
    MarkDirty();
  });
  if (!written) {
    unwritten_.emplace(id, StationLine(line));
  }
  return Kept(written);
}

std::vector<StationLine> StationJournal::ReadBack(size_t count) {
  std::vector<StationLine> lines;
  DiskWalk walk{0, readOffset_, 0};
  const uint64_t ids = std::min<uint64_t>(count, LinesOnDiskOnly());
  const bool read = Guarded(log_, kProcName, [&] {
    WalkDiskOnly(walk, ids, [&](uint64_t id, std::string_view line) {
      const bool written = !unwritten_.contains(id);
      held_.push_back({id, StationLine(line), written});
      lines.emplace_back(held_.back().line);
      unwritten_.erase(id);
    });
  });
  // The queue takes every id it asked for: those that could not be read are lost.
  if (!read) {
    walk.lost += ids - walk.ids;
    for (uint64_t id = readId_ + walk.ids; id < readId_ + ids; ++id) {
      unwritten_.erase(id);
    }
  }
  readId_ += ids;
  readOffset_ = walk.endAt;
  if (walk.lost > 0) {
    ReportFailure(
        log_, kProcName,
        fmt::format("{}: {} waiting line(s) could not be read back", path_.string(), walk.lost));
  }
  return lines;
}

void StationJournal::WalkDiskOnly(
    DiskWalk& walk, uint64_t count,
    const std::function<void(uint64_t id, std::string_view line)>& take) {
  std::optional<JournalRecordReader> reader;
  std::optional<JournalLine> next;  // read, not yet taken
  for (uint64_t id = readId_ + walk.ids; walk.ids < count; ++id, ++walk.ids) {
    if (const auto it = unwritten_.find(id); it != unwritten_.end()) {
      take(id, it->second);
      continue;
    }
    bool found = false;
    while (fd_ >= 0) {
      if (!next) {
        if (!reader) {
          reader.emplace(fd_, walk.endAt);
        }
        const auto record = reader->Next();
        if (!record) {
          break;
        }
        next = ReadLineRecord(*record);
        if (!next) {
          walk.endAt = reader->NextAt();  // a removal, or damaged
          continue;
        }
      }
      if (next->id > id) {
        break;  // the line of id is not in the file
      }
      found = next->id == id;
      if (found) {
        take(id, next->line);
      }
      next.reset();
      walk.endAt = reader->NextAt();
      if (found) {
        break;
      }
    }
    walk.lost += found ? 0 : 1;
  }
}

void StationJournal::Removed() {
  if (held_.empty()) {
    return;
  }
  const bool written = held_.front().written;
  const uint64_t id = held_.front().id;
  held_.pop_front();
  if (!written) {
    return;
  }
  bool compact = false;
  writes_.Guarded([&] {
    if (fd_ < 0) {
      OpenForAppend();
    }
    // A removal need not be durable at once: lost, it sends a line twice.
    if (Waiting() == 0) {
      if (::ftruncate(fd_, 0) != 0) {
        ThrowErrno("cannot empty", path_);
      }
      removedRecords_ = 0;
      nextCompactAt_ = 0;
      readOffset_ = 0;
      return;
    }
    WriteAll(RemovedRecord(id));
    ++removedRecords_;
    compact = removedRecords_ > kCompactAfter && removedRecords_ > Waiting() &&
              removedRecords_ >= nextCompactAt_;
  });
  if (compact) {
    Compact();
  }
}

LineKept StationJournal::KeepAgain() {
  return LineKept{compaction_.Guarded([&] { Rewrite(); }), nullptr};
}

void StationJournal::Compact() {
  // Each try may write the whole journal: on a full disk, one per removal
  // would write it again at every answer.
  if (!compaction_.Guarded([&] { Rewrite(); })) {
    nextCompactAt_ = removedRecords_ + kCompactAfter;
  }
}

void StationJournal::Sync() {
  if (!dirty_) {
    return;
  }
  dirty_ = false;
  const std::shared_ptr<SyncBatch> batch = std::move(batch_);
  const bool synced = fd_ < 0 || ::fdatasync(fd_) == 0;
  const int error = errno;
  if (batch) {
    batch->Settle(synced);
  }
  if (!synced) {
    throw std::runtime_error(fmt::format(
        "cannot sync {}: {}; the alarms written since the last sync are answered with Nack",
        path_.string(), FileErrorText(error)));
  }
}

void StationJournal::OpenForAppend() {
  // Read as well: lines on disk only are read back through it.
  fd_ = OpenForWriting(path_, O_RDWR | O_CREAT | O_APPEND).Release();
  if (fd_ < 0) {
    ThrowErrno("cannot open", path_);
  }
}

void StationJournal::Rewrite() {
  uint64_t diskOnlyAt = 0;
  // Written beside the journal in a file created exclusively, then renamed
  // into its place; the lines on disk only are copied from the old file.
  ReplaceFileBy(path_, [&](int out) {
    RecordWriter writer(out, path_);
    for (const Entry& entry : held_) {
      writer.Add(LineRecord(entry.id, entry.line));
    }
    diskOnlyAt = writer.Added();
    DiskWalk walk{0, readOffset_, 0};
    WalkDiskOnly(walk, LinesOnDiskOnly(),
                 [&](uint64_t id, std::string_view line) { writer.Add(LineRecord(id, line)); });
    writer.Flush();
  });
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  for (Entry& entry : held_) {
    entry.written = true;
  }
  unwritten_.clear();
  readOffset_ = diskOnlyAt;
  removedRecords_ = 0;
  nextCompactAt_ = 0;
  OpenForAppend();
}

void StationJournal::WriteAll(std::string_view bytes) {
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  try {
    WriteFully(fd_, bytes, path_);
  } catch (...) {
    // A half-written record would spoil the next one too.
    if (size >= 0) {
      // Should that fail too, the write's own failure is the one that goes on.
      [[maybe_unused]] const int cut = ::ftruncate(fd_, size);
    }
    throw;
  }
}

void StationJournal::MarkDirty() {
  if (!batch_) {
    batch_ = std::make_shared<SyncBatch>();
  }
  if (dirty_) {
    return;
  }
  dirty_ = true;
  if (syncRequest_) {
    syncRequest_();
  }
}

}  // namespace talvero
