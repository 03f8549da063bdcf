/*
 * Runs PostgreSQL's tools as child processes to make, start, stop and query a throwaway cluster,
 * and pairs two such clusters as a primary and its synchronous standby. Every action goes through
 * Run: it forks, joins the child's stdout and stderr in one pipe, runs the tool as the user
 * postgres when the test is root, and throws with the output on failure. Constructors make the
 * data folder, fill it by initdb or pg_basebackup, take a free port and start; the destructor
 * stops a running server.
 */
#include "support/postgres_server.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/unit_socket.hpp"

namespace talvero::testing {
namespace {

// Reads to end of file, retrying reads interrupted by a signal. A read error ends the loop with
// whatever text came before it.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

PostgresServer::PostgresServer() {
  // All five tools are checked before any folder is made, so a missing install fails with one
  // direct message.
  for (const char* program : {"initdb", "pg_ctl", "postgres", "psql", "pg_basebackup"}) {
    const std::filesystem::path binary = std::filesystem::path(kBinDir) / program;
    if (::access(binary.c_str(), X_OK) != 0) {
      throw std::runtime_error("PostgreSQL 15 is missing: no " + binary.string() +
                               " (scripts/setup.sh installs postgresql-15)");
    }
  }
  MakeDataFolder();
  Run("initdb", {"-D", data_.string(), "--auth=trust", "-U", "postgres", "--no-sync", "-E", "UTF8",
                 "--locale=C"});
  port_ = FreePort();
  Start();
}

PostgresServer::PostgresServer(const StandbyOf& standby) {
  MakeDataFolder();
  // -R: the copy follows the primary once started (standby.signal, primary_conninfo).
  Run("pg_basebackup", {"-h", "127.0.0.1", "-p", std::to_string(standby.primary.Port()), "-U",
                        "postgres", "-D", data_.string(), "-R", "-X", "stream", "--no-sync"});
  // The standby runs under this cluster_name, the name PostgresPair waits to see as synchronous in
  // pg_stat_replication.
  options_ = " -c cluster_name=" + standby.name;
  port_ = FreePort();
  Start();
}

void PostgresServer::MakeDataFolder() {
  data_ = dir_.path() / "data";
  // As an ordinary user nothing is prepared, and initdb or pg_basebackup creates the folder
  // itself.
  if (::geteuid() != 0) {
    return;
  }
  const passwd* user = ::getpwnam("postgres");
  if (user == nullptr) {
    throw std::runtime_error("no user postgres to run PostgreSQL as (postgresql-15 makes it)");
  }
  // The user postgres must reach its folder through the temporary one.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
  std::filesystem::create_directory(data_);
  // PostgreSQL refuses a data folder that others may read, so only the owner keeps access.
  std::filesystem::permissions(data_, std::filesystem::perms::owner_all);
  if (::chown(data_.c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw std::runtime_error("cannot hand " + data_.string() +
                             " to postgres: " + std::strerror(errno));
  }
}

PostgresServer::~PostgresServer() {
  // A failing stop is printed instead of thrown, since an exception leaving a destructor would end
  // the process.
  if (running_) {
    try {
      Stop();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "PostgreSQL of the test did not stop: %s\n", e.what());
    }
  }
}

std::string PostgresServer::ConnInfo() const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=postgres";
}

void PostgresServer::Start() {
  // fsync off: the test's cluster need not outlive a power cut, and its
  // commits are then fast on a busy machine.
  Run("pg_ctl",
      {"-D", data_.string(), "-l", (data_ / "server.log").string(), "-w", "-t", "60", "-o",
       "-p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -k " + data_.string() +
           " -c fsync=off" + options_,
       "start"});
  running_ = true;
}

void PostgresServer::Promote() {
  Run("pg_ctl", {"-D", data_.string(), "-w", "-t", "60", "promote"});
}

void PostgresServer::Stop() {
  // Cleared before pg_ctl runs, so a stop that throws is not tried again by the destructor.
  running_ = false;
  Run("pg_ctl", {"-D", data_.string(), "-m", "immediate", "-w", "stop"});
}

std::string PostgresServer::Sql(const std::string& sql) const {
  return Run("psql", {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "postgres", "-d",
                      "postgres", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql});
}

std::string PostgresServer::Run(const std::string& program,
                                const std::vector<std::string>& args) const {
  std::vector<std::string> command;
  // PostgreSQL will not run as root, so every tool is wrapped in runuser as postgres.
  if (::geteuid() == 0) {
    command = {"/sbin/runuser", "-u", "postgres", "--"};
  }
  command.push_back((std::filesystem::path(kBinDir) / program).string());
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into command's strings, which stay alive until execv in the child.
  for (std::string& arg : command) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  int pipeFds[2];
  // O_CLOEXEC keeps the originals out of the exec'd program. Only the dup2 copies on stdout and
  // stderr remain, so the parent sees end of file once those close.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  // In the child, errors go into the same pipe as output. A failed chdir exits 126 and a failed
  // exec exits 127, and the parent throws on either.
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(pipeFds[1], STDERR_FILENO);
    // The user postgres may not read the test's own working folder.
    if (::chdir("/") != 0) {
      ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The pipe is read to end of file before waitpid, so a program writing a lot cannot block on a
  // full pipe while the parent waits.
  const std::string output = ReadAll(pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal counts as failure, like a nonzero exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(program + " failed: " + output);
  }
  return output;
}

// primary_ is declared first, so it is built and running before the standby's base backup reads
// from it.
PostgresPair::PostgresPair() : standby_(PostgresServer::StandbyOf{primary_, "standby1"}) {
  // Named on the primary only: the promoted standby has no standby of its
  // own to wait for.
  primary_.Sql("ALTER SYSTEM SET synchronous_standby_names = 'standby1'");
  primary_.Sql("ALTER SYSTEM SET synchronous_commit = on");
  // pg_reload_conf applies the ALTER SYSTEM settings without a restart.
  primary_.Sql("SELECT pg_reload_conf()");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls every 100 ms until the primary reports standby1 as sync, giving up after 30 seconds.
  while (primary_.Sql("SELECT sync_state FROM pg_stat_replication "
                      "WHERE application_name = 'standby1'") != "sync\n") {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the standby did not become synchronous within 30 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string PostgresPair::ConnInfo() const {
  return "host=127.0.0.1,127.0.0.1 port=" + std::to_string(primary_.Port()) + "," +
         std::to_string(standby_.Port()) +
         " user=postgres dbname=postgres target_session_attrs=read-write";
}

}  // namespace talvero::testing
