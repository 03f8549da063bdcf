// Loaded into the receiver by the end-to-end tests (LD_PRELOAD): fdatasync and
// fsync of the station journal (its compaction's fresh file too) fail with EIO
// while the file TALVERO_FAIL_SYNC names exists, as on a disk that fails under
// the receiver. Every other call goes to the C library.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool FailsNow(int fd) {
  const char* flag = std::getenv("TALVERO_FAIL_SYNC");
  if (flag == nullptr || ::access(flag, F_OK) != 0) {
    return false;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) {
    return false;
  }
  target[length] = '\0';
  return std::strstr(target, "Talvero_station.jnl") != nullptr;
}

}  // namespace

extern "C" int fdatasync(int fd) {
  using Call = int (*)(int);
  static const Call real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "fdatasync"));
  if (FailsNow(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int fsync(int fd) {
  using Call = int (*)(int);
  static const Call real = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, "fsync"));
  if (FailsNow(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
