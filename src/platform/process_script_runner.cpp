/*
 * Runs a bash script as a child process in a process group of its own, with a time limit kept by
 * an asio timer that kills the whole group. A waiter thread copies the script's standard error to
 * ours, reaps the child, and posts back to the io_context. There, on the event thread, the
 * deadline is cancelled and the done callback gets an outcome with a failure text. The event
 * thread and the waiter thread share child_ and the thread handle. The timedOut_ flag is written
 * and read only on the event thread.
 */
#include "platform/process_script_runner.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/asio.hpp"

// Passed to posix_spawnp so that the script inherits this process's environment.
extern char** environ;

namespace talvero {

class ProcessScriptRunner::Impl {
 public:
  Impl(boost::asio::io_context& io, std::chrono::seconds limit)
      : io_(io), limit_(limit), deadline_(io) {}

  // The script's whole process group is killed so that the waiter's read and waitpid return; only
  // then can the thread be joined.
  ~Impl() {
    deadline_.cancel();
    if (waiter_.joinable()) {
      kill(-child_, SIGKILL);
      waiter_.join();
    }
  }

  bool Run(const std::filesystem::path& script, const std::vector<std::string>& args,
           std::function<void(ScriptOutcome)> done) {
    std::error_code error;
    // A script that is not a readable regular file is refused before any process starts; done is
    // then never called.
    if (!std::filesystem::is_regular_file(script, error) || access(script.c_str(), R_OK) != 0) {
      return false;
    }
    if (waiter_.joinable()) {
      waiter_.join();  // the previous script has ended: its outcome was posted
    }
    // argv holds pointers into words, which outlives the spawn call; posix_spawnp looks bash up on
    // PATH.
    std::vector<std::string> words{"bash", script.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program ignores SIGPIPE; a script gets the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group id of 0 makes the child lead a new group whose id is its pid, so kill(-pid)
    // also reaches the programs the script started.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The script's standard error comes through a pipe: passed on as it
    // comes, and its last line kept for the operator.
    int errors[2];
    // Both ends are close-on-exec; the dup2 action gives the child a stderr without that flag, so
    // the script holds no stray copy of either end.
    if (pipe2(errors, O_CLOEXEC) != 0) {
      posix_spawnattr_destroy(&attributes);
      return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "bash", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent drops its write end at once, so that the read end reaches end of file once the
    // script and its children have closed theirs.
    close(errors[1]);
    if (spawned != 0) {
      close(errors[0]);
      return false;
    }
    child_ = pid;
    timedOut_ = false;
    deadline_.expires_after(limit_);
    deadline_.async_wait([this, pid](const boost::system::error_code& ec) {
      if (!ec) {
        timedOut_ = true;
        // The flag makes Outcome report the time limit instead of the SIGKILL that the status will
        // show.
        kill(-pid, SIGKILL);
      }
    });
    waiter_ = std::thread([this, pid, errorsIn = errors[0], done = std::move(done)]() mutable {
      std::string lastLine = PassOnErrors(errorsIn, pid);
      int status = 0;
      // Retries only when a signal interrupted the wait.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      boost::asio::post(io_,
                        [this, status, lastLine = std::move(lastLine), done = std::move(done)] {
                          // The script has ended, so the timer must not fire for it any more.
                          deadline_.cancel();
                          ScriptOutcome outcome = Outcome(status);
                          // For example, "ended with exit code 2" becomes "ended with exit code 2:
                          // no such file" when that was the last line on standard error.
                          if (!outcome.ok && !lastLine.empty()) {
                            outcome.failure += ": " + lastLine;
                          }
                          done(std::move(outcome));
                        });
    });
    return true;
  }

 private:
  // Copies the script's standard error to ours until the script has ended
  // (a program it left running may keep the pipe open: it is not waited
  // for); answers the last line that was not blank, at most 100 bytes of it (the
  // console shows it in its fixed window).
  static std::string PassOnErrors(int errorsIn, pid_t pid) {
    std::string line;
    std::string last;
    const auto take = [&](const char* bytes, size_t count) {
      [[maybe_unused]] const ssize_t passed = write(STDERR_FILENO, bytes, count);
      for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n') {
          // A line counts only if it holds something besides spaces, tabs and CR, so CRLF endings
          // and blank lines never replace the kept line.
          if (line.find_first_not_of(" \t\r") != std::string::npos) {
            last = line;
          }
          line.clear();
        } else if (line.size() < 100) {
          line += bytes[i];
        }
      }
    };
    std::array<char, 4096> buffer{};
    for (bool ended = false;;) {
      pollfd wait{errorsIn, POLLIN, 0};
      // The 100 ms timeout lets the loop notice that the script has ended even while a program it
      // left running keeps the pipe open.
      if (poll(&wait, 1, 100) > 0) {
        const ssize_t got = read(errorsIn, buffer.data(), buffer.size());
        if (got > 0) {
          take(buffer.data(), static_cast<size_t>(got));
          continue;
        }
        // A read of 0 means every writer has closed the pipe; any error other than EINTR also ends
        // the copying.
        if (got == 0 || errno != EINTR) {
          break;
        }
      }
      // This point is reached only after a round that found nothing to read. Once the script has
      // ended, one more such round ends the loop.
      if (ended) {
        break;
      }
      // Once the script has ended, what it wrote is read to the end, then no more.
      siginfo_t info{};
      // WNOWAIT leaves the child unreaped, so the waiter's waitpid still receives its status.
      ended = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
              info.si_pid == pid;
    }
    close(errorsIn);
    // A last line without a trailing newline counts as well.
    if (line.find_first_not_of(" \t\r") != std::string::npos) {
      last = line;
    }
    return last;
  }

  // For example, exit status 3 gives {false, "ended with exit code 3"}, and SIGTERM gives "was
  // ended by signal 15".
  ScriptOutcome Outcome(int status) const {
    if (timedOut_) {
      return {false, fmt::format("did not end within {} s and was stopped", limit_.count())};
    }
    if (WIFEXITED(status)) {
      const int code = WEXITSTATUS(status);
      return {code == 0, code == 0 ? "" : fmt::format("ended with exit code {}", code)};
    }
    if (WIFSIGNALED(status)) {
      return {false, fmt::format("was ended by signal {}", WTERMSIG(status))};
    }
    return {false, "ended in an unknown way"};
  }

  boost::asio::io_context& io_;
  const std::chrono::seconds limit_;
  boost::asio::steady_timer deadline_;
  std::thread waiter_;
  pid_t child_ = 0;
  bool timedOut_ = false;
};

ProcessScriptRunner::ProcessScriptRunner(boost::asio::io_context& io, std::chrono::seconds limit)
    : impl_(std::make_unique<Impl>(io, limit)) {}

// Defined here, where Impl is complete, so that the unique_ptr can delete it.
ProcessScriptRunner::~ProcessScriptRunner() = default;

bool ProcessScriptRunner::Run(const std::filesystem::path& script,
                              const std::vector<std::string>& args,
                              std::function<void(ScriptOutcome)> done) {
  return impl_->Run(script, args, std::move(done));
}

}  // namespace talvero
