/*
 * Checks the rule that refuses running as root in a home folder that another user owns, and the
 * message that tells the operator how to start it instead. Each HomeRunner holds the effective
 * uid, the folder owner's uid, the owner's name and whether an operators' group exists.
 * CurrentHomeRunner fills one from this process and the folder on disk.
 */
#include "hosts/registration/root_in_home.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace talvero {
namespace {

TEST(RootInHome, OnlyRootInAnotherUsersHomeIsRefused) {
  struct Case {
    const char* name;
    HomeRunner runner;
    bool refused;
  };
  // Refused only when the effective uid is 0 and the owner's uid is not. A non-root user in
  // someone else's folder passes, and so does root in a folder root owns.
  const Case cases[] = {
      {"the owner", {1000, 1000, "alice", true}, false},
      {"another user", {1001, 1000, "alice", true}, false},
      {"root in root's folder", {0, 0, "", true}, false},
      {"root in alice's folder", {0, 1000, "alice", false}, true},
      {"root in the service's folder", {0, 102, "talvero", true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal is checked by emptiness alone: empty text means allowed.
    EXPECT_EQ(RootInHomeRefusal(c.runner, "/var/lib/talvero", "").empty(), !c.refused);
  }
}

TEST(RootInHome, TheRefusalSaysHowToRunIt) {
  const HomeRunner root{0, 102, "talvero", true};
  // With the operators' group present, the message offers two ways: run as the owner through sudo,
  // or join the group.
  EXPECT_EQ(RootInHomeRefusal(root, "/var/lib/talvero", ""),
            "talvero: not run as root in /var/lib/talvero, which belongs to talvero: what root "
            "made there the service, which runs as talvero, could no longer change. Run it as "
            "talvero:\n"
            "    sudo -u talvero talvero --home /var/lib/talvero\n"
            "or as a member of the group talvero-operators, who may start and stop the service "
            "without root:\n"
            "    sudo adduser YOUR-NAME talvero-operators    (then log in again)\n"
            "    talvero --home /var/lib/talvero\n");
  // The monitor and the service are the owner's alone; a home with blanks is quoted.
  EXPECT_EQ(RootInHomeRefusal(root, "/srv/alarm station", "--monitor"),
            "talvero: not run as root in /srv/alarm station, which belongs to talvero: what root "
            "made there the service, which runs as talvero, could no longer change. Run it as "
            "talvero:\n"
            "    sudo -u talvero talvero --monitor --home '/srv/alarm station'\n");
  // Without the operators' group only the owner is named.
  const HomeRunner noGroup{0, 1000, "alice", false};
  // A home holding a quote is escaped for the shell: each ' becomes '\'' inside single quotes.
  EXPECT_EQ(RootInHomeRefusal(noGroup, "/home/alice/it's", "").find("talvero-operators"),
            std::string::npos);
  EXPECT_NE(RootInHomeRefusal(noGroup, "/home/alice/it's", "")
                .find("sudo -u alice talvero --home '/home/alice/it'\\''s'\n"),
            std::string::npos);
}

TEST(RootInHome, TheRunnerIsThisProcessAndTheFoldersOwner) {
  testing::TempDir dir;
  // A folder made by this test is owned by the test's user, so both uids equal geteuid().
  const HomeRunner runner = CurrentHomeRunner(dir.path());
  EXPECT_EQ(runner.effectiveUid, geteuid());
  EXPECT_EQ(runner.homeOwnerUid, geteuid());
  // A folder that is not there refuses nothing: opening it reports that.
  const HomeRunner missing = CurrentHomeRunner(dir.path() / "missing");
  // A folder that cannot be read yields owner uid 0, and owner 0 never refuses.
  EXPECT_EQ(missing.homeOwnerUid, 0u);
  EXPECT_EQ(RootInHomeRefusal({0, missing.homeOwnerUid, "", false}, dir.path() / "missing", ""),
            "");
}

}  // namespace
}  // namespace talvero
