#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/host_kind.hpp"
#include "base/repeated_failure.hpp"
#include "base/timer.hpp"
#include "config/settings_editor.hpp"
#include "config/settings_effects.hpp"
#include "config/settings_grid.hpp"
#include "dc09/receiver.hpp"
#include "engine/custom_commands.hpp"
#include "engine/frame_processor.hpp"
#include "engine/settings.hpp"
#include "engine/unit_commands.hpp"
#include "engine/unit_database.hpp"
#include "engine/unit_table.hpp"
#include "hosts/common/admin_password.hpp"
#include "hosts/common/net_address.hpp"
#include "hosts/common/operator_commands.hpp"
#include "hosts/common/station_backup.hpp"
#include "log/host_logger.hpp"
#include "log/host_observer.hpp"
#include "log/log_keeper.hpp"
#include "log/watch_dog.hpp"
#include "platform/net/dc09_transports.hpp"
#include "platform/net/network_transports.hpp"
#include "platform/serial/asio_serial_port.hpp"
#include "platform/serial/serial_device_path.hpp"
#include "platform/system_clock.hpp"
#include "station/comm_trouble_supervisor.hpp"
#include "station/refused_line_file.hpp"
#include "station/station_bridge.hpp"
#include "station/station_journal.hpp"
#include "station/station_link.hpp"
#include "store/pg_store.hpp"

namespace boost::asio {
class io_context;
}

namespace talvero {

struct CommandLine;

// The receiver: everything one host runs, owned in one place and started in
// the hosts' common order. All of it runs on the host's one event thread.
class ReceiverEngine final : private SettingsEffects {
 public:
  struct Options {
    HostKind host = HostKind::Service;
    std::filesystem::path devDir = kDefaultDevDir;
    // The station lines over TCP to this address instead of the serial port.
    std::optional<NetAddress> stationTcp{};
    // How long a line may wait unanswered before the monitoring software is
    // reported silent; zero: never.
    std::chrono::seconds stationSilence =
        std::chrono::duration_cast<std::chrono::seconds>(StationLink::kDefaultSilencePeriod);
    // The waiting lines past which new alarms get a Nack.
    size_t stationQueueLimit = StationLink::kDefaultQueueLimit;
    // How long the daily "All msg" files are kept.
    RetentionLimits logRetention{};
    // Where the station lines go while their output is lost or silent.
    std::optional<StationBackup> stationBackup{};
    // A libpq connection string: the station journal and the unit records
    // live in that PostgreSQL database instead of the home's files.
    std::string store{};
    // With a store: this receiver's name in a pair; empty: a receiver alone.
    std::string node{};
    // Standard panels (DC-09) over TCP and UDP on this port; none: not received.
    std::optional<uint16_t> dc09Port{};
  };

  // Creates the logs (and their folders) and every part, empty; throws when a
  // log folder cannot be created.
  ReceiverEngine(boost::asio::io_context& io, const Clock& clock, TimerFactory& timers,
                 HostObserver& observer, const Options& options);
  ~ReceiverEngine() override;
  ReceiverEngine(const ReceiverEngine&) = delete;
  ReceiverEngine& operator=(const ReceiverEngine&) = delete;

  // "Application started..", the settings (which open the serial port), the unit
  // database; only when that loads: the transports, the first heartbeat and the
  // timers. Returns whether the receiver listens.
  bool StartUp();
  // Service host, after a start-up whose unit database could not be loaded:
  // tries the database again, quietly, and when it loads goes on as StartUp
  // would. Returns whether it loaded. A store tries again by itself.
  bool RetryDatabase();
  // The unit database is loaded and the transports were started.
  bool DatabaseLoaded() const { return transports_.Started(); }
  // The lines and unit records are kept in a store (--store), not in the home's files.
  bool UsesStore() const { return store_ != nullptr; }
  // With --node: the store that names the pair's nodes and this one's role.
  const PgStore* Pair() const { return store_ && store_->InPair() ? store_.get() : nullptr; }
  // Service host: the unsent-lines note when lines would be lost. Desktop host:
  // the per-unit thresholds saved, a failure written to "Errors". Then the
  // sockets released without a line each and "Application closed\r\n"; the
  // waiting lines stay in the journal for the next start.
  void Stop();
  // SIGHUP: every log's next line opens its file anew, and the files that may
  // change are read again: Talvero.ini on the service host (the values that
  // changed are applied), Talvero_cc.ini on the desktop host, whose settings
  // the operator edits in the page. One line in "All msg" says what happened.
  void Reload();
  // A signal that was caught and otherwise ignored.
  void NoteIgnoredSignal(const std::string& name);

  HostLogger& Log() { return *log_; }
  // Desktop host: the commands of the grid's menu, and the custom commands
  // read at start-up.
  OperatorCommands& Operator() { return operator_; }
  UnitCommands& Commands() { return commands_; }
  const CustomCommands& Custom() const { return custom_; }
  const AdminPasswordFile& AdminPassword() const { return adminPassword_; }

