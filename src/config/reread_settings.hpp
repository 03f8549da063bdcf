#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/settings_editor.hpp"
#include "config/settings_grid.hpp"

namespace talvero {

struct SettingsReread {
  ShownSettings shown;  // the values now in force
  // What changed, as "TcpUdpSrvPort 33665 -> 34000, LineNumber 7 -> 3"; empty
  // when nothing did.
  std::string changes;
};

// The service host's reload: reads the settings file again and applies, each
// through CheckSetValue, only the values that differ from those in force, so
// that an unchanged port keeps its connections and an unchanged serial port
// stays open. nullopt when there is no file (nothing changes) or after a
// failure, which is reported.
std::optional<SettingsReread> RereadSettings(SettingsEditor& editor,
                                             const std::filesystem::path& path,
                                             const ShownSettings& inForce);

}  // namespace talvero
