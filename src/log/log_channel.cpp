#include "log/log_channel.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/runtime_metrics.hpp"
#include "base/safe_file.hpp"
#include "base/text_file.hpp"
#include "log/exe_folder.hpp"
#include "log/log_file_watch.hpp"
#include "log/time_text.hpp"

namespace talvero {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kSeparator = " - ";
// Openings of a path whose file keeps being replaced before one line is written.
constexpr int kOpenAttempts = 3;

[[noreturn]] void RaiseFileError(std::string_view what, const std::string& path, int error) {
  Metrics().logWriteFailures.fetch_add(1, std::memory_order_relaxed);
  throw std::runtime_error(fmt::format("Cannot {} \"{}\": {}", what, path, FileErrorText(error)));
}

// The log folders lie below the home folder and are never reached through a
// link planted in their place (safe_file.hpp).
void CreateFolder(const std::string& home, const std::string& folder) {
  if (!OpenFolderBelow(home, folder.substr(home.size()), true)) {
    RaiseFileError("create log folder", folder, errno);
  }
}

FileDescriptor OpenForAppend(const std::string& home, const std::string& path) {
  // Read as well: the last byte tells whether a killed writer left a line torn.
  return OpenBelow(home, path.substr(home.size()), O_RDWR | O_APPEND | O_CREAT, kRecordFileMode);
}

}  // namespace

TLog::TLog(const Clock& clock, std::string_view folder, std::string_view fileName,
           TLogNaming naming, TLogView view, TLog* next)
    : clock_(clock),
      home_(ExeFolder()),
      folder_(home_ + std::string(folder)),
      fileName_(fileName),
      naming_(naming),
      view_(std::move(view)),
      next_(next) {
  if (folder_.back() != '/') {
    folder_ += '/';
  }
  CreateFolder(home_, folder_);
}

std::string TLog::FilePath(TDateTime moment) const {
  switch (naming_) {
    case TLogNaming::lnFixedName:
      return folder_ + fileName_ + ".log";
    case TLogNaming::lnDaily:
      return folder_ + LogDateText(moment) + ".log";
    case TLogNaming::lnNameAndDate:
      return folder_ + fileName_ + " " + LogDateText(moment) + ".log";
  }
  throw std::logic_error("TLog: unknown naming");
}

void TLog::Add(std::string_view message) {
  const std::string_view original = message;
  {
    std::lock_guard guard(lock_);
    if (!message.empty() && message.front() == '\0') {
      message.remove_prefix(1);
      blankPending_ = true;
    }
    // One moment for stamp and file name, so a line stamped 23:59:59 stays in
    // that day's file.
    const TDateTime now = clock_.Now();
    const std::string& stamp = StampAt(now);
    // The file's bytes: the empty line, if any, the line, its end. A deferred
    // line is put together where it waits for the flush, any other in a
    // buffer the channel keeps: no allocation per line.
    const bool deferred = static_cast<bool>(flushRequest_);
    std::string& text = deferred ? HeldFor(now) : line_;
    const bool first = text.empty();
    const size_t begin = deferred ? text.size() : 0;
    text.resize(begin);
    try {
      if (blankPending_) {
        text += kLineEnd;
      }
      const size_t lineStart = text.size();
      text += stamp;
      text += kSeparator;
      text += message;
      if (view_.observer) {
        view_.observer->ChannelLine(view_.channel, std::string_view(text).substr(lineStart),
                                    blankPending_);
      }
      text += kLineEnd;
    } catch (...) {
      text.resize(begin);
      throw;
    }
    if (!deferred) {
      AppendToFile(now, text);
    } else if (first) {
      flushRequest_();
    }
    blankPending_ = false;
    if (view_.observer && view_.indicator) {
      view_.observer->IndicatorBlink(view_.channel);
    }
  }
  if (next_) {
    next_->Add(original);
  }
}

// Lines come many to the second and nearly all to the same day's file: the
// texts are worked out once per second and once per day.
const std::string& TLog::StampAt(TDateTime moment) {
  const int64_t second = moment.ms / 1000;
  if (moment.ms < 0 || stamp_.empty() || second != stampSecond_) {
    stamp_ = TimeStampText(moment);
    stampSecond_ = second;
  }
  return stamp_;
}

const std::string& TLog::PathAt(TDateTime moment) {
  const int64_t day = naming_ == TLogNaming::lnFixedName ? 0 : moment.ms / TDateTime::kMsPerDay;
  if (moment.ms < 0 || path_.empty() || day != pathDay_) {
    path_ = FilePath(moment);
    pathDay_ = day;
  }
  return path_;
}

TLog::~TLog() {
  // Lines still waiting go out with the channel, as far as the file takes them.
  try {
    WriteHeld();
  } catch (const std::exception&) {
  }
  CloseFile();
}

void TLog::DeferWrites(std::function<void()> request) {
  std::lock_guard guard(lock_);
  flushRequest_ = std::move(request);
}

void TLog::Flush() {
  std::lock_guard guard(lock_);
  WriteHeld();
}

void TLog::Reopen() {
  std::lock_guard guard(lock_);
  CloseFile();
}

void TLog::SetRoom(LogRoomLimits room) {
  std::lock_guard guard(lock_);
  room_ = room;
}

