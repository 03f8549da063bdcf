/*
 * Starts the service as a child process with chosen arguments and environment, its output sent to
 * a file, and stands a pseudo-terminal in for the station's serial line under a port name in a
 * device folder. A test makes the StationPty before starting the Receiver, so that the port's link
 * exists when the service opens it, and calls ReleaseSlave once the service is listening.
 * ReadUntil and ReadFor share the pending_ buffer, so bytes read past one call's marker are handed
 * to the next call. The remaining helpers poll a condition, read the "All msg" log, and talk TCP
 * over the loopback.
 */
#include "e2e/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "support/file_bytes.hpp"

// The test process's own environment, copied into the child's minus any name that extraEnv sets
// again.
extern char** environ;

namespace talvero::e2e {
namespace {

// True only when poll reports an event in time; a timeout or an error both give false. A hang-up
// also counts as an event, so a read that follows may still return 0 or -1.
bool Readable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

}  // namespace

std::vector<std::string> FailingSyncEnvironment(const std::filesystem::path& flag) {
  // The preloaded library is handed the flag's path; tests create and remove that file to switch
  // the failure on and off while the receiver runs.
  std::vector<std::string> env{std::string("LD_PRELOAD=") + TALVERO_FAILING_SYNC,
                               "TALVERO_FAIL_SYNC=" + flag.string()};
#ifdef TALVERO_SANITIZED
  // The sanitizer's runtime wants to be loaded first; the preloaded library is.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Appends to any inherited options with a colon, so "detect_leaks=0" becomes
  // "detect_leaks=0:verify_asan_link_order=0"; the inherited variable is then dropped by the
  // override rule in Receiver.
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
#endif
  return env;
}

// The condition is polled every 20 ms. When it is true at the first call the result is true even
// with a zero timeout.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Receiver::Receiver(const std::vector<std::string>& args, const std::filesystem::path& stderrFile,
                   const std::vector<std::string>& extraEnv)
    : Receiver(TALVERO_EXE, args, stderrFile, extraEnv) {}

Receiver::Receiver(const std::filesystem::path& executable, const std::vector<std::string>& args,
                   const std::filesystem::path& stderrFile,
                   const std::vector<std::string>& extraEnv) {
  // argv[0] is the executable's path. The strings must outlive the argv and envp pointers until
  // posix_spawn returns.
  std::vector<std::string> argStrings{executable.string()};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  // A variable of extraEnv replaces the inherited one: with both, the program
  // would read whichever comes first.
  const auto overridden = [&](std::string_view entry) {
    // The name keeps its '=', so "PATH=" does not match "PATHX=...". An entry with no '=' gives an
    // empty name, which matches whenever extraEnv is not empty, and is then dropped.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    return std::ranges::any_of(extraEnv, [&](const std::string& e) { return e.starts_with(name); });
  };
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) {
      envStrings.emplace_back(*e);
    }
  }
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : envStrings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error go to one file; O_APPEND keeps the two descriptors from
  // writing over each other's lines.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stderrFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // posix_spawn returns its error number instead of setting errno, and it fills pid_ only on
  // success.
  const int error =
      posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw std::runtime_error("cannot start " + executable.string());
  }
}

// A child whose exit WaitExit never saw is killed and reaped, so that no receiver outlives its
// test.
Receiver::~Receiver() {
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

void Receiver::Signal(int signal) {
  kill(pid_, signal);
}

// The status is the exit code, or 128 plus the signal (SIGKILL, 9, gives 137); it is nullopt on
// timeout. Once it is known, later calls return it at once.
std::optional<int> Receiver::WaitExit(std::chrono::milliseconds timeout) {
  WaitUntil(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_.has_value();
      },
      timeout);
  return status_;
}

StationPty::StationPty(const std::filesystem::path& devDir, const std::string& portName) {
  // Neither side may be inherited by the receiver: a hang-up must be one.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("cannot open a pseudo-terminal");
  }
  const char* slaveName = ptsname(master_);
  // Raw mode on the slave, so the line discipline passes every byte unchanged.
  slave_ = open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios tio{};
  tcgetattr(slave_, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave_, TCSANOW, &tio);
  std::filesystem::create_directories(devDir);
  // The port name is a symlink, e.g. devDir/"COM1", to the slave's device path; create_symlink
  // throws if the name already exists.
  link_ = devDir / portName;
  std::filesystem::create_symlink(slaveName, link_);
}

StationPty::~StationPty() {
  // The name goes before the pseudo-terminal: its number is handed out again
  // as soon as it is free, to any process of the machine, and a link left
  // behind would lead a receiver that tries the port again into that one's
  // line, there to read its answers.
  std::error_code ignored;
  std::filesystem::remove(link_, ignored);
  if (slave_ >= 0) {
    close(slave_);
  }
  close(master_);
}

// Harmless to call twice. Afterwards only the receiver holds the slave side open.
void StationPty::ReleaseSlave() {
  if (slave_ >= 0) {
    close(slave_);
    slave_ = -1;
  }
}

// Returns everything up to and including the marker and keeps the rest: with pending "AB\x14CD"
// and marker "\x14", it gives "AB\x14" and keeps "CD". On timeout it returns all pending bytes,
// without the marker.
std::string StationPty::ReadUntil(const std::string& until, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (pending_.find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !Readable(master_, left)) {
      break;
    }
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    // With no slave open, poll keeps reporting a hang-up and read fails at once; the short sleep
    // keeps the loop from spinning until the deadline.
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
  const auto at = pending_.find(until);
  const size_t take = at == std::string::npos ? pending_.size() : at + until.size();
  std::string taken = pending_.substr(0, take);
  pending_.erase(0, take);
  return taken;
}

// Always waits out the whole span and returns the buffer emptied, including bytes left over by
// ReadUntil; "" means nothing arrived.
std::string StationPty::ReadFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    if (Readable(master_, left)) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  return std::exchange(pending_, {});
}

void StationPty::Write(const std::string& bytes) {
  // A short write counts as a failure; it is not retried.
  if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot write to the pseudo-terminal");
  }
}

// Files are concatenated in directory order, which is unspecified, so the text serves only for
// searches.
std::string ServiceAllMsgLog(const std::filesystem::path& home) {
  std::string text;
  const auto folder = home / "Log_Service" / "All msg";
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      text += testing::ReadFile(entry.path());
    }
  }
  return text;
}

// Readiness rests on the single UDP listening line of the log.
bool ServiceListensOnBoth(const std::filesystem::path& home, uint16_t port) {
  return ServiceAllMsgLog(home).find("Server Listen UDP Port " + std::to_string(port)) !=
         std::string::npos;
}

// SO_REUSEADDR lets a port still in TIME_WAIT from an earlier test be bound again; SOCK_CLOEXEC
// keeps the listener out of spawned receivers. The caller owns the returned descriptor.
int ListenOnLoopback(uint16_t port, int backlog) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, backlog) != 0) {
    ::close(listener);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  return listener;
}

// Reads until the peer closes or 5 s pass with no data, and returns whatever arrived. A failed
// connect or send gives "". MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE
// in the test.
std::string TcpExchange(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) {
        break;
      }
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return reply;
}

std::string HttpGet(uint16_t port, const std::string& target) {
  // "Connection: close" makes the server close after its reply, so the read loop ends on
  // end-of-file instead of waiting out 5 s.
  return TcpExchange(port,
                     "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

}  // namespace talvero::e2e
