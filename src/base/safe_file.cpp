#include "base/safe_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace talvero {
namespace {

constexpr mode_t kFolderMode = 0750;

// The owner's rights for the group too, in a folder the group shares. A
// folder made there inherits the shared group (setgid) from it: the mode
// never names that bit, which a service under RestrictSUIDSGID may not set.
mode_t ModeIn(int folder, mode_t mode) {
  struct stat st {};
  if (::fstat(folder, &st) == 0 && (st.st_mode & S_ISGID) != 0) {
    return mode | ((mode & S_IRWXU) >> 3);
  }
  return mode;
}

class FileErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "file"; }
  std::string message(int error) const override { return FileErrorText(error); }
};

const FileErrorCategory& FileErrors() {
  static const FileErrorCategory category;
  return category;
}

int OpenRetrying(int folder, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The base folder, followed as it is; created with its parents when asked.
FileDescriptor OpenBase(const std::filesystem::path& base, bool createFolders) {
  const std::filesystem::path folder = base.empty() ? std::filesystem::path(".") : base;
  FileDescriptor fd(OpenRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd && errno == ENOENT && createFolders) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      errno = ec.value();
      return fd;
    }
    fd = FileDescriptor(
        OpenRetrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  }
  return fd;
}

// One folder below another, never through a link.
FileDescriptor OpenSubfolder(int parent, const std::string& name, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  FileDescriptor fd(OpenRetrying(parent, name.c_str(), kFlags, 0));
  if (!fd && errno == ENOENT && create) {
    const mode_t mode = ModeIn(parent, kFolderMode);
    const bool made = ::mkdirat(parent, name.c_str(), mode) == 0;
    if (!made && errno != EEXIST) {
      return fd;
    }
    fd = FileDescriptor(OpenRetrying(parent, name.c_str(), kFlags, 0));
    // Its mode whatever the umask, as for files; changed only where the umask
    // took something away, keeping the setgid bit it inherited.
    struct stat st {};
    if (fd && made && ::fstat(fd.Get(), &st) == 0 && (st.st_mode & 0777) != mode &&
        ::fchmod(fd.Get(), mode | (st.st_mode & S_ISGID)) != 0) {
      fd = FileDescriptor();
    }
  }
  if (!fd && errno == ENOTDIR) {
    // A link to a folder fails O_DIRECTORY|O_NOFOLLOW as "not a folder": say what it is.
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
    } else {
      errno = ENOTDIR;
    }
  }
  return fd;
}

// The base and the part below it, from a path as the callers name it.
std::pair<std::filesystem::path, std::filesystem::path> SplitAtBase(
    const std::filesystem::path& path) {
  if (path.is_relative()) {
    return {std::filesystem::path("."), path};
  }
  return {path.parent_path(), path.filename()};
}

// The file, opened in its folder without following a link, and only when it
// is a regular file.
// The file, created when flags ask for it and it is missing; created tells
// whether this call made it.
int OpenOrCreate(int folder, const char* name, int flags, mode_t mode, bool& created) {
  created = false;
  if ((flags & O_CREAT) == 0) {
    return OpenRetrying(folder, name, flags, 0);
  }
  for (;;) {
    const int fd = OpenRetrying(folder, name, flags | O_EXCL, mode);
    if (fd >= 0 || errno != EEXIST || (flags & O_EXCL) != 0) {
      created = fd >= 0;
      return fd;
    }
    const int existing = OpenRetrying(folder, name, flags & ~O_CREAT, 0);
    if (existing >= 0 || errno != ENOENT) {
      return existing;
    }
  }
}

