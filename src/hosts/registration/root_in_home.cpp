#include "hosts/registration/root_in_home.hpp"

#include <fmt/format.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/registration/service_registration.hpp"

namespace talvero {
namespace {

// A word of a command line as a shell reads it.
std::string ShellWord(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789/._-+:@%,=") == std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

std::string RootInHomeRefusal(const HomeRunner& runner, const std::filesystem::path& home,
                              const std::string& modeOption) {
  if (runner.effectiveUid != 0 || runner.homeOwnerUid == 0) {
    return {};
  }
  const std::string mode = modeOption.empty() ? "" : modeOption + " ";
  std::string text = fmt::format(
      "talvero: not run as root in {0}, which belongs to {1}: what root made there the "
      "service, which runs as {1}, could no longer change. Run it as {1}:\n"
      "    sudo -u {2} talvero {3}--home {4}\n",
      home.string(), runner.homeOwnerName, ShellWord(runner.homeOwnerName), mode,
      ShellWord(home.string()));
  if (modeOption.empty() && runner.operatorsGroup) {
    text += fmt::format(
        "or as a member of the group {0}, who may start and stop the service without root:\n"
        "    sudo adduser YOUR-NAME {0}    (then log in again)\n"
        "    talvero --home {1}\n",
        kOperatorsGroup, ShellWord(home.string()));
  }
  return text;
}

HomeRunner CurrentHomeRunner(const std::filesystem::path& home) {
  HomeRunner runner;
  runner.effectiveUid = geteuid();
  struct stat info {};
  if (stat(home.c_str(), &info) != 0) {
    runner.homeOwnerUid = 0;
    return runner;
  }
  runner.homeOwnerUid = info.st_uid;
  runner.homeOwnerName = HomeOwner(home);
  runner.operatorsGroup = getgrnam(kOperatorsGroup) != nullptr;
  return runner;
}

}  // namespace talvero
