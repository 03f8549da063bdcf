#include "hosts/entry.hpp"

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text_file.hpp"
#include "hosts/common/command_line.hpp"
#include "hosts/common/config_check.hpp"
#include "hosts/console/console_host.hpp"
#include "hosts/monitor/monitor_host.hpp"
#include "hosts/registration/root_in_home.hpp"
#include "hosts/registration/service_registration.hpp"
#include "hosts/service/service_host.hpp"
#include "hosts/version.hpp"
#include "log/exe_folder.hpp"
#include "platform/systemd/service_manager.hpp"

namespace talvero {
namespace {

int Register(const CommandLine& line) {
  SystemdManager manager;
  const UnitFolders folders;
  RegistrationResult result;
  if (line.mode == RunMode::Install) {
    UnitFileSettings unit;
    std::error_code error;
    unit.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      std::fprintf(stderr, "Cannot find this program's own file: %s\n", error.message().c_str());
      return 1;
    }
    unit.home = std::filesystem::path(ExeFolder()).parent_path();
    unit.homeGiven = !line.home.empty();
    unit.user = line.serviceUser.empty() ? HomeOwner(unit.home) : line.serviceUser;
    unit.receiverArgs = ReceiverOptionArgs(line);
    if (line.printUnit) {
      if (const std::string problem = UnitSettingsProblem(unit); !problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return 1;
      }
      std::printf("%s", UnitFileText(unit).c_str());
      return 0;
    }
    // A unit whose working folder or account is missing would only fail at its start.
    std::string problem = HomeProblem(unit.home);
    if (problem.empty() && !line.serviceUser.empty() &&
        getpwnam(line.serviceUser.c_str()) == nullptr) {
      problem = fmt::format("the user {} does not exist", line.serviceUser);
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "Service \"%s\" failed to install with error: \"%s\"\n",
                   kServiceDisplayName, problem.c_str());
      return 1;
    }
    result = InstallService(manager, unit, folders);
  } else {
    result = UninstallService(manager, folders);
  }
  if (!result.ok) {
    std::fprintf(stderr, "%s\n", result.message.c_str());
    return 1;
  }
  if (!result.warning.empty()) {
    for (const std::string_view warning : SplitLines(result.warning)) {
      std::fprintf(stderr, "Warning: %.*s\n", static_cast<int>(warning.size()), warning.data());
    }
  }
  if (!line.silent) {
    std::printf("%s\n", result.message.c_str());
  }
  return 0;
}

// Root in a home of another user would leave files there that the service
// cannot change; refused with how to run it instead.
bool RootMayRunHere(RunMode mode) {
  const char* option = mode == RunMode::Service   ? "--service"
                       : mode == RunMode::Monitor ? "--monitor"
                                                  : "";
  const std::filesystem::path home = std::filesystem::path(ExeFolder()).parent_path();
  const std::string refusal = RootInHomeRefusal(CurrentHomeRunner(home), home, option);
  if (refusal.empty()) {
    return true;
  }
  std::fprintf(stderr, "%s", refusal.c_str());
  return false;
}

// A home with the setgid bit is shared by its group (the package's home by
// the service and its operators): what is made there stays writable for the
// group, whoever of them made it.
void ShareHomeWithItsGroup() {
  struct stat info {};
  const std::string home = ExeFolder();
  if (stat(home.c_str(), &info) == 0 && (info.st_mode & S_ISGID) != 0) {
    const mode_t mask = umask(0);
    umask(mask & ~mode_t{0070});
  }
}

// A host runs in its home once root may run there.
int RunHost(const CommandLine& line, int (*run)(const CommandLine&)) {
  if (!RootMayRunHere(line.mode)) {
    return 1;
  }
  ShareHomeWithItsGroup();
  return run(line);
}

int CheckConfigOfHome(const CommandLine& line) {
  const ConfigReport report = CheckConfig(line, std::filesystem::path(ExeFolder()).parent_path());
  for (const std::string& text : report.lines) {
    std::printf("%s\n", text.c_str());
  }
  return report.ok ? 0 : 1;
}

}  // namespace

int RunProgram(int argc, char** argv) {
  // A standard output whose reader went away (a closed pipe) fails a write
  // with EPIPE instead of ending the program in the middle of an operation.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string_view program = argc > 0 ? argv[0] : "talvero";
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const CommandLineResult parsed = ParseCommandLine(args);
  if (!parsed.line) {
    std::fprintf(stderr, "%s: %s\n\n%s", std::string(program).c_str(), parsed.error.c_str(),
                 UsageText(program).c_str());
    return 2;
  }
  const CommandLine& line = *parsed.line;
  if (!line.home.empty()) {
    SetExeFolder(line.home);
  }
  switch (line.mode) {
    case RunMode::Help:
      std::printf("%s", UsageText(program).c_str());
      return 0;
    case RunMode::Version:
      std::printf("%s", VersionText().c_str());
      return 0;
    case RunMode::CheckConfig:
      return CheckConfigOfHome(line);
    case RunMode::Install:
    case RunMode::Uninstall:
      return Register(line);
    case RunMode::Service:
      return RunHost(line, RunServiceHost);
    case RunMode::Monitor:
      return RunHost(line, RunMonitorHost);
    case RunMode::Console:
      return RunHost(line, RunConsoleHost);
  }
  return 2;
}

}  // namespace talvero
