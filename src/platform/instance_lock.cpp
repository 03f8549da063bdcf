/*
 * Takes an exclusive, non-blocking flock on a file that is opened, or created, for writing. The
 * lock lasts as long as the InstanceLock that owns the descriptor.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/safe_file.hpp"

namespace talvero {

InstanceLock::Result InstanceLock::Take(const std::filesystem::path& file,
                                        std::optional<InstanceLock>& lock, std::string& error) {
  const int fd = OpenForWriting(file, O_RDWR | O_CREAT).Release();
  if (fd < 0) {
    error = FileErrorText(errno);
    return Result::Failed;
  }
  // EINTR retries. EWOULDBLOCK means another holder has the lock. Any other error is a failure.
  // The descriptor is closed on both failing paths.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    const int cause = errno;
    close(fd);
    if (cause == EWOULDBLOCK) {
      return Result::HeldElsewhere;
    }
    error = FileErrorText(cause);
    return Result::Failed;
  }
  lock.emplace(InstanceLock(fd));
  return Result::Taken;
}

// The moved-from object gets -1, so its destructor does not close the descriptor and drop the
// lock.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

}  // namespace talvero
