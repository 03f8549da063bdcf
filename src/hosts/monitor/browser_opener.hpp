#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace talvero {

// The page that leads the desktop's browser to the web UI: an HTML file that
// only its owner may read, in folder, that goes on to address (which holds the
// access token). The browser is then opened with the file's path, so the token
// never stands in a process's arguments, which every local user can read.
// An earlier file of that name (or a link planted in its place) is removed
// first, and the new one is created afresh. Empty when it cannot be written.
std::optional<std::filesystem::path> WriteOpenerPage(const std::filesystem::path& folder,
                                                     const std::string& address);

// The file's name in its folder.
inline constexpr const char* kOpenerPageName = "Talvero-open.html";

// Opens the file in the desktop's browser when a desktop session is running
// (xdg-open, looked up in PATH); without one, or when that fails, nothing
// happens.
void OpenInBrowser(const std::filesystem::path& file);

}  // namespace talvero
