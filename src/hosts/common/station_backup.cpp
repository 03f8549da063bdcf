/*
 * Turns the --station-backup value into a StationBackup holding either a TCP address or a serial
 * port name, or into an error text for the operator. StationBackupText writes a StationBackup back
 * into the same form.
 */
#include "hosts/common/station_backup.hpp"

#include <fmt/format.h>

#include "platform/serial/serial_device_path.hpp"

namespace talvero {

StationBackupParse ParseStationBackup(std::string_view text) {
  constexpr std::string_view kSerial = "serial:";
  if (text.starts_with("tcp:")) {
    // The whole text, with its "tcp:" prefix, is passed to ParseStationAddress. When that parse
    // fails, the error text below is used.
    if (std::optional<NetAddress> address = ParseStationAddress(text)) {
      return {StationBackup{std::move(address), {}}, {}};
    }
    return {std::nullopt,
            fmt::format("--station-backup tcp:HOST:PORT needs a host and a port of 1 to 65535, "
                        "not \"{}\"",
                        text)};
  }
  if (text.starts_with(kSerial)) {
    const std::string_view name = text.substr(kSerial.size());
    if (name.empty()) {
      return {std::nullopt, "--station-backup serial:NAME needs a port name, such as COM2"};
    }
    // The same rule as the SerialPort setting's names: a device below the device folder.
    if (!SerialDevicePath(kDefaultDevDir, name)) {
      return {std::nullopt,
              fmt::format("--station-backup serial:NAME: \"{}\" names no serial port", name)};
    }
    return {StationBackup{std::nullopt, std::string(name)}, {}};
  }
  return {std::nullopt,
          fmt::format("--station-backup takes tcp:HOST:PORT or serial:NAME, not \"{}\"", text)};
}

std::string StationBackupText(const StationBackup& backup) {
  // When both are set, tcp wins. serialName is used only when there is no address.
  return backup.tcp ? "tcp:" + NetAddressText(*backup.tcp) : "serial:" + backup.serialName;
}

}  // namespace talvero
