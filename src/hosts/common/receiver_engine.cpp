/*
 * Builds and drives the receiver: the constructor wires the logger, station ports, journal or
 * PostgreSQL store, unit database, supervisors, frame processing and network transports into one
 * another, and StartUp brings them up in order. Without a store, StartUp replays the journal,
 * loads the unit database and only then listens; with a store, OpenStore hands the home's journal
 * and unit file over and listening waits for OnStoreOpened. Log writes, journal syncs and store
 * commits asked for during a loop turn are gathered into one EndOfTurn posted to the io_context,
 * which the transports also call before sending answers. Reload, Stop and the settings edits are
 * the host's later entry points.
 */
#include "hosts/common/receiver_engine.hpp"

#include <fmt/format.h>
#include "base/guard.hpp"

#include "config/read_settings.hpp"
#include "config/reread_settings.hpp"
#include "config/rewrite_settings_file.hpp"
#include "config/save_settings.hpp"
#include "config/settings_grid_edit.hpp"
#include "config/settings_lines.hpp"
#include "dc09/heard_file.hpp"
#include "hosts/common/command_line.hpp"
#include "log/exe_folder.hpp"
#include "platform/asio.hpp"
#include "platform/net/tcp_station_port.hpp"
#include "platform/system_clock.hpp"
#include "station/comm_trouble_data.hpp"
#include "station/comm_trouble_limits.hpp"
#include "station/station_queue.hpp"

