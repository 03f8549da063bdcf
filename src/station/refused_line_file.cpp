#include "station/refused_line_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/safe_file.hpp"
#include "base/text_file.hpp"

namespace talvero {
namespace {

void SyncFolderOf(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path();
  const FileDescriptor fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.Get()) != 0) {
    ThrowFileError(errno, "cannot sync the folder of", path);
  }
}

}  // namespace

void RefusedLineFile::Keep(const RefusedLine& refused) {
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path_));
  // Read as well: the last byte tells whether a killed writer left a line torn.
  const FileDescriptor file = OpenForWriting(path_, O_RDWR | O_CREAT | O_APPEND);
  if (!file) {
    ThrowFileError(errno, "cannot open", path_);
  }
  const off_t size = ::lseek(file.Get(), 0, SEEK_END);
  std::string text(size > 0 ? LineEndOwed(file.Get(), static_cast<uint64_t>(size)) : "");
  text += RefusedLineText(refused);
  text += "\r\n";
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t written = ::write(file.Get(), left.data(), left.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      const int error = errno;
      // A piece of a line would run into the next one: the whole line goes again later.
      if (size >= 0) {
        [[maybe_unused]] const int cut = ::ftruncate(file.Get(), size);
      }
      ThrowFileError(error, "cannot write", path_);
    }
    left.remove_prefix(static_cast<size_t>(written));
  }
  if (::fdatasync(file.Get()) != 0) {
    ThrowFileError(errno, "cannot sync", path_);
  }
  // A new file's name must outlive a power cut as well as its line.
  if (!existed) {
    SyncFolderOf(path_);
  }
}

}  // namespace talvero
