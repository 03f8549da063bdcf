#include "hosts/monitor/browser_opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/safe_file.hpp"

extern char** environ;

namespace talvero {
namespace {

// The address is ours (an origin and a hexadecimal token): nothing in it
// needs escaping in HTML or in a script's string, which is checked anyway.
bool PlainAddress(const std::string& address) {
  for (const char c : address) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::string_view(":/.#=[]-_").find(c) != std::string_view::npos;
    if (!plain) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> WriteOpenerPage(const std::filesystem::path& folder,
                                                     const std::string& address) {
  if (!PlainAddress(address)) {
    return std::nullopt;
  }
  const std::filesystem::path file = folder / kOpenerPageName;
  // unlink removes a planted link itself, never what it points to; O_EXCL and
  // O_NOFOLLOW refuse one planted again in between.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return std::nullopt;
  }
  const int fd = OpenForWriting(file, O_WRONLY | O_CREAT | O_EXCL, 0600).Release();
  if (fd < 0) {
    return std::nullopt;
  }
  const std::string page =
      "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" "
      "content=\"no-referrer\">\n"
      "<title>Corvane Talvero</title>\n<script>location.replace(\"" +
      address + "\");</script>\n<a href=\"" + address + "\">Open Corvane Talvero</a>\n";
  size_t written = 0;
  while (written < page.size()) {
    const ssize_t n = ::write(fd, page.data() + written, page.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ::close(fd);
      ::unlink(file.c_str());
      return std::nullopt;
    }
    written += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    return std::nullopt;
  }
  return file;
}

void OpenInBrowser(const std::filesystem::path& file) {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    return;
  }
  // The shell leaves xdg-open running in the background and ends at once, so
  // nothing is left to wait for.
  const char* script = "xdg-open \"$1\" >/dev/null 2>&1 &";
  const std::string path = file.string();
  char* const argv[] = {const_cast<char*>("sh"),         const_cast<char*>("-c"),
                        const_cast<char*>(script),       const_cast<char*>("sh"),
                        const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

}  // namespace talvero
