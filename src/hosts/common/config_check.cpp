/*
 * Builds a report of what a start of the service in a home folder would do, without starting it.
 * CheckConfig walks the home in a fixed order: the folder, the settings file and its fallbacks,
 * the unit port, the station output, the panels, the unit database or the store, the station
 * journal and the log folder. Every step appends lines to one Report, and the first Problem line
 * turns the closing verdict to failure. The setting values are read first because the later steps
 * take the serial port, heartbeat, receiver number and line number from them.
 */
#include "hosts/common/config_check.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/safe_file.hpp"
#include "base/text_file.hpp"
#include "base/trim.hpp"
#include "base/visible_text.hpp"
#include "config/rewrite_settings_file.hpp"
#include "config/setting_fallbacks.hpp"
#include "config/setting_value.hpp"
#include "config/settings_lines.hpp"
#include "dc09/keys_file.hpp"
#include "engine/unit_record.hpp"
#include "platform/serial/serial_device_path.hpp"
#include "station/journal_records.hpp"
#include "station/station_journal.hpp"

namespace talvero {
namespace {

using SettingValues = std::array<std::string, kSettingKeyCount>;

// Lines are kept in the order they are said; Problem adds kProblemPrefix and clears ok, so a
// single problem anywhere makes Done close with the failing verdict.
class Report {
 public:
  void Say(std::string text) { report_.lines.push_back(std::move(text)); }
  void Problem(std::string_view text) {
    report_.lines.push_back(fmt::format("{}{}", kProblemPrefix, text));
    report_.ok = false;
  }
  // Moves the report out, so Done is called once and last; the verdict line is always the final
  // line.
  ConfigReport Done() {
    Say(report_.ok ? "A start would receive alarms as above."
                   : "A start would not run as configured: see the problems above.");
    return std::move(report_);
  }