std::string& TLog::HeldFor(TDateTime moment) {
  const std::string& path = PathAt(moment);
  if (!held_.empty() && path != heldPath_) {
    WriteHeld();
  }
  if (held_.empty()) {
    heldMoment_ = moment;
    heldPath_ = path;
  }
  return held_;
}

void TLog::WriteHeld() {
  if (held_.empty()) {
    return;
  }
  // The lines go, written or not; the buffer stays for the next turn's.
  try {
    AppendToFile(heldMoment_, held_);
  } catch (...) {
    held_.clear();
    throw;
  }
  held_.clear();
}

void TLog::AppendToFile(TDateTime moment, std::string_view text) {
  const std::string& path = PathAt(moment);
  if (fd_ >= 0 && !StillAt(path)) {
    CloseFile();
  }
  if (fd_ < 0) {
    OpenFile(path);
  }
  if (Fits(moment, text)) {
    WriteAll(path, text);
  }
}

bool TLog::Fits(TDateTime moment, std::string_view text) {
  if (room_.fileBytes == 0 && room_.reserveShare == 0) {
    return true;
  }
  // One system call a write: a flood is written a turn of the loop at a time.
  // Space that cannot be read leaves the free-space check out.
  LogSpace space{fileBytes_, UINT64_MAX, 0};
  struct statvfs fs {};
  if (room_.reserveShare > 0 && ::fstatvfs(fd_, &fs) == 0) {
    space.freeBytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    space.fileSystemBytes = static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize;
  }
  const LogShortage shortage = ShortageFor(space, text.size(), room_);
  if (shortage != LogShortage::None) {
    if (shortage_ == LogShortage::None) {
      shortage_ = shortage;
      WriteNote(moment, ShortageNote(shortage, space, room_));
    }
    const auto lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
    leftOut_ += lines;
    Metrics().logLinesLeftOut.fetch_add(lines, std::memory_order_relaxed);
    return false;
  }
  if (shortage_ != LogShortage::None) {
    shortage_ = LogShortage::None;
    WriteNote(moment, LeftOutNote(std::exchange(leftOut_, 0)));
  }
  return true;
}

// A note goes in past the bounds: it is one short line each time the room changes.
void TLog::WriteNote(TDateTime moment, std::string_view note) {
  std::string line = TimeStampText(moment);
  line += kSeparator;
  line += note;
  line += kLineEnd;
  WriteAll(openPath_, line);
}

void TLog::WriteAll(const std::string& path, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      const int error = written < 0 ? errno : EIO;
      // Part of a line that fitted (a full disk, a size limit) is taken back,
      // so the file still ends on a whole line.
      struct stat st {};
      if (done > 0 && ::fstat(fd_, &st) == 0 && st.st_size >= static_cast<off_t>(done)) {
        // Should that fail too, the write's own error is the one to report.
        [[maybe_unused]] const int kept = ::ftruncate(fd_, st.st_size - static_cast<off_t>(done));
      }
      // The next line starts again from the path.
      CloseFile();
      RaiseFileError("write log file", path, error);
    }
    done += static_cast<size_t>(written);
  }
  fileBytes_ += done;
}

bool TLog::StillAt(const std::string& path) {
  if (path != openPath_) {
    return false;
  }
  LogFileWatch* const watch = LogFileWatch::Instance();
  if (watched_ && watch->Changes() == seenChanges_) {
    return true;
  }
  // Something changed somewhere, or nothing watches: look at the path. The
  // count is taken first, so a change during the look is looked at next time.
  const uint64_t changes = watched_ ? watch->Changes() : 0;
  if (!OpenFileIsAt(path)) {
    return false;
  }
  seenChanges_ = changes;
  return true;
}

bool TLog::OpenFileIsAt(const std::string& path) const {
  struct stat st {};
  // A link now in the file's place is no longer the file: the next opening refuses it.
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == openDevice_ && st.st_ino == openInode_;
}

void TLog::OpenFile(const std::string& path) {
  LogFileWatch* const watch = LogFileWatch::Instance();
  for (int attempt = 1;; ++attempt) {
    OpenPath(path);
    watched_ = watch != nullptr && watch->Watch(path);
    if (!watched_) {
      return;
    }
    seenChanges_ = watch->Changes();
    // A change between the opening and the watch shows in this look.
    if (OpenFileIsAt(path)) {
      return;
    }
    if (attempt == kOpenAttempts) {
      // Replaced again and again: this line goes where it can, the next one looks again.
      watched_ = false;
      return;
    }
    CloseFile();
  }
}

void TLog::OpenPath(const std::string& path) {
  FileDescriptor fd = OpenForAppend(home_, path);
  if (!fd && errno == ENOENT) {
    // The folder was removed while the program runs.
    CreateFolder(home_, folder_);
    fd = OpenForAppend(home_, path);
  }
  if (!fd) {
    RaiseFileError("open log file", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    RaiseFileError("open log file", path, errno);
  }
  fd_ = fd.Release();
  openPath_ = path;
  fileBytes_ = static_cast<uint64_t>(st.st_size);
  openDevice_ = st.st_dev;
  openInode_ = st.st_ino;
  if (const std::string_view owed = LineEndOwed(fd_, fileBytes_); !owed.empty()) {
    WriteAll(path, owed);
  }
}

void TLog::CloseFile() {
  if (fd_ >= 0) {
    // Every line is written already; a failing close loses nothing.
    ::close(fd_);
    fd_ = -1;
  }
  openPath_.clear();
  watched_ = false;
}

}  // namespace talvero