namespace talvero {
namespace {

// Only the desktop host gets the observer and a loader that fills the per-unit Comm Tr. limits
// from kCommTrDataPath; the loader captures limits by reference, so that vector must outlive the
// database.
UnitDatabase::Options DatabaseOptions(const ReceiverEngine::Options& options,
                                      HostObserver& observer, std::vector<CommTrLimit>& limits) {
  UnitDatabase::Options db;
  db.host = options.host;
  db.path = ExeFolder() + "Talvero.db";
  if (options.host == HostKind::Desktop) {
    db.observer = &observer;
    db.loadCommTrData = [&limits] { LoadCommTrData(kCommTrDataPath, limits); };
  }
  return db;
}

// A stationTcp address takes the place of the serial port under devDir.
std::unique_ptr<SerialPort> MakeStationPort(boost::asio::io_context& io, Logger& log,
                                            const ReceiverEngine::Options& options) {
  if (options.stationTcp) {
    return std::make_unique<TcpStationPort>(io, log, options.stationTcp->host,
                                            options.stationTcp->port);
  }
  return std::make_unique<AsioSerialPort>(io, log, options.devDir);
}

// Null without a backup; a backup with a tcp address gets a TCP port, any other backup a serial
// port under devDir.
std::unique_ptr<SerialPort> MakeBackupPort(boost::asio::io_context& io, Logger& log,
                                           const ReceiverEngine::Options& options) {
  if (!options.stationBackup) {
    return nullptr;
  }
  if (const std::optional<NetAddress>& tcp = options.stationBackup->tcp) {
    return std::make_unique<TcpStationPort>(io, log, tcp->host, tcp->port);
  }
  return std::make_unique<AsioSerialPort>(io, log, options.devDir);
}

std::string SettingsPath() {
  return ExeFolder() + std::string(kSettingsFileName);
}

}  // namespace

// Members are initialised in declaration order, which this list follows: log_ comes before every
// member given *log_, stationPort_ before link_, and settings_ before the parts that hold it.
ReceiverEngine::ReceiverEngine(boost::asio::io_context& io, const Clock& clock,
                               TimerFactory& timers, HostObserver& observer, const Options& options)
    : io_(io),
      clock_(clock),
      host_(options.host),
      logRetention_(options.logRetention),
      log_(MakeHostLogger(options.host, clock, observer)),
      watchDog_(timers),
      stationPort_(MakeStationPort(io, *log_, options)),
      backupPort_(MakeBackupPort(io, *log_, options)),
      journal_(ExeFolder() + std::string(kStationJournalFileName), *log_),
      store_(options.store.empty() ? nullptr
                                   : std::make_unique<PgStore>(
                                         options.store, *log_,
                                         [&io](std::function<void()> then) {
                                           // Whatever the store hands over runs later on the event
                                           // thread, through the io_context's queue.
                                           boost::asio::post(io, std::move(then));
                                         },
                                         timers, clock)),
      node_(options.node),
      refused_(ExeFolder() + std::string(kRefusedLineFileName)),
      link_(*stationPort_, clock, timers, *log_, options.host, observer, settings_),
      database_(tables_, *log_, DatabaseOptions(options, observer, tables_.CommTrLimits)),
      supervisor_(tables_, database_, link_, clock, timers, *log_, options.host, observer,
                  settings_),
      station_(link_, supervisor_, settings_),
      frames_(tables_, database_, station_, watchDog_, settings_, clock, timers, *log_,
              options.host, observer),
      commands_(tables_, frames_, custom_, settings_, clock, *log_, observer),
      operator_(commands_, database_, tables_, settings_, adminPassword_, observer),
      transports_(io, *log_, engineLock_, settings_),
      panelSupervisor_(clock, utcClock_, timers, *log_, settings_,
                       ExeFolder() + std::string(dc09::kHeardFileName),
                       [this](std::string line) {
                         // Queued even at the queue's limit, and sent when the line is free.
                         link_.AppendToSendBuf(std::move(line));
                         link_.SendBufHead();
                       }),
      dc09_(station_, settings_, clock, utcClock_, timers, *log_, options.host),
      editor_(settings_, *this, *log_, options.host) {
  watchDog_.OnTimeout = [this](const std::string& key) { frames_.DeliverBufCmd(key); };
  transports_.SetFrameHandler(
      [this](const Route& route, std::string_view frame) { frames_.ProcessRecMsg(route, frame); });
  if (store_) {
    link_.SetJournal(store_.get());
    store_->SetLinesFed([this] { link_.LinesFed(); });
    store_->SetRoleChanged([this](const RoleChange& change) { OnRoleChanged(change); });
    // Guarded logs a failure instead of letting it leave the store's callback, and HeardElsewhere
    // runs only after TakeStoredRecord succeeded.
    store_->SetPeerRecord([this](uint16_t unit, const PgStore::Record& record) {
      Guarded(*log_, "TakeStoredRecord", [&] {
        database_.TakeStoredRecord(unit, UnitRecordView(record.data(), record.size()),
                                   CommTrDefaults(settings_));
        supervisor_.HeardElsewhere(unit);
      });
    });
    // A node of a pair writes nothing until it holds the lease.
    link_.HoldOutput(!node_.empty());
  } else {
    // Without a store, the local journal file keeps the lines that wait for the monitoring
    // software.
    link_.SetJournal(&journal_);
  }
  link_.SetRefusedLineStore(&refused_);
  if (backupPort_) {
    // The backup is named by its TCP address text, or by the serial device name when it has no tcp
    // address.
    link_.SetBackup(*backupPort_, options.stationBackup->tcp
                                      ? StationBackupText(*options.stationBackup)
                                      : options.stationBackup->serialName);
  }
  link_.SetSilencePeriod(options.stationSilence);
  link_.SetQueueLimit(options.stationQueueLimit);
  // The file writes of one loop turn leave together: the "All msg" lines as
  // one write, the journal with one sync. That happens after the handlers at
  // hand, and before any answer of theirs leaves a socket (whichever comes
  // first), so a frame is answered only once what it caused is on disk.
  const auto endOfTurn = [this, &io] { boost::asio::post(io, [this] { EndOfTurn(); }); };
  log_->DeferWrites(endOfTurn);
  journal_.SetSyncRequest(endOfTurn);
  if (store_) {
    // The same with a store: one transaction holds the turn's lines.
    store_->SetCommitRequest(endOfTurn);
  }
  // Before any answer leaves a socket, EndOfTurn runs at once, in case the posted one has not run
  // yet.
  transports_.SetBeforeAnswers([this] { EndOfTurn(); });
  // Alarms wait for the turn's one journal sync rather than a sync per batch.
  const auto earlyAnswers = [this] {
    // Answers may go out early only while neither a journal sync nor a store commit is waiting;
    // otherwise they wait for EndOfTurn.
    return !journal_.SyncPending() && !(store_ && store_->CommitPending());
  };
  transports_.SetEarlyAnswers(earlyAnswers);
  // The DC-09 side is wired only with a dc09Port; otherwise dc09Transports_ stays null, which
  // Listen, Reload, Stop and the destructor test.
  if (options.dc09Port) {
    dc09Transports_ = std::make_unique<Dc09Transports>(io, *log_, engineLock_, *options.dc09Port);
    dc09Transports_->SetHandler(
        [this](const Route& route, std::string_view bytes) { dc09_.Receive(route, bytes); });
    dc09Transports_->SetBeforeAnswers([this] { EndOfTurn(); });
    dc09Transports_->SetEarlyAnswers(earlyAnswers);
    dc09_.SetSupervisor(&panelSupervisor_);
    panelSupervisor_.SetLevelsRaised(
        [this](const std::string& account) { dc09_.Accounts().Touch(account); });
  }
}

// Aggregate initialisation, so the values follow the field order of ReceiverEngine::Options; the
// silence is taken in whole seconds.
ReceiverEngine::Options EngineOptionsOf(const CommandLine& line, HostKind host) {
  return {host,
          line.devDir,
          line.stationTcp,
          std::chrono::seconds(line.stationSilenceSeconds),
          line.stationQueueLimit,
          LogRetentionOf(line),
          line.stationBackup,
          line.store,
          line.node,
          line.dc09Port};
}

void ReceiverEngine::EndOfTurn() noexcept {
  // Each step is guarded on its own, so a failed log flush still leaves the journal sync and the
  // store commit to run.
  Guarded(*log_, "FlushWrites", [&] { log_->FlushWrites(); });
  // Only a sync with writes to make durable tells whether the disk works again.
  if (journal_.SyncPending()) {
    journalSync_.Guarded([&] { journal_.Sync(); });
  }
  if (store_) {
    store_->Commit();
  }
}

ReceiverEngine::~ReceiverEngine() {
  // A destructor body runs before any member is destroyed, so the transports are released while
  // the engine they call back into still exists.
  transports_.Release();
  if (dc09Transports_) {
    dc09Transports_->Release();
  }
}

bool ReceiverEngine::StartUp() {
  log_->LogApplicationStarted();
  StartLogKeeper();
  supervisor_.SetStartTime(clock_.Now());
  // Only the desktop host has the grid's popup menu, so only it reads the custom commands file.
  if (host_ == HostKind::Desktop) {
    custom_.AppendCustomCmdToPopupMenu(ExeFolder() + std::string(kCustomCommandsFileName), *log_);
  }
  const std::string settingsPath = SettingsPath();
  // The rewrite runs before the read, so ReadSettings sees the file as rewritten.
  RewriteSettingsFile_Old2New(settingsPath, *log_);
  // A settings file that cannot be read leaves shown_ unchanged.
  if (std::optional<SettingsRead> read = ReadSettings(editor_, settingsPath)) {
    shown_ = read->shown;
    // A port that falls back leaves the units' frames unheard: said at once.
    for (const SettingFallback& fallback : read->fallbacks) {
      if (fallback.key == SettingKey::TcpUdpSrvPort) {
        log_->LogImpMsg(FallbackText(fallback));
      }
    }
  }
  if (store_) {
    OpenStore();
    // False here: with a store, listening starts later, in OnStoreOpened.
    return false;
  }
  // Lines of a run that ended without an orderly stop go out first, also
  // when the unit database cannot be loaded.
  // In memory as many as the queue holds; the rest are read back as it drains.
  link_.RestoreLines(journal_.Replay(StationQueue::kLinesInMemory));
  // Without the database the engine does not listen; the service host may call RetryDatabase
  // later.
  if (!LoadDatabase()) {
    return false;
  }
  Listen();
  // True only when the server port is actually listening after Listen.
  return transports_.Listening();
}

bool ReceiverEngine::RetryDatabase() {
  if (store_) {
    // A store opens by itself, so this only reports whether listening has started.
    return DatabaseLoaded();
  }
  // Quiet during the attempt, so repeated retries do not repeat the same failure lines.
  log_->SetQuiet(true);
  const bool loaded = LoadDatabase();
  log_->SetQuiet(false);
  if (!loaded) {
    return false;
  }
  log_->LogImpMsg("Unit database loaded again: the receiver starts listening");
  Listen();
  return true;
}

bool ReceiverEngine::LoadDatabase() {
  // The table is read only when ConnDB succeeds, because && stops at the first false.
  return database_.ConnDB() && database_.ReadDB_and_FillU_onStartUp(CommTrDefaults(settings_));
}

void ReceiverEngine::OpenStore() {
  HomeImport import;
  const std::filesystem::path journalPath = ExeFolder() + std::string(kStationJournalFileName);
  std::error_code ec;
  // symlink_status tests the path itself without following a link, and the error_code form keeps a
  // failing check from throwing.
  if (std::filesystem::exists(std::filesystem::symlink_status(journalPath, ec))) {
    std::vector<StationLine> lines = journal_.Replay();
    import.lines.assign(std::make_move_iterator(lines.begin()),
                        std::make_move_iterator(lines.end()));
  }
  // A unit file that cannot be read is reported and not taken over.
  Guarded(*log_, "ReadExistDB", [&] { import.units = UnitFileImage(ExeFolder() + "Talvero.db"); });
  // The failure callback may run more than once; storeOpenTold_ keeps the Imp_msg line to one per
  // run of failures, and OnStoreOpened clears it.
  store_->Open(
      std::move(import), StoreIdentity{settings_.ReceiverNumber, node_},
      [this](const std::string& failure) {
        storeOpen_.Failed(failure);
        if (!storeOpenTold_) {
          storeOpenTold_ = true;
          log_->LogImpMsg(fmt::format(
              "!! STORE CANNOT BE OPENED ({}): THE RECEIVER DOES NOT LISTEN UNTIL IT CAN",
              failure));
        }
      },
      [this](StoreOpened content) { OnStoreOpened(std::move(content)); });
}

void ReceiverEngine::OnStoreOpened(StoreOpened content) {
  storeOpen_.Succeeded();
  if (content.importedLines > 0) {
    // Set aside, so that a start without the store does not send them again.
    const std::string journalPath = ExeFolder() + std::string(kStationJournalFileName);
    const std::string aside = journalPath + ".imported";
    std::error_code ec;
    // The error_code form reports through ec instead of throwing, and the log line says which
    // happened.
    std::filesystem::rename(journalPath, aside, ec);
    log_->LogImpMsg(fmt::format(
        "Store: {} waiting line(s) of {} taken over; {}", content.importedLines,
        kStationJournalFileName,
        ec ? "the file could not be set aside (" + ec.message() + ")"
           : "the file is kept as " + std::string(kStationJournalFileName) + ".imported"));
  }
  if (content.unitsImported) {
    log_->LogImpMsg(
        fmt::format("Store: {} unit record(s) of Talvero.db taken over", content.importedUnits));
  }
  if (storeOpenTold_) {
    storeOpenTold_ = false;
    log_->LogImpMsg("Store opened: the receiver starts listening");
  }
  if (content.waiting > 0) {
    log_->LogAllMsg(KeptLinesNote(content.waiting));
  }
  // When the store's unit records cannot be filled in, the receiver does not listen.
  if (!database_.FillFromStore(*store_, std::move(content.units), CommTrDefaults(settings_))) {
    return;
  }
  Listen();
}

void ReceiverEngine::Listen() {
  // The panel supervision opens and the keys are read before the DC-09 transports start, so the
  // first panel message meets the keys.
  transports_.ActivateSrvPort(true);
  if (dc09Transports_) {
    panelSupervisor_.Open();
    log_->LogAllMsg(ReadPanelKeys());
    dc09Transports_->Start();
  }
  transports_.SetStarted(true);
  link_.PingMonitSoft();
  // A standby node of a pair keeps the comm-trouble timer off; OnRoleChanged enables it when the
  // node becomes active.
  if (!store_ || store_->Active()) {
    supervisor_.EnableTimer();
  }
  link_.EnableTimers();
}

// Going active releases output and, once listening has started, the supervision timer; going
// standby drops the waiting lines first, then holds output and stops the timer.
void ReceiverEngine::OnRoleChanged(const RoleChange& change) {
  log_->LogImpMsg(fmt::format("!! THIS RECEIVER (node {}) IS NOW {}: {}", node_,
                              change.active ? "ACTIVE" : "STANDBY", change.why));
  if (change.active) {
    link_.HoldOutput(false);
    if (transports_.Started()) {
      supervisor_.EnableTimer();
    }
    return;
  }
  link_.DropLines();
  link_.HoldOutput(true);
  supervisor_.DisableTimer();
}

std::string ReceiverEngine::ReadPanelKeys() {
  const std::string path = ExeFolder() + std::string(dc09::kKeysFileName);
  // Guarded returns false when reading throws; the problems a read file reports are logged but
  // still leave its keys set.
  const bool read = Guarded(*log_, "ReadDc09Keys", [&] {
    dc09::Keys keys = dc09::ReadKeysFile(path);
    for (const std::string& problem : keys.problems) {
      log_->LogImpMsg(fmt::format("!! {}: {}", dc09::kKeysFileName, problem));
    }
    dc09_.SetKeys(std::move(keys));
  });
  if (!read) {
    dc09::Keys refuseAll;
    refuseAll.unknown = dc09::UnknownAccounts::Refuse;
    dc09_.SetKeys(std::move(refuseAll));
    log_->LogImpMsg(fmt::format(
        "!! {} CAN NOT BE READ (see Errors): EVERY DC-09 MESSAGE IS REFUSED", dc09::kKeysFileName));
    return fmt::format("{} not read", dc09::kKeysFileName);
  }
  const dc09::Keys& keys = dc09_.CurrentKeys();
  // Three cases: Refuse, Plain, and any other value, which the text describes as plain or with the
  // port's key.
  const char* unknown = keys.unknown == dc09::UnknownAccounts::Refuse ? "refused"
                        : keys.unknown == dc09::UnknownAccounts::Plain
                            ? "taken when plain"
                            : "taken, plain or with the port's key";
  return fmt::format("{} read: {} accounts, accounts not listed are {}", dc09::kKeysFileName,
                     keys.accounts.size(), unknown);
}

void ReceiverEngine::StartLogKeeper() {
  const std::string folder =
      ExeFolder() + (host_ == HostKind::Desktop ? "Log" : "Log_Service") + "/All msg";
  // The keeper runs its own thread, so a failure is posted to the io_context; the weak_ptr to
  // alive_ makes a report that runs after the engine is gone do nothing.
  auto report = [this, alive = std::weak_ptr<bool>(alive_)](const std::string& failure) {
    boost::asio::post(io_, [this, alive, failure] {
      if (alive.lock()) {
        ReportFailure(*log_, "LogRetention", failure);
      }
    });
  };
  // The day file is bounded before the keeper starts, by the same keepBytes limit.
  log_->BoundDayFile(logRetention_.keepBytes);
  // Days are the machine's local days, whatever clock the engine is given.
  static const SystemClock systemClock;
  logKeeper_ = std::make_unique<LogKeeper>(folder, logRetention_, systemClock, std::move(report));
}

void ReceiverEngine::Stop() {
  if (host_ == HostKind::Desktop) {
    SaveCommTrData(kCommTrDataPath, tables_.CommTrLimits, CommTrDefaults(settings_), *log_);
  } else if (const size_t unsent = link_.UnsentLineCount(); unsent > 0) {
    log_->LogAllMsg(UnsentLinesNote(unsent));
  }
  // The connections go with the process, without a line each: with thousands
  // of units they would bury "Application closed" under their lines.
  transports_.Release();
  if (dc09Transports_) {
    dc09Transports_->Release();
    panelSupervisor_.Stop();
  }
  log_->LogApplicationClosed();
}

void ReceiverEngine::Reload() {
  log_->ReopenFiles();
  std::string done;
  if (host_ == HostKind::Desktop) {
    custom_.AppendCustomCmdToPopupMenu(ExeFolder() + std::string(kCustomCommandsFileName), *log_);
    done = fmt::format("{} read again", kCustomCommandsFileName);
  } else if (const auto reread = RereadSettings(editor_, SettingsPath(), shown_)) {
    shown_ = reread->shown;
    done = fmt::format("{} read again: {}", kSettingsFileName,
                       reread->changes.empty() ? "nothing changed" : reread->changes);
  } else {
    done = fmt::format("{} not read ({}), the settings stay as they were", kSettingsFileName,
                       std::filesystem::exists(SettingsPath()) ? "see Errors" : "it is missing");
  }
  if (dc09Transports_) {
    done += ", " + ReadPanelKeys();
  }
  log_->LogAllMsg(fmt::format("Reload (SIGHUP): log files reopened, {}", done));
}

void ReceiverEngine::NoteIgnoredSignal(const std::string& name) {
  log_->LogAllMsg(fmt::format("{} received and ignored", name));
}

void ReceiverEngine::EditSetting(size_t row, std::string_view typed) {
  // PostSettingEdit returns the grid as now shown, which replaces shown_.
  shown_ = PostSettingEdit(editor_, SettingsPath(), shown_, row, typed);
}

void ReceiverEngine::SetPlaySounds(bool on) {
  shown_.playSounds = on;
  SaveSettings(SettingsPath(), shown_, *log_);
}

bool ReceiverEngine::EditCommTrLimit(uint16_t unit, int level, int32_t minutes) {
  // The grid's threshold fields hold 16 bits; anything else is ignored, and so
  // is a slot no longer in use: its row has gone.
  if (!Started() || tables_.UnitTable[unit].Active == 0 || level < 1 || level > 3 || minutes < 0 ||
      minutes > 0xFFFF) {
    return false;
  }
  tables_.CommTrLimits[unit][static_cast<size_t>(level - 1)] = minutes;
  return true;
}

void ReceiverEngine::ActivateSrvPort(bool force) {
  transports_.ActivateSrvPort(force);
}

void ReceiverEngine::DoActivateSerialPort() {
  link_.DoActivateSerialPort();
}

void ReceiverEngine::PingMonitSoft() {
  link_.PingMonitSoft();
}

void ReceiverEngine::ApplyPingInterval() {
  link_.ApplyPingInterval();
}

void ReceiverEngine::ChangeCommTrDefault(int level, std::optional<int32_t> value) {
  // A default with no value is passed on as -1.
  talvero::ChangeCommTrDefault(settings_, tables_.CommTrLimits, level, value.value_or(-1));
}

}  // namespace talvero
