/*
 * Checks that InstanceLock::Take gives the lock to one process at a time, frees it once the
 * holding optional is destroyed, and fails with a readable reason when the folder is missing or a
 * symbolic link stands where the lock file goes. A forked child makes each second attempt, so
 * holding is tested across separate processes.
 */
#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using Result = InstanceLock::Result;

// Whether another process can take the lock now.
Result TakeInChild(const std::filesystem::path& file) {
  // The child's Result comes back as its exit status, and WEXITSTATUS keeps only the low eight
  // bits, so every Result value must fit in that range.
  const pid_t child = fork();
  if (child == 0) {
    std::optional<InstanceLock> lock;
    std::string error;
    // _exit ends the child without running atexit handlers or static destructors, so the test
    // framework state it copied from the parent is never torn down twice.
    _exit(static_cast<int>(InstanceLock::Take(file, lock, error)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<Result>(WEXITSTATUS(status));
}

TEST(InstanceLockTest, OneHolderAtATimeUntilItGoes) {
  testing::TempDir dir;
  const auto file = dir.path() / "console.lock";
  std::string error;
  {
    std::optional<InstanceLock> lock;
    ASSERT_EQ(InstanceLock::Take(file, lock, error), Result::Taken) << error;
    ASSERT_TRUE(lock);
    // While the parent's optional still holds the lock, a second process is told HeldElsewhere
    // rather than Failed.
    EXPECT_EQ(TakeInChild(file), Result::HeldElsewhere);
  }
  // The optional went out of scope at the closing brace, and that alone releases the lock for the
  // next process.
  EXPECT_EQ(TakeInChild(file), Result::Taken);
}

TEST(InstanceLockTest, AFolderThatIsNotThereIsAFailureWithItsReason) {
  testing::TempDir dir;
  std::optional<InstanceLock> lock;
  std::string error;
  EXPECT_EQ(InstanceLock::Take(dir.path() / "missing" / "console.lock", lock, error),
            Result::Failed);
  EXPECT_FALSE(lock);
  EXPECT_EQ(error, "No such file or directory");
}

TEST(InstanceLockTest, ALinkPlantedInTheFilesPlaceIsAFailureAndItsTargetIsNotMade) {
  testing::TempDir dir;
  const auto file = dir.path() / "console.lock";
  // The link points at a path that does not exist yet, so following it while creating the lock
  // file would make that path.
  std::filesystem::create_symlink(dir.path() / "made", file);
  std::optional<InstanceLock> lock;
  std::string error;
  EXPECT_EQ(InstanceLock::Take(file, lock, error), Result::Failed);
  EXPECT_FALSE(lock);
  EXPECT_EQ(error, "A symbolic link stands in its place, which is not followed");
  // Nothing appeared at the link's target, which shows the link was refused and not followed.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "made"));
}

}  // namespace
}  // namespace talvero
