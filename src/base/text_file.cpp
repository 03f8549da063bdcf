#include "base/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/safe_file.hpp"

namespace talvero {
namespace {

// errno, or EIO where a failed call left none.
int LastError() {
  return errno != 0 ? errno : EIO;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return ::fsync(fd) == 0;
}

}  // namespace

std::string ReadWholeFile(const std::filesystem::path& path) {
  // Opened as the files written are: a FIFO planted in its place must not hold
  // the reader forever, nor a link lead it to another user's file.
  return ReadRegularFile(path);
}

std::string_view LineEndOwed(int fd, uint64_t size) {
  char last = '\n';
  if (size == 0 || ::pread(fd, &last, 1, static_cast<off_t>(size - 1)) != 1 || last == '\n') {
    return {};
  }
  return last == '\r' ? "\n" : "\r\n";
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\r' && text[i] != '\n') {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    start = i;
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

namespace {

// The file is written beside the old one, in a temporary file created
// exclusively, and renamed into its place. fill throws std::system_error when
// it cannot write; its error is reported with the file's path.
void ReplaceFileBelow(const std::filesystem::path& base, const std::filesystem::path& below,
                      mode_t mode, const std::function<void(int fd)>& fill) {
  const std::filesystem::path path = base / below;
  const FileDescriptor folder = OpenFolderBelow(base, below.parent_path(), false);
  if (!folder) {
    ThrowFileError(errno, "cannot write", path);
  }
  const std::string name = below.filename().string();
  const std::string fresh = name + ".tmp";
  struct stat st {};
  if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    ThrowFileError(ELOOP, "cannot write", path);
  }
  // What an interrupted write left there goes, a link as a link; a folder stays
  // and fails the creation.
  (void)::unlinkat(folder.Get(), fresh.c_str(), 0);
  FileDescriptor file = OpenInFolder(folder, fresh, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (!file) {
    // Named as it is: the file itself may well be writable while its folder is not.
    ThrowFileError(errno, "cannot create", path.parent_path() / fresh);
  }
  int error = 0;
  try {
    fill(file.Get());
  } catch (const std::system_error& e) {
    error = e.code().value() != 0 ? e.code().value() : EIO;
  } catch (...) {
    (void)::unlinkat(folder.Get(), fresh.c_str(), 0);
    throw;
  }
  if (::close(file.Release()) != 0 && error == 0) {
    error = LastError();
  }
  if (error == 0 && ::renameat(folder.Get(), fresh.c_str(), folder.Get(), name.c_str()) != 0) {
    error = LastError();
  }
  if (error != 0) {
    (void)::unlinkat(folder.Get(), fresh.c_str(), 0);
    ThrowFileError(error, "cannot write", path);
  }
  // The new name must outlive a power cut as well as the bytes behind it.
  errno = 0;
  if (::fsync(folder.Get()) != 0) {
    ThrowFileError(LastError(), "cannot sync the folder of", path);
  }
}

std::string LinesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

}  // namespace

void ReplaceFileWithLines(const std::filesystem::path& path,
                          const std::vector<std::string>& lines) {
  ReplaceFileWith(path, LinesText(lines));
}

void ReplaceFileWithLines(const std::filesystem::path& base, const std::filesystem::path& below,
                          const std::vector<std::string>& lines) {
  ReplaceFileWith(base, below, LinesText(lines));
}

void ReplaceFileWith(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  // A relative path is checked from the working folder down, an absolute one
  // at its name (safe_file.hpp).
  if (path.is_relative()) {
    ReplaceFileWith(".", path, text, mode);
  } else {
    ReplaceFileWith(path.parent_path(), path.filename(), text, mode);
  }
}

void ReplaceFileWith(const std::filesystem::path& base, const std::filesystem::path& below,
                     std::string_view text, mode_t mode) {
  ReplaceFileBelow(base, below, mode, [text](int fd) {
    errno = 0;
    if (!WriteAll(fd, text)) {
      ThrowFileError(LastError(), "cannot write", "");
    }
  });
}

void ReplaceFileBy(const std::filesystem::path& path, const std::function<void(int fd)>& fill) {
  const auto synced = [&fill](int fd) {
    fill(fd);
    errno = 0;
    if (::fsync(fd) != 0) {
      ThrowFileError(LastError(), "cannot write", "");
    }
  };
  if (path.is_relative()) {
    ReplaceFileBelow(".", path, kRecordFileMode, synced);
  } else {
    ReplaceFileBelow(path.parent_path(), path.filename(), kRecordFileMode, synced);
  }
}

}  // namespace talvero