FileDescriptor OpenFileIn(int folder, const std::string& name, int flags, mode_t mode) {
  mode = ModeIn(folder, mode);
  bool created = false;
  // O_NONBLOCK: a FIFO in the file's place must not hold the opening.
  FileDescriptor fd(OpenOrCreate(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                                 mode, created));
  if (!fd) {
    return fd;
  }
  // A new file has the mode asked for, whatever the umask would take away.
  if (created && ::fchmod(fd.Get(), mode) != 0) {
    const int error = errno;
    fd = FileDescriptor();
    errno = error;
    return fd;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    const int error = errno;
    fd = FileDescriptor();
    errno = error;
    return fd;
  }
  if (!S_ISREG(st.st_mode)) {
    fd = FileDescriptor();
    errno = ENXIO;
    return fd;
  }
  // A second name may be another user's file linked into this folder: written
  // here, it would change there.
  if ((flags & O_ACCMODE) != O_RDONLY && st.st_nlink > 1) {
    fd = FileDescriptor();
    errno = EMLINK;
    return fd;
  }
  const int status = ::fcntl(fd.Get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    fd = FileDescriptor();
    errno = error;
  }
  return fd;
}

// The folders named by below, one after the other from the base.
FileDescriptor OpenFoldersOf(const std::filesystem::path& base,
                             const std::filesystem::path& folders, bool createFolders) {
  FileDescriptor folder = OpenBase(base, createFolders);
  for (const std::filesystem::path& part : folders) {
    if (!folder) {
      break;
    }
    const std::string name = part.string();
    if (name.empty() || name == "." || name == "/") {
      continue;
    }
    folder = OpenSubfolder(folder.Get(), name, createFolders);
  }
  return folder;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    FileDescriptor gone(std::exchange(fd_, std::exchange(other.fd_, -1)));
  }
  return *this;
}

int FileDescriptor::Release() {
  return std::exchange(fd_, -1);
}

FileDescriptor OpenBelow(const std::filesystem::path& base, const std::filesystem::path& below,
                         int flags, mode_t mode, bool createFolders) {
  const std::filesystem::path name = below.filename();
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return FileDescriptor();
  }
  FileDescriptor folder = OpenFoldersOf(base, below.parent_path(), createFolders);
  if (!folder) {
    return folder;
  }
  return OpenFileIn(folder.Get(), name.string(), flags, mode);
}

FileDescriptor OpenForWriting(const std::filesystem::path& path, int flags, mode_t mode,
                              bool createFolders) {
  const auto [base, below] = SplitAtBase(path);
  return OpenBelow(base, below, flags, mode, createFolders);
}

FileDescriptor OpenFolderBelow(const std::filesystem::path& base,
                               const std::filesystem::path& below, bool createFolders) {
  return OpenFoldersOf(base, below, createFolders);
}

FileDescriptor OpenInFolder(const FileDescriptor& folder, const std::string& name, int flags,
                            mode_t mode) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return FileDescriptor();
  }
  return OpenFileIn(folder.Get(), name, flags, mode);
}

FileDescriptor OpenForReading(const std::filesystem::path& path) {
  const auto [base, below] = SplitAtBase(path);
  const std::filesystem::path name = below.filename();
  if (name.empty() || name == "." || name == "..") {
    errno = EISDIR;
    return FileDescriptor();
  }
  FileDescriptor folder = OpenFoldersOf(base, below.parent_path(), false);
  if (!folder) {
    return folder;
  }
  return OpenFileIn(folder.Get(), name.string(), O_RDONLY, 0);
}

std::string ReadRegularFile(const std::filesystem::path& path) {
  const FileDescriptor fd = OpenForReading(path);
  if (!fd) {
    ThrowFileError(errno, "cannot open", path);
  }
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      ThrowFileError(errno, "cannot read", path);
    }
    if (got == 0) {
      return text;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

std::string FileErrorText(int error) {
  switch (error) {
    case ELOOP:
      return "A symbolic link stands in its place, which is not followed";
    case ENXIO:
      return "Not a regular file";
    case EMLINK:
      return "It has another name (a hard link), and is not written";
    default:
      return std::generic_category().message(error);
  }
}

void ThrowFileError(int error, std::string_view what, const std::filesystem::path& path) {
  throw std::system_error(error, FileErrors(), std::string(what) + " " + path.string());
}

}  // namespace talvero
