/*
 * Keeps the home folder as one process-wide string behind a mutex. SetExeFolder sets it; otherwise
 * it is worked out on first use from /proc/self/exe, and every stored value ends in '/'.
 */
#include "log/exe_folder.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace talvero {
namespace {

std::mutex folderLock;
std::optional<std::string> folder;

std::string WithSeparator(const std::filesystem::path& path) {
  std::string text = path.string();
  if (text.empty() || text.back() != '/') {
    text += '/';
  }
  return text;
}

std::filesystem::path ExecutableHome() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    return DefaultHome(exe);
  }
  // Without a readable link, the home is the working folder at the first call.
  return std::filesystem::current_path();
}

}  // namespace

std::filesystem::path DefaultHome(const std::filesystem::path& executable) {
  // Only the exact packaged path maps to the package's home; any other executable, for example
  // /opt/x/talvero, gets its parent /opt/x.
  if (executable == kPackagedExecutable) {
    return kPackagedHome;
  }
  return executable.parent_path();
}

std::string ExeFolder() {
  std::lock_guard guard(folderLock);
  if (!folder) {
    folder = WithSeparator(ExecutableHome());
  }
  return *folder;
}

void SetExeFolder(std::string_view path) {
  // Normalized, so "--home ../y" is the folder's own name in every path made
  // from it (systemd refuses a WorkingDirectory with "..").
  const auto absolute = path.empty() ? std::filesystem::current_path()
                                     : std::filesystem::absolute(path).lexically_normal();
  std::lock_guard guard(folderLock);
  folder = WithSeparator(absolute);
}

}  // namespace talvero