  // What the monitor shows and edits.
  bool Started() const { return transports_.Started(); }
  TDateTime StartTime() const { return supervisor_.StartTime(); }
  UnitTables& Tables() { return tables_; }
  const StationQueue& Queue() const { return link_.Queue(); }
  const StationLink& Link() const { return link_; }
  UnitDatabase& Database() { return database_; }
  const NetworkTransports& Transports() const { return transports_; }
  // The standard panels' port; null when it is not received.
  const Dc09Transports* PanelTransports() const { return dc09Transports_.get(); }
  const dc09::Receiver& Panels() const { return dc09_; }
  // What the monitor shows of the standard panels' accounts.
  dc09::PanelAccounts& HeardPanels() { return dc09_.Accounts(); }
  const dc09::Supervision& PanelSupervision() const { return panelSupervisor_.State(); }
  const Settings& CurrentSettings() const { return settings_; }
  // The settings grid and its check boxes as last read or edited.
  const ShownSettings& Shown() const { return shown_; }
  // Desktop host: an edit of the settings grid's row (ignored before start-up).
  void EditSetting(size_t row, std::string_view typed);
  // Desktop host: "Play Sounds" ticked or cleared; the file is saved at once.
  void SetPlaySounds(bool on);
  // Desktop host: a "Comm Tr." cell edited after start-up, for a unit in use;
  // level 1..3, minutes 0..65535, anything else ignored. Returns whether the
  // value was taken.
  bool EditCommTrLimit(uint16_t unit, int level, int32_t minutes);

 private:
  bool StartUpCompleted() const override { return transports_.Started(); }
  void ActivateSrvPort(bool force) override;
  void DoActivateSerialPort() override;
  void PingMonitSoft() override;
  void ApplyPingInterval() override;
  void ChangeCommTrDefault(int level, std::optional<int32_t> value) override;
  // Writes the turn's waiting log lines and makes the journal's writes durable;
  // failures are reported, never thrown.
  void EndOfTurn() noexcept;
  // Keeps the daily "All msg" files within their limits from now on.
  void StartLogKeeper();
  bool LoadDatabase();
  // With a store: what the home holds goes to it once, then the waiting lines
  // and the unit records come from it, and the receiver listens.
  void OpenStore();
  void OnStoreOpened(StoreOpened content);
  // A node of a pair: writes to the monitoring software and supervises the
  // units only while active.
  void OnRoleChanged(const RoleChange& change);
  // The transports, the first heartbeat and the timers.
  void Listen();
  // Reads the standard panels' keys file; its problems go to "Imp_msg". A
  // file that cannot be read refuses every panel's message until it can be:
  // taking them without the file would take plain messages of accounts that
  // must encrypt. Returns what the "All msg" line says of it.
  std::string ReadPanelKeys();

  boost::asio::io_context& io_;
  const Clock& clock_;
  HostKind host_;
  RetentionLimits logRetention_;
  std::unique_ptr<HostLogger> log_;
  std::mutex engineLock_;
  UnitTables tables_;
  Settings settings_;
  TWatchDog watchDog_;
  std::unique_ptr<SerialPort> stationPort_;
  std::unique_ptr<SerialPort> backupPort_;  // none without a backup output
  StationJournal journal_;
  // With --store: the journal and the unit records in PostgreSQL.
  std::unique_ptr<PgStore> store_;
  std::string node_;
  RepeatedFailure storeOpen_{*log_, "Store"};
  bool storeOpenTold_ = false;  // the store could not be opened, said in Imp_msg
  // A failing sync fails at every turn that wrote lines: reported once per cause.
  RepeatedFailure journalSync_{*log_, "StationJournal"};
  RefusedLineFile refused_;
  StationLink link_;
  UnitDatabase database_;
  CommTroubleSupervisor supervisor_;
  StationBridge station_;
  FrameProcessor frames_;
  CustomCommands custom_;
  UnitCommands commands_;
  AdminPasswordFile adminPassword_;
  OperatorCommands operator_;
  NetworkTransports transports_;
  UtcClock utcClock_;
  dc09::PanelSupervisor panelSupervisor_;
  dc09::Receiver dc09_;
  std::unique_ptr<Dc09Transports> dc09Transports_;
  SettingsEditor editor_;
  ShownSettings shown_;
  // Tells the keeper's reports, posted to the event thread, that the engine is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last, so its thread ends before anything it reports to goes.
  std::unique_ptr<LogKeeper> logKeeper_;
};

// What the command line sets of the receiver, for a host of that kind.
ReceiverEngine::Options EngineOptionsOf(const CommandLine& line, HostKind host);

}  // namespace talvero
