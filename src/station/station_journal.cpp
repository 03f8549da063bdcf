#include "station/station_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>
#include <system_error>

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

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ThrowErrno("cannot open folder", folder);
  }
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) {
    ThrowErrno("cannot sync folder", folder);
  }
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

std::string DamageText(const JournalContent& content) {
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

}  // namespace

StationJournal::StationJournal(std::filesystem::path path, Logger& log)
    : path_(std::move(path)), log_(log) {}

StationJournal::~StationJournal() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::vector<StationLine> StationJournal::Replay() {
  JournalContent content;
  Guarded(log_, "ReadStationJournal", [&] {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) {
      return;
    }
    // Lines for the station come from the journal itself only, never from
    // a file a link in its place points at.
    const std::string raw = ReadRegularFile(path_);
    content = ReadJournalRecords(raw);
    if (!content.Damaged()) {
      return;
    }
    // The file is written anew below: what could not be read stays beside it,
    // in a file created exclusively (never through a link).
    const std::filesystem::path aside = AsideName(path_);
    std::string kept;
    try {
      const FileDescriptor file = OpenForWriting(aside, O_WRONLY | O_CREAT | O_EXCL);
      if (!file) {
        ThrowErrno("cannot create", aside);
      }
      WriteFully(file.Get(), raw, aside);
      kept = "the damaged journal is kept as " + aside.string();
    } catch (const std::exception& e) {
      kept = std::string("the damaged journal could not be kept: ") + e.what();
    }
    ReportFailure(log_, "ReadStationJournal",
                  fmt::format("{}: {}; {} line(s) came back; {}", path_.string(),
                              DamageText(content), content.lines.size(), kept));
  });
  waiting_.clear();
  nextId_ = 1;
  for (const StationLine& line : content.lines) {
    waiting_.push_back({nextId_++, line, false});
  }
  Guarded(log_, kProcName, [&] { Rewrite(); });
  return std::move(content.lines);
}

bool StationJournal::Added(std::string_view line) {
  waiting_.push_back({nextId_++, StationLine(line), false});
  return Guarded(log_, kProcName, [&] {
    if (fd_ < 0) {
      OpenForAppend();
    }
    WriteAll(LineRecord(waiting_.back().id, line));
    waiting_.back().written = true;
    MarkDirty();
  });
}

void StationJournal::Removed() {
  if (waiting_.empty()) {
    return;
  }
  const bool written = waiting_.front().written;
  const uint64_t id = waiting_.front().id;
  waiting_.pop_front();
  if (!written) {
    return;
  }
  Guarded(log_, kProcName, [&] {
    if (fd_ < 0) {
      OpenForAppend();
    }
    // A removal need not be durable at once: lost, it sends a line twice.
    if (waiting_.empty()) {
      if (::ftruncate(fd_, 0) != 0) {
        ThrowErrno("cannot empty", path_);
      }
      removedRecords_ = 0;
      return;
    }
    WriteAll(RemovedRecord(id));
    if (++removedRecords_ > kCompactAfter && removedRecords_ > waiting_.size()) {
      Rewrite();
    }
  });
}

void StationJournal::Sync() {
  if (!dirty_) {
    return;
  }
  dirty_ = false;
  if (fd_ >= 0 && ::fdatasync(fd_) != 0) {
    ThrowErrno("cannot sync", path_);
  }
}

void StationJournal::OpenForAppend() {
  fd_ = OpenForWriting(path_, O_WRONLY | O_CREAT | O_APPEND).Release();
  if (fd_ < 0) {
    ThrowErrno("cannot open", path_);
  }
}

void StationJournal::Rewrite() {
  std::string bytes;
  for (const Entry& entry : waiting_) {
    bytes += LineRecord(entry.id, entry.line);
  }
  // Written beside the journal in a file created exclusively, then renamed
  // into its place.
  ReplaceFileWith(path_, bytes);
  // The appends that follow go to the new file: its name must last too.
  SyncFolder(path_.parent_path().empty() ? std::filesystem::path(".") : path_.parent_path());
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  OpenForAppend();
  for (Entry& entry : waiting_) {
    entry.written = true;
  }
  removedRecords_ = 0;
}

void StationJournal::WriteAll(std::string_view bytes) {
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  try {
    WriteFully(fd_, bytes, path_);
  } catch (...) {
    // A half-written record would spoil the next one too.
    if (size >= 0) {
      (void)::ftruncate(fd_, size);
    }
    throw;
  }
}

void StationJournal::MarkDirty() {
  if (dirty_) {
    return;
  }
  dirty_ = true;
  if (syncRequest_) {
    syncRequest_();
  }
}

}  // namespace talvero