 private:
  ConfigReport report_;
};

// symlink_status does not follow a link, so a dangling symbolic link counts as present; the error
// code keeps a failed stat from throwing, and such a path then reads as absent.
bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// The raw text is trimmed and passed through ValidateSetting with the key's definition, and that
// result is shown rather than the file's text.
std::string ValueOf(const SettingValues& values, SettingKey key) {
  return ValidateSetting(SettingDefOf(key), TrimText(values[static_cast<size_t>(key)])).text;
}

// The values a start applies: those of the file as the start leaves it.
SettingValues ReadSettingsFile(const std::filesystem::path& home, Report& report) {
  const std::filesystem::path path = home / kSettingsFileName;
  const std::vector<std::string> defaults = DefaultSettingsLines();
  // A missing file is no problem: the report continues with the built-in lines.
  if (!Exists(path)) {
    report.Say(fmt::format("Settings: {} is missing: a start writes it with the built-in values",
                           path.string()));
    return FindSettingValues({defaults.begin(), defaults.end()});
  }
  std::string text;
  // An unreadable file is a problem, yet the check goes on with the built-in values so that the
  // later lines still say something.
  try {
    text = ReadRegularFile(path);
  } catch (const std::exception& e) {
    report.Problem(
        fmt::format("Settings: {}: the built-in values apply and the serial port "
                    "stays closed",
                    e.what()));
    return FindSettingValues({defaults.begin(), defaults.end()});
  }
  // The upgraded lines are only computed here; the file on disk keeps its older layout.
  if (const auto upgraded = UpgradedSettingsLines(text)) {
    report.Say(fmt::format("Settings: {} has an older layout: a start brings it up to {} keys",
                           path.string(), kSettingKeyCount));
    return FindSettingValues({upgraded->begin(), upgraded->end()});
  }
  report.Say(fmt::format("Settings: {}", path.string()));
  return FindSettingValues(SplitLines(text));
}

// A serial output: the device its name stands for, and whether it is there.
void CheckSerialDevice(std::string_view output, const std::string& name,
                       const std::filesystem::path& devDir, Report& report) {
  const auto device = SerialDevicePath(devDir, name);
  // Nothing comes back when the name leads to no device below devDir.
  if (!device) {
    report.Problem(fmt::format("{}: \"{}\" names no device below {}", output, VisibleText(name),
                               devDir.string()));
  } else if (std::error_code ec; !std::filesystem::exists(*device, ec)) {
    report.Problem(
        fmt::format("{}: the serial port {} ({}) does not exist: the lines wait until "
                    "it is there",
                    output, VisibleText(name), device->string()));
  } else {
    report.Say(
        fmt::format("{}: the serial port {} ({})", output, VisibleText(name), device->string()));
  }
}

void CheckStationOutput(const CommandLine& line, const SettingValues& values, Report& report) {
  constexpr std::string_view kFirst = "Station lines";
  // A TCP station output takes the place of the serial port, so the SerialPort setting is only
  // looked at without --station tcp.
  if (line.stationTcp) {
    report.Say(fmt::format("{}: over TCP to {}", kFirst, NetAddressText(*line.stationTcp)));
  } else {
    CheckSerialDevice(kFirst, ValueOf(values, SettingKey::SerialPort), line.devDir, report);
  }
  if (const std::optional<StationBackup>& backup = line.stationBackup) {
    constexpr std::string_view kBackup = "Station lines while that output is lost or silent";
    if (backup->tcp) {
      report.Say(fmt::format("{}: over TCP to {}", kBackup, NetAddressText(*backup->tcp)));
    } else {
      // The backup's serial device comes from its own name on the command line, not from the
      // settings file.
      CheckSerialDevice(kBackup, backup->serialName, line.devDir, report);
    }
  }
  const std::string ping = ValueOf(values, SettingKey::PingInvToMonitSoft);
  // Only the exact text "0" reads as off; any other value is shown as seconds.
  report.Say(ping == "0" ? std::string("Heartbeat: off")
                         : fmt::format("Heartbeat: every {} s", ping));
}

// Whether a start could load the database; a missing one is made empty.
void CheckDatabase(const std::filesystem::path& home, Report& report) {
  const std::filesystem::path path = home / "Talvero.db";
  if (!Exists(path)) {
    report.Say(
        fmt::format("Unit database: {} is missing: a start creates it empty", path.string()));
    return;
  }
  const FileDescriptor file = OpenForReading(path);
  if (!file) {
    report.Problem(fmt::format("Unit database: {}: {}: a start does not listen for units",
                               path.string(), FileErrorText(errno)));
    return;
  }
  // Zeroed first, so a failed fstat leaves a size of 0 and falls into the problem branch below.
  struct stat info {};
  const bool statted = ::fstat(file.Get(), &info) == 0;
  const auto size = static_cast<uint64_t>(info.st_size);
  // Only the two exact sizes pass: the second version as it is and the first as convertible; any
  // other size, or a failed fstat, is a problem.
  if (statted && size == kVersion2FileSize) {
    report.Say(fmt::format("Unit database: {}", path.string()));
  } else if (statted && size == kVersion1FileSize) {
    report.Say(
        fmt::format("Unit database: {} of the first version: a start converts it to {} "
                    "records",
                    path.string(), kVersion2RecordCount));
  } else {
    report.Problem(
        fmt::format("Unit database: {} has {} bytes, not {}: a start does not listen "
                    "for units",
                    path.string(), size, kVersion2FileSize));
  }
}

// The lines a former run left for the monitoring software, counted as the
// start's replay finds them.
void CheckStationJournal(const std::filesystem::path& home, Report& report) {
  const std::filesystem::path path = home / kStationJournalFileName;
  if (!Exists(path)) {
    report.Say("Station journal: no line waits");
    return;
  }
  const FileDescriptor file = OpenForReading(path);
  if (!file) {
    report.Problem(fmt::format("Station journal: {}: {}: its lines are not sent", path.string(),
                               FileErrorText(errno)));
    return;
  }
  // Two passes over the same descriptor: the first gives every record to scan, so that Waiting can
  // judge each record against the whole file in the second.
  try {
    JournalScan scan;
    JournalRecordReader first(file.Get(), 0);
    while (const auto record = first.Next()) {
      scan.Take(*record);
    }
    // Overlong records count as damaged, and the torn bytes the reader found are added to the
    // damage before the verdict below.
    scan.damage.damagedRecords += first.Overlong();
    scan.Torn(first.TornBytes());
    size_t waiting = 0;
    JournalRecordReader second(file.Get(), 0);
    while (const auto record = second.Next()) {
      waiting += scan.Waiting(*record) ? 1 : 0;
    }
    report.Say(fmt::format("Station journal: {} line(s) wait and go out first", waiting));
    // The waiting count is still reported when the file is damaged; the damage is a problem of its
    // own.
    if (scan.damage.Damaged()) {
      report.Problem(
          fmt::format("Station journal: {} has {} damaged record(s) and {} torn "
                      "byte(s): a start keeps a copy aside",
                      path.string(), scan.damage.damagedRecords, scan.damage.tornBytes));
    }
  } catch (const std::exception& e) {
    report.Problem(fmt::format("Station journal: {}: its lines are not sent", e.what()));
  }
}

// The standard panels' port and its keys file, as a start reads them.
void CheckPanels(const CommandLine& line, const std::filesystem::path& home, Report& report) {
  // Without --dc09-port the panels are not checked at all.
  if (!line.dc09Port) {
    return;
  }
  report.Say(
      fmt::format("Standard panels (DC-09): TCP and UDP port {} on every address", *line.dc09Port));
  const std::filesystem::path path = home / dc09::kKeysFileName;
  try {
    const dc09::Keys keys = dc09::ReadKeysFile(path);
    // Each problem the keys reader lists becomes a problem of the report; an exception means the
    // file could not be read at all.
    for (const std::string& problem : keys.problems) {
      report.Problem(fmt::format("Panel keys: {}: {}", path.string(), problem));
    }
    report.Say(fmt::format("Panel keys: {} account(s) in {}{}", keys.accounts.size(), path.string(),
                           Exists(path) ? "" : " (missing)"));
  } catch (const std::exception& e) {
    report.Problem(fmt::format("Panel keys: {}: every panel's message is refused", e.what()));
  }
}

}  // namespace

ConfigReport CheckConfig(const CommandLine& line, const std::filesystem::path& home) {
  Report report;
  std::error_code ec;
  // A home that is not a folder, or cannot be examined, ends the check at once, since every later
  // file lies below it.
  if (!std::filesystem::is_directory(home, ec)) {
    report.Problem(
        fmt::format("Home: {} is not a folder: a start cannot make its logs there", home.string()));
    return report.Done();
  }
  report.Say(fmt::format("Home: {}", home.string()));
  const SettingValues values = ReadSettingsFile(home, report);
  // Each fallback a start would take for a bad setting is a problem.
  for (const SettingFallback& fallback : SettingFallbacks(values)) {
    report.Problem(FallbackText(fallback));
  }
  report.Say(fmt::format("Units: TCP and UDP port {} on every address",
                         ValueOf(values, SettingKey::TcpUdpSrvPort)));
  CheckStationOutput(line, values, report);
  report.Say(fmt::format("Receiver number {}, line number {}",
                         ValueOf(values, SettingKey::ReceiverNumber),
                         ValueOf(values, SettingKey::LineNumber)));
  CheckPanels(line, home, report);
  // The unit database file is only checked when no store is given.
  if (line.store.empty()) {
    CheckDatabase(home, report);
  } else {
    // The store is not reached from here: a check changes nothing and waits for nothing.
    report.Say(
        "Store: the station lines and the unit records are kept in PostgreSQL (--store); this "
        "check does not connect to it");
    // A Talvero.db beside a store is only mentioned, not opened or checked.
    if (Exists(home / "Talvero.db")) {
      report.Say("Unit database: " + (home / "Talvero.db").string() +
                 " is taken over by a store that has not taken over one yet");
    }
  }
  CheckStationJournal(home, report);
  const std::filesystem::path logs = home / "Log_Service";
  // A missing log folder is fine; only something other than a folder in its place, the link not
  // followed, is a problem.
  if (Exists(logs) && !std::filesystem::is_directory(std::filesystem::symlink_status(logs, ec))) {
    report.Problem(fmt::format("Logs: {} is not a folder: a start fails", logs.string()));
  } else {
    report.Say(fmt::format("Logs: {}", logs.string()));
  }
  return report.Done();
}

}  // namespace talvero
