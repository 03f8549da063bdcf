#include "hosts/registration/service_registration.hpp"

#include <fmt/format.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/text_file.hpp"
#include "base/trim.hpp"

namespace talvero {
namespace {

std::string UnitFileName() {
  return std::string(kServiceName) + ".service";
}

// systemd reads a % in any setting as the start of a specifier.
std::string PathSetting(const std::string& path) {
  std::string text;
  for (const char c : path) {
    text += c;
    if (c == '%') {
      text += '%';
    }
  }
  return text;
}

// Blanks, quotes and backslashes would split or end a value: such a value
// is quoted.
std::string QuotedWhereNeeded(const std::string& text) {
  if (text.find_first_of(" \t\"\\'") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  return quoted + "\"";
}

// ExecStart also expands $.
std::string ExecArgument(const std::string& arg) {
  std::string text;
  for (const char c : PathSetting(arg)) {
    text += c;
    if (c == '$') {
      text += '$';
    }
  }
  return QuotedWhereNeeded(text);
}

// A value as it can be shown on one line: control characters as \xNN.
std::string VisibleControls(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    shown += IsControlChar(c) ? fmt::format("\\x{:02X}", static_cast<unsigned char>(c))
                              : std::string(1, c);
  }
  return shown;
}

RegistrationResult Failed(const char* verb, const std::string& error) {
  return {false,
          fmt::format("Service \"{}\" failed to {} with error: \"{}\"", kServiceDisplayName, verb,
                      error),
          {}};
}

// ProtectHome=yes hides these folders; a home below one of them is put back
// into an otherwise empty one.
bool BelowHomeFolders(const std::filesystem::path& home) {
  const std::string path = home.lexically_normal().string();
  for (const std::string hidden : {"/home", "/root", "/run/user"}) {
    if (path == hidden || path.starts_with(hidden + "/")) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string UnitSettingsProblem(const UnitFileSettings& settings) {
  const auto hasControl = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), IsControlChar);
  };
  std::vector<std::pair<std::string, std::string>> values = {
      {"the program's path", settings.executable.string()},
      {"the home folder", settings.home.string()},
      {"the user", settings.user}};
  for (const std::string& arg : settings.receiverArgs) {
    values.emplace_back("the option", arg);
  }
  for (const auto& [what, value] : values) {
    if (hasControl(value)) {
      return fmt::format("{} \"{}\" holds a control character, which a unit file cannot hold", what,
                         VisibleControls(value));
    }
  }
  return {};
}

std::string UnitFileText(const UnitFileSettings& settings) {
  std::string execStart = ExecArgument(settings.executable.string()) + " --service";
  if (settings.homeGiven) {
    execStart += " --home " + ExecArgument(settings.home.string());
  }
  for (const std::string& arg : settings.receiverArgs) {
    execStart += ' ';
    execStart += ExecArgument(arg);
  }
  const std::string user =
      settings.user.empty() ? "" : fmt::format("User={}\n", PathSetting(settings.user));
  const std::string home = QuotedWhereNeeded(PathSetting(settings.home.string()));
  const std::string protectHome = BelowHomeFolders(settings.home)
                                      ? fmt::format("ProtectHome=tmpfs\nBindPaths={}\n", home)
                                      : std::string("ProtectHome=yes\n");
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "Documentation=man:talvero(8)\n"
      "After=network.target\n"
      // A receiver that gave up restarting would leave the station deaf:
      // systemd never stops trying, RestartSec paces a crash loop.
      "StartLimitIntervalSec=0\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart={}\n"
      "WorkingDirectory={}\n"
      "{}"
      // SIGHUP reopens the logs and re-reads the files that may change.
      "ExecReload=/bin/kill -HUP $MAINPID\n"
      // Any end but a stop by systemd starts it again, a clean exit included.
      "Restart=always\n"
      "RestartSec=5\n"
      // The event loop reports every 15 s; a loop that hangs is killed and restarted.
      "WatchdogSec=30\n"
      // Set here, so the service need not raise it itself.
      "LimitNOFILE=65536\n"
      // What it makes stays writable for the group that shares its home.
      "UMask=0007\n"
      // Its home, its serial ports and its network ports, and nothing else.
      "NoNewPrivileges=yes\n"
      "CapabilityBoundingSet=\n"
      "AmbientCapabilities=\n"
      "ProtectSystem=strict\n"
      "ReadWritePaths={}\n"
      "{}"
      "PrivateTmp=yes\n"
      "PrivateMounts=yes\n"
      "DevicePolicy=closed\n"
      "DeviceAllow=char-ttyS rw\n"
      "DeviceAllow=char-ttyUSB rw\n"
      "DeviceAllow=char-ttyACM rw\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectProc=invisible\n"
      "ProcSubset=pid\n"
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "MemoryDenyWriteExecute=yes\n"
      "RemoveIPC=yes\n"
      "PrivateIPC=yes\n"
      "SystemCallArchitectures=native\n"
      "SystemCallFilter=@system-service\n"
      "SystemCallFilter=~@privileged @resources\n"
      "SystemCallErrorNumber=EPERM\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      // WorkingDirectory takes the path as it stands: quotes would become part of it.
      kServiceDisplayName, execStart, PathSetting(settings.home.string()), user, home, protectHome);
}

