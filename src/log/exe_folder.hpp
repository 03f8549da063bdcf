#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace talvero {

// The folder that stands for the program's folder: the logs, the database and
// the settings file live there. Always ends in a path separator. Until
// SetExeFolder is called it is DefaultHome of the running executable.
std::string ExeFolder();

// The Debian package's program and the home its service runs in.
inline constexpr std::string_view kPackagedExecutable = "/usr/lib/talvero/talvero";
inline constexpr std::string_view kPackagedHome = "/var/lib/talvero";

// The home without --home: the packaged program's is the package's home, as
// /usr is no place for data; any other program's is its own folder.
std::filesystem::path DefaultHome(const std::filesystem::path& executable);

// Set once at program start from the --home option. A relative path is made
// absolute at once, so a later change of the working folder moves nothing.
void SetExeFolder(std::string_view path);

}  // namespace talvero
