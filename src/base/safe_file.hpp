#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace talvero {

// Opening files for writing without following a symbolic link planted in
// their place: the one way the program opens a file it writes (settings,
// password, thresholds, Res.txt, database, journal, logs, lock).
//
// A path is checked below its base: a relative path from the working folder
// down (every folder on the way and the file itself), an absolute one at its
// last part (the home folder above it is the administrator's choice and is
// taken as it is). OpenBelow names the base and the part below it apart, for
// the log folders below the home folder. A symbolic link where a folder or the
// file should be fails with ELOOP, a file that is not a regular file (a FIFO, a
// device) with ENXIO, a file opened for writing that has more than one name
// (a hard link) with EMLINK; FileErrorText says so in words. The descriptor is
// opened with O_CLOEXEC and without O_NONBLOCK.

// Modes of the files the program creates, never more than these whatever the
// umask. Nobody else reads them: the password is reversible, the settings hold
// the units' key, the records name units and accounts. In a folder its group
// shares (set-group-ID, as the package makes the home) the group gets the
// owner's rights, so the service and the console's operators can both write.
inline constexpr mode_t kSecretFileMode = 0600;
inline constexpr mode_t kRecordFileMode = 0640;
inline constexpr mode_t kPublicFileMode = 0644;  // a systemd unit file

// A descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  int Release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// flags are open(2)'s: O_WRONLY or O_RDWR, with O_CREAT, O_EXCL, O_APPEND or
// O_TRUNC as wanted. Missing folders below the base are created when
// createFolders. An invalid descriptor with errno set on failure.
FileDescriptor OpenForWriting(const std::filesystem::path& path, int flags,
                              mode_t mode = kRecordFileMode, bool createFolders = false);
FileDescriptor OpenBelow(const std::filesystem::path& base, const std::filesystem::path& below,
                         int flags, mode_t mode = kRecordFileMode, bool createFolders = false);

// The folder itself (O_DIRECTORY), checked as above; created with its
// missing parents below the base when createFolders.
FileDescriptor OpenFolderBelow(const std::filesystem::path& base,
                               const std::filesystem::path& below, bool createFolders);

// The file name in an open folder, checked as above.
FileDescriptor OpenInFolder(const FileDescriptor& folder, const std::string& name, int flags,
                            mode_t mode = kRecordFileMode);

// A file that is read only when it is a regular file reached without a
// symbolic link, checked as above (a help file or a log served to a page).
// OpenForReading gives an invalid descriptor with errno set when it cannot be
// so opened; ReadRegularFile throws.
FileDescriptor OpenForReading(const std::filesystem::path& path);
std::string ReadRegularFile(const std::filesystem::path& path);

// strerror's text, with words of its own for a link (ELOOP), a file that is
// not a regular one (ENXIO) and one with another name (EMLINK).
std::string FileErrorText(int error);

// Throws std::system_error: "<what> <path>: <FileErrorText>".
[[noreturn]] void ThrowFileError(int error, std::string_view what,
                                 const std::filesystem::path& path);

}  // namespace talvero
