/*
 * Tests ProcessScriptRunner, which runs a shell script as a child process under a time limit and
 * reports a ScriptOutcome through a callback on the io_context. Script writes the body to one
 * fixed file in a temporary directory, so each call replaces the script before it. RunToEnd starts
 * the script and runs the loop for up to ten seconds until the callback fires, and gives back
 * nothing if Run refused to start. The tests cover exit codes, signals, argument passing and the
 * last standard-error line in the failure text. They also cover missing scripts, the time limit
 * ending the script along with its children, and a runner that goes away stopping a running
 * script.
 */
#include "platform/process_script_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/text_file.hpp"
#include "platform/asio.hpp"
#include "platform/run_until.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using std::chrono::seconds;

class ProcessScriptRunnerTest : public ::testing::Test {
 protected:
  std::filesystem::path Script(const std::string& body) {
    const std::filesystem::path file = dir.path() / "script.sh";
    ReplaceFileWith(file, body);  // not executable: bash reads it
    return file;
  }

  std::optional<ScriptOutcome> RunToEnd(ProcessScriptRunner& runner,
                                        const std::filesystem::path& script,
                                        const std::vector<std::string>& args = {}) {
    std::optional<ScriptOutcome> outcome;
    // Run returning false means the script never started, so no outcome is awaited.
    if (!runner.Run(script, args, [&](ScriptOutcome o) { outcome = o; })) {
      ADD_FAILURE() << "did not start";
      return std::nullopt;
    }
    // RunUntil's result is not checked: a script that outlasts ten seconds leaves the optional
    // empty, and the callers' ASSERT_TRUE reports that.
    testing::RunUntil(
        io, [&] { return outcome.has_value(); }, std::chrono::milliseconds(10000));
    return outcome;
  }

  testing::TempDir dir;
  boost::asio::io_context io;
};

TEST_F(ProcessScriptRunnerTest, TellsHowTheScriptEndedAndHandsItTheArguments) {
  ProcessScriptRunner runner(io, seconds(60));
  const auto args = dir.path() / "args.txt";
  // The script writes each argument followed by '|' into the file named by its first argument, so
  // "/a b" arriving whole shows that an argument with a space is passed as one.
  const auto ok =
      RunToEnd(runner, Script("printf '%s|' \"$@\" > \"$1\"\n"), {args.string(), "--home", "/a b"});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ReadWholeFile(args), args.string() + "|--home|/a b|");

  const auto failed = RunToEnd(runner, Script("exit 3\n"));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->failure, "ended with exit code 3");

  // $$ is the shell itself, so the script kills its own process and the outcome takes the signal
  // form.
  const auto killed = RunToEnd(runner, Script("kill -9 $$\n"));
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->ok);
  EXPECT_EQ(killed->failure, "was ended by signal 9");
}

// The operator sees why it failed: the last line the script wrote to its
// standard error, not one that came before nor a blank one after.
TEST_F(ProcessScriptRunnerTest, AFailureNamesTheLastErrorLineOfTheScript) {
  ProcessScriptRunner runner(io, seconds(60));
  // Each pair is a script body and the failure text it must produce.
  const std::pair<const char*, const char*> cases[] = {
      {"echo 'first' >&2\necho 'systemctl: Access denied' >&2\necho >&2\nexit 4\n",
       "ended with exit code 4: systemctl: Access denied"},
      {"printf 'no newline at the end' >&2\nexit 1\n",
       "ended with exit code 1: no newline at the end"},
      {"echo 'on standard output only'\nexit 2\n", "ended with exit code 2"},
      // A program left running holds the pipe: the outcome does not wait for it.
      {"sleep 3 &\necho 'left behind' >&2\nexit 5\n", "ended with exit code 5: left behind"},
  };
  for (const auto& [body, failure] : cases) {
    const auto outcome = RunToEnd(runner, Script(body));
    ASSERT_TRUE(outcome) << body;
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->failure, failure);
  }
  // Standard-error output with exit status 0 still counts as success and leaves the failure text
  // empty.
  const auto ok = RunToEnd(runner, Script("echo 'a warning' >&2\n"));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->failure, "");
}

TEST_F(ProcessScriptRunnerTest, AMissingScriptDoesNotStart) {
  ProcessScriptRunner runner(io, seconds(60));
  // Both a path that does not exist and a directory make Run refuse; the callbacks fail the test
  // if either is ever called.
  EXPECT_FALSE(runner.Run(dir.path() / "nowhere.sh", {}, [](ScriptOutcome) { FAIL(); }));
  EXPECT_FALSE(runner.Run(dir.path(), {}, [](ScriptOutcome) { FAIL(); }));
}

TEST_F(ProcessScriptRunnerTest, AHangingScriptIsStoppedWithItsChildrenAtTheLimit) {
  ProcessScriptRunner runner(io, seconds(1));
  const auto pidFile = dir.path() / "child.pid";
  // The script backgrounds a 60-second sleep, records its pid and waits for it, so only the
  // one-second limit can end the run.
  const auto outcome =
      RunToEnd(runner, Script("sleep 60 & echo $! > \"" + pidFile.string() + "\"\nwait\n"));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->failure, "did not end within 1 s and was stopped");
  const std::string pid = ReadWholeFile(pidFile);
  // The sleep went with its group: its process is gone or a zombie of init.
  const std::filesystem::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
  testing::RunUntil(
      io,
      [&] {
        std::error_code error;
        if (!std::filesystem::exists(proc, error)) {
          return true;
        }
        const std::string status = ReadWholeFile(proc / "stat");
        // In /proc/<pid>/stat the state letter follows the ") " that closes the command name, so
        // ") Z" marks a zombie.
        return status.find(") Z") != std::string::npos;
      },
      std::chrono::milliseconds(5000));
  std::error_code error;
  // A process still present after the wait must be a zombie; a live sleep fails here.
  if (std::filesystem::exists(proc, error)) {
    EXPECT_NE(ReadWholeFile(proc / "stat").find(") Z"), std::string::npos);
  }
}

TEST_F(ProcessScriptRunnerTest, GoingAwayStopsAScriptStillRunning) {
  const auto pidFile = dir.path() / "script.pid";
  {
    // The runner lives only in this block; its destruction at the closing brace must end the
    // script.
    ProcessScriptRunner runner(io, seconds(60));
    ASSERT_TRUE(runner.Run(Script("echo $$ > \"" + pidFile.string() + "\"\nsleep 60\n"), {},
                           [](ScriptOutcome) {}));
    // The whole line: the file exists a moment before the shell has written its number.
    ASSERT_TRUE(testing::RunUntil(io, [&] {
      return std::filesystem::exists(pidFile) && ReadWholeFile(pidFile).ends_with('\n');
    }));
  }
  const std::string pid = ReadWholeFile(pidFile);
  ASSERT_GT(pid.size(), 1u);
  std::error_code error;
  // No loop runs after the runner is gone, so its destruction alone must have removed the shell's
  // /proc entry.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n')), error));
}

}  // namespace
}  // namespace talvero
