#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/systemd/service_manager.hpp"

namespace talvero {

inline constexpr const char* kServiceName = "TalveroService";
inline constexpr const char* kServiceDisplayName = "Talvero";

// Where -INSTALL writes the unit, and where the package puts its own, which a
// unit of the same name in the first folder overrides.
struct UnitFolders {
  std::filesystem::path local = "/etc/systemd/system";
  std::filesystem::path packaged = "/lib/systemd/system";
};

struct UnitFileSettings {
  std::filesystem::path executable;  // absolute
  std::filesystem::path home;        // absolute; the working folder of the service
  bool homeGiven = false;            // --home was on the command line
  std::string user;                  // the account the service runs as; empty: root
  // The receiver's options given with -INSTALL (--dev-dir, --metrics,
  // --station ...), for the service's command line.
  std::vector<std::string> receiverArgs;
};

struct RegistrationResult {
  bool ok = false;
  std::string message;  // the success or failure text for the operator
  std::string warning;  // what the operator must know even after a success
};

// What a unit file could not hold as given: a control character (a line
// break would start a setting of its own) in a path, the user or an
// argument. Empty when the settings can be written.
std::string UnitSettingsProblem(const UnitFileSettings& settings);

std::string UnitFileText(const UnitFileSettings& settings);

// The account the service should run as so that it can write its home: the
// owner of the folder, or empty when that is root or the folder cannot be read.
std::string HomeOwner(const std::filesystem::path& home);

// Why the service could not run in this home folder; empty when it can.
std::string HomeProblem(const std::filesystem::path& home);

// Has systemd check the unit, then writes it into the local unit folder,
// reloads systemd and enables the unit. A unit systemd refuses leaves the one
// in place untouched. Without a running systemd the unit is only enabled, to
// start at the next boot.
RegistrationResult InstallService(ServiceManager& manager, const UnitFileSettings& settings,
                                  const UnitFolders& folders);
// Stops and disables the unit, removes its file and reloads systemd; without a
// running systemd it only disables the unit and removes its file. The
// package's unit is not its to remove.
RegistrationResult UninstallService(ServiceManager& manager, const UnitFolders& folders);

}  // namespace talvero
