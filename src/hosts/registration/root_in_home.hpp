#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace talvero {

// Who may run the receiver, its monitor or its console in a home folder.
struct HomeRunner {
  uid_t effectiveUid = 0;
  uid_t homeOwnerUid = 0;
  std::string homeOwnerName;    // the owner's account name (or number)
  bool operatorsGroup = false;  // the group talvero-operators exists
};

inline constexpr const char* kOperatorsGroup = "talvero-operators";

// Why root must not run in this home: what root made there (a database, a
// log, a lock) the folder's owner, under whom the service runs, could no
// longer change. Gives the refusal with how to run it instead; empty when
// the run is fine (not root, or root's own folder). modeOption is the mode's
// switch as typed ("", "--monitor", "--service").
std::string RootInHomeRefusal(const HomeRunner& runner, const std::filesystem::path& home,
                              const std::string& modeOption);

// The runner for this process and this home; nothing is refused when the
// home cannot be looked at (it is reported where it is opened).
HomeRunner CurrentHomeRunner(const std::filesystem::path& home);

}  // namespace talvero
