/*
 * Runs systemctl and systemd-analyze as child processes for service registration and turns their
 * result into a failure text, empty on success. RunTool spawns the program with standard error,
 * and standard output when asked, writing into one pipe, reads that pipe to its end, then reaps
 * the child. Systemctl and VerifyUnit read the run it gives. IsRunning asks sd_booted whether
 * systemd is the init system.
 */
#include "platform/systemd/service_manager.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace talvero {
namespace {

// Drops trailing line breaks and spaces so a tool's output reads as one message.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

bool SystemdManager::IsRunning() {
  return sd_booted() > 0;
}

namespace {

struct ToolRun {
  int spawnError = 0;  // the program could not be started
  bool succeeded = false;
  std::string output;  // standard error, and standard output when asked for
};

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, bool withStdout) {
  ToolRun run;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    run.spawnError = errno;
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child needs only the write end, which becomes its standard error.
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  if (withStdout) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }

  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  run.spawnError = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read returns 0 once the child has closed its own;
  // without this the loop below would never end.
  close(pipeFds[1]);
  if (run.spawnError == 0) {
    char buffer[512];
    ssize_t n = 0;
    // A read interrupted by a signal is retried; any other error ends the loop as end of file
    // does.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
        run.output.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  close(pipeFds[0]);
  if (run.spawnError != 0) {
    return run;
  }
  int status = 0;
  // The child is reaped even after interrupts; the run counts as a success only for a normal exit
  // with code 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.output = Trimmed(std::move(run.output));
  return run;
}

}  // namespace

std::string SystemdManager::Systemctl(const std::vector<std::string>& args) {
  const ToolRun run = RunTool("systemctl", args, false);
  if (run.spawnError != 0) {
    return fmt::format("cannot run systemctl: {}", std::strerror(run.spawnError));
  }
  if (run.succeeded) {
    return {};
  }
  // A failure that printed nothing is named by its first argument, e.g. "systemctl enable failed".
  return run.output.empty() ? fmt::format("systemctl {} failed", args.empty() ? "" : args[0])
                            : run.output;
}

std::string SystemdManager::VerifyUnit(const std::string& unitFile) {
  // Not the manual pages: a receiver installed from a build has none.
  const ToolRun run = RunTool("systemd-analyze", {"verify", "--man=no", unitFile}, true);
  // With no systemd-analyze on the machine the check is skipped, not failed.
  if (run.spawnError == ENOENT) {
    return {};
  }
  if (run.spawnError != 0) {
    return fmt::format("cannot run systemd-analyze: {}", std::strerror(run.spawnError));
  }
  // It exits 0 on unknown keys and the like, and may speak of other units of
  // the machine: the lines that name this file count, and a failure.
  std::string found;
  const std::string name = std::filesystem::path(unitFile).filename().string();
  size_t at = 0;
  while (at < run.output.size()) {
    // find gives npos for a last line without a newline; the min clips it to the text's end, and
    // at then passes the size, ending the loop.
    const size_t end = std::min(run.output.find('\n', at), run.output.size());
    const std::string_view line = std::string_view(run.output).substr(at, end - at);
    if (line.find(name) != std::string_view::npos) {
      found += found.empty() ? "" : "\n";
      found += line;
    }
    at = end + 1;
  }
  if (!found.empty()) {
    return found;
  }
  return run.succeeded ? std::string() : run.output;
}

}  // namespace talvero