std::string HomeOwner(const std::filesystem::path& home) {
  struct stat info {};
  if (stat(home.c_str(), &info) != 0 || info.st_uid == 0) {
    return {};
  }
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_name;
  }
  // systemd takes a number for an account that has no name.
  return std::to_string(info.st_uid);
}

namespace {

// A private folder for the unit file while systemd checks it.
class CheckFolder {
 public:
  CheckFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "talvero-unit.XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "cannot make a folder in /tmp");
    }
    path_ = name;
  }
  ~CheckFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  CheckFolder(const CheckFolder&) = delete;
  CheckFolder& operator=(const CheckFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void AddWarning(RegistrationResult& result, const std::string& warning) {
  result.warning += result.warning.empty() ? "" : "\n";
  result.warning += warning;
}

}  // namespace

std::string HomeProblem(const std::filesystem::path& home) {
  std::error_code ec;
  const auto status = std::filesystem::status(home, ec);
  if (!home.is_absolute()) {
    return fmt::format("the home folder {} is not an absolute path", home.string());
  }
  if (status.type() == std::filesystem::file_type::not_found) {
    return fmt::format("the home folder {} does not exist", home.string());
  }
  if (ec) {
    return fmt::format("the home folder {} cannot be read: {}", home.string(), ec.message());
  }
  if (status.type() != std::filesystem::file_type::directory) {
    return fmt::format("the home {} is not a folder", home.string());
  }
  return {};
}

RegistrationResult InstallService(ServiceManager& manager, const UnitFileSettings& settings,
                                  const UnitFolders& folders) {
  const auto path = folders.local / UnitFileName();
  if (const std::string problem = UnitSettingsProblem(settings); !problem.empty()) {
    return Failed("install", problem);
  }
  const std::string text = UnitFileText(settings);
  // Checked before it takes the place of a unit that works: systemd would
  // refuse a bad one only at the start, long after this reported success.
  try {
    const CheckFolder check;
    const auto candidate = check.path() / UnitFileName();
    ReplaceFileWith(candidate, text, kPublicFileMode);
    if (const std::string wrong = manager.VerifyUnit(candidate.string()); !wrong.empty()) {
      return Failed("install", fmt::format("systemd refuses {}: {}", path.string(), wrong));
    }
  } catch (const std::exception& e) {
    return Failed("install", e.what());
  }
  const bool replaced = Exists(path);
  try {
    ReplaceFileWith(path, text, kPublicFileMode);
  } catch (const std::exception& e) {
    return Failed("install", e.what());
  }
  const bool running = manager.IsRunning();
  // Enabling only makes links between unit files: it works without a running systemd.
  std::vector<std::vector<std::string>> calls;
  if (running) {
    calls.push_back({"daemon-reload"});
  }
  calls.push_back({"enable", UnitFileName()});
  for (const auto& args : calls) {
    if (const auto error = manager.Systemctl(args); !error.empty()) {
      return Failed("install", error);
    }
  }
  RegistrationResult result{true, "Service installed successfully", {}};
  if (replaced) {
    AddWarning(result, fmt::format("{} replaces the unit file that was there", path.string()));
  }
  if (const auto packaged = folders.packaged / UnitFileName(); Exists(packaged)) {
    AddWarning(result, fmt::format("{} overrides the package's {} until it is removed",
                                   path.string(), packaged.string()));
  }
  if (!running) {
    AddWarning(result,
               fmt::format("systemd is not running: {} is enabled and starts at the next boot",
                           UnitFileName()));
  }
  return result;
}

RegistrationResult UninstallService(ServiceManager& manager, const UnitFolders& folders) {
  const auto path = folders.local / UnitFileName();
  const auto packaged = folders.packaged / UnitFileName();
  if (!Exists(path)) {
    if (Exists(packaged)) {
      return Failed("uninstall",
                    fmt::format("{} comes with the package talvero: \"dpkg -r talvero\" removes "
                                "it, \"systemctl disable --now {}\" keeps it from running",
                                packaged.string(), UnitFileName()));
    }
    return Failed("uninstall", fmt::format("{} is not installed", UnitFileName()));
  }
  const bool running = manager.IsRunning();
  // A service whose unit file is gone would run on, out of systemd's reach.
  std::vector<std::vector<std::string>> calls;
  if (running) {
    calls.push_back({"stop", UnitFileName()});
  }
  calls.push_back({"disable", UnitFileName()});
  for (const auto& args : calls) {
    if (const auto error = manager.Systemctl(args); !error.empty()) {
      return Failed("uninstall", error);
    }
  }
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) || ec) {
    return Failed("uninstall", fmt::format("cannot remove {}: {}", path.string(), ec.message()));
  }
  if (running) {
    if (const auto error = manager.Systemctl({"daemon-reload"}); !error.empty()) {
      return Failed("uninstall", error);
    }
  }
  RegistrationResult result{true, "Service uninstalled successfully", {}};
  if (Exists(packaged)) {
    AddWarning(result,
               fmt::format("the package's {} is in force again, disabled", packaged.string()));
  }
  return result;
}

}  // namespace talvero
