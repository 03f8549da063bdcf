#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/net_address.hpp"
#include "hosts/common/station_backup.hpp"
#include "log/log_retention.hpp"
#include "platform/serial/serial_device_path.hpp"

namespace talvero {

enum class RunMode {
  Console,      // the service console (no option)
  Monitor,      // the desktop host with its monitor (--monitor)
  Service,      // the service host in the foreground (--service)
  Install,      // register the systemd unit (-INSTALL)
  Uninstall,    // remove the systemd unit (-UNINSTALL)
  Help,         // print the usage text
  Version,      // print the program's version (--version)
  CheckConfig,  // say what a start of the service would do (--check-config)
};

struct CommandLine {
  RunMode mode = RunMode::Console;
  bool silent = false;  // -SILENT beside -INSTALL or -UNINSTALL
  // --print-unit beside -INSTALL: the unit is printed, nothing is installed.
  bool printUnit = false;
  // --service-user beside -INSTALL: the account the service runs as instead
  // of the home folder's owner.
  std::string serviceUser;
  std::string home;  // empty: the folder of the executable
  std::string uiHost = "127.0.0.1";
  uint16_t uiPort = 33666;
  // --ui-cert and --ui-key: the pages are served over HTTPS with them. A --ui
  // address other than loopback is refused without them.
  std::string uiCertificate;
  std::string uiPrivateKey;
  std::string devDir{kDefaultDevDir};
  std::optional<NetAddress> metrics;     // --metrics: where /metrics is served
  std::optional<NetAddress> stationTcp;  // --station tcp:...: the station lines over TCP
  // --station-backup: where the station lines go while that output is lost or silent.
  std::optional<StationBackup> stationBackup;
  // --station-silence: seconds a station line may wait unanswered before the
  // monitoring software is reported silent; 0 switches the watch off.
  int stationSilenceSeconds = kDefaultStationSilenceSeconds;
  // --station-queue-limit: the waiting station lines past which new alarms
  // are answered with a Nack.
  size_t stationQueueLimit = kDefaultStationQueueLimit;
  // --dc09-port: TCP and UDP for standard panels (SIA DC-09) on this port.
  std::optional<uint16_t> dc09Port;
  // --log-keep-days and --log-keep-mb: how long the daily "All msg" files are
  // kept; 0 switches a limit off.
  // --store: a libpq connection string; the station journal and the unit
  // records live in that PostgreSQL database instead of the home's files.
  std::string store;
  // --node: this receiver's name in a pair sharing the store; empty: alone.
  std::string node;
  int logKeepDays = kDefaultLogKeepDays;
  uint64_t logKeepMegabytes = kDefaultLogKeepMegabytes;

  static constexpr int kDefaultStationSilenceSeconds = 60;
  static constexpr size_t kDefaultStationQueueLimit = 100'000;
  static constexpr size_t kMaxStationQueueLimit = 100'000'000;
  static constexpr int kDefaultLogKeepDays = 90;
  static constexpr uint64_t kDefaultLogKeepMegabytes = 50'000;
};

struct CommandLineResult {
  std::optional<CommandLine> line;
  std::string error;  // why the command line was refused, when line is empty
};

// Reads the arguments after the program name. The registration switches are
// recognised anywhere, after "-" or "/", in any letter case.
CommandLineResult ParseCommandLine(const std::vector<std::string_view>& args);

std::string UsageText(std::string_view program);

// The options of the receiver itself that differ from their defaults, as
// arguments for another start of it: the service's command line that -INSTALL
// writes, and the install script that the console runs.
std::vector<std::string> ReceiverOptionArgs(const CommandLine& line);

RetentionLimits LogRetentionOf(const CommandLine& line);

}  // namespace talvero
