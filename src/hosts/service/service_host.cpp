#include "hosts/service/service_host.hpp"

#include <malloc.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "base/guard.hpp"
#include "hosts/common/event_loop.hpp"
#include "hosts/common/host_signals.hpp"
#include "hosts/common/receiver_engine.hpp"
#include "hosts/common/receiver_health.hpp"
#include "hosts/metrics/receiver_metrics.hpp"
#include "hosts/service/terminal_echo.hpp"
#include "log/exe_folder.hpp"
#include "log/service_logger.hpp"
#include "platform/asio.hpp"
#include "platform/asio_timers.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/system_clock.hpp"
#include "platform/systemd/service_notify.hpp"
#include "platform/systemd/service_watchdog.hpp"
#include "platform/systemd/system_journal.hpp"

namespace talvero {
namespace {

// A start-up step that failed (a home that cannot be written, a unit database
// that cannot be used) is tried again this often, and so is a busy port.
constexpr std::chrono::seconds kRetryPeriod{5};
// How often the status systemd shows is brought up to date.
constexpr std::chrono::seconds kStatusPeriod{1};

// Nobody sees a message box on a service: the start-up failure goes to
// standard error (the journal under systemd) and to the "Errors" log.
void ReportStartUpFailure(ReceiverEngine* engine, std::string_view failure) {
  const std::string text = fmt::format("Error in proc ServiceExecute: {}", failure);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (engine != nullptr) {
    try {
      engine->Log().LogErrorText(text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "The \"Errors\" log cannot be written either: %s\n", e.what());
    }
  }
}

// The service host: the receiver, started and kept receiving.
class ServiceHost {
 public:
  explicit ServiceHost(const CommandLine& line) : line_(line) {}

  int Run();

 private:
  void StartEngine();
  // Called every status period: start-up steps tried again when due, and the
  // status sent to systemd when it changed.
  void Tick();
  std::string StatusText() const;
  // The status told to systemd, and on a terminal printed, when it changed.
  void TellStatus();
  void Stop();
  void Reload();
  void ArmTick();

  const CommandLine& line_;
  boost::asio::io_context io_;
  SystemClock clock_;
  AsioTimerFactory timers_{io_};
  HostObserver silent_;
  std::unique_ptr<ReceiverEngine> engine_;
  std::unique_ptr<MetricsServer> metrics_;  // it reads the engine: it goes after it
  std::string startFailure_;                // why the engine could not be made
  std::chrono::steady_clock::time_point lastTry_;
  std::string status_;
  const bool onTerminal_ = ServiceOnTerminal();
  boost::asio::steady_timer tick_{io_};
};

int ServiceHost::Run() {
  // Installed first, so a stop request during start-up is kept for the loop.
  HostSignals signals(io_);
  ServiceWatchdog watchdog(io_);
  watchdog.Start();
  StartEngine();
  signals.SetHandlers({
      .stop = [this] { Stop(); },
      .reload = [this] { Reload(); },
      .ignored =
          [this](const std::string& name) {
            if (engine_) {
              engine_->NoteIgnoredSignal(name);
            }
          },
  });
  // Ready once the start-up is over, receiving or not: the service stays up
  // either way, and its status tells an administrator which it is.
  status_ = StatusText();
  NotifyServiceReady(status_);
  if (onTerminal_) {
    EchoToTerminal(clock_, fmt::format("Talvero service, home {}: {}", ExeFolder(), status_));
  }
  ArmTick();
  RunEventLoop(io_, engine_ ? &engine_->Log() : nullptr, "ServiceExecute");
  return 0;
}

void ServiceHost::StartEngine() {
  lastTry_ = std::chrono::steady_clock::now();
  const bool retry = !startFailure_.empty();
  try {
    engine_ = std::make_unique<ReceiverEngine>(io_, clock_, timers_, silent_,
                                               EngineOptionsOf(line_, HostKind::Service));
    auto& log = static_cast<ServiceLogger&>(engine_->Log());
    if (UnderSystemJournal()) {
      log.SetJournal(SendToSystemJournal);
    } else if (onTerminal_) {
      log.SetJournal(
          [this](JournalPriority, std::string_view line) { EchoToTerminal(clock_, line); });
    }
    startFailure_.clear();
    if (retry) {
      std::fprintf(stderr, "The logs can be written again: the receiver starts\n");
    }
    engine_->StartUp();
    if (line_.metrics) {
      metrics_ = ServeMetrics(io_, *engine_, clock_, *line_.metrics);
    }
  } catch (const std::exception& e) {
    // Told once; the tries after it are quiet until one succeeds.
    if (!retry || e.what() != startFailure_) {
      ReportStartUpFailure(engine_.get(), e.what());
    }
    startFailure_ = e.what();
    if (engine_ && !engine_->DatabaseLoaded()) {
      engine_.reset();
    }
  }
}

void ServiceHost::ArmTick() {
  tick_.expires_after(kStatusPeriod);
  tick_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) {
      Tick();
      ArmTick();
    }
  });
}

void ServiceHost::Tick() {
  const bool due = std::chrono::steady_clock::now() - lastTry_ >= kRetryPeriod;
  if (!engine_ && due) {
    StartEngine();
  } else if (engine_ && !engine_->DatabaseLoaded() && due) {
    lastTry_ = std::chrono::steady_clock::now();
    Guarded(engine_->Log(), "ConnDB", [&] { engine_->RetryDatabase(); });
  }
  TellStatus();
}

void ServiceHost::TellStatus() {
  std::string status = StatusText();
  if (status == status_) {
    return;
  }
  status_ = std::move(status);
  NotifyServiceStatus(status_);
  if (onTerminal_) {
    EchoToTerminal(clock_, status_);
  }
}

std::string ServiceHost::StatusText() const {
  const std::string again = fmt::format(", trying again every {} s", kRetryPeriod.count());
  if (!engine_) {
    ReceiverHealth health;
    health.notReceiving = startFailure_ + again;
    health.output = "none";
    return ReceiverStatusText(health);
  }
  return ReceiverStatusText(ReadReceiverHealth(*engine_, clock_, again, "Log_Service"));
}

void ServiceHost::Stop() {
  NotifyServiceStopping();
  if (engine_) {
    Guarded(engine_->Log(), "ServiceStop", [&] { engine_->Stop(); });
  }
  io_.stop();
}

void ServiceHost::Reload() {
  NotifyServiceReloading();
  if (engine_) {
    Guarded(engine_->Log(), "Reload", [&] { engine_->Reload(); });
  } else {
    // No engine yet: the next try makes one at once.
    lastTry_ = {};
  }
  status_ = StatusText();
  NotifyServiceReady(status_);
}

}  // namespace

int RunServiceHost(const CommandLine& line) {
  // One malloc arena for the process. glibc gives each thread that allocates
  // an arena of its own, and the log keeper's would keep what its hourly pass
  // freed (zlib's state above all) resident, out of malloc_trim's reach. The
  // event thread is the only busy one, so sharing the arena costs no waiting.
  ::mallopt(M_ARENA_MAX, 1);
  RaiseOpenFileLimit();
  // Under a file size limit (LimitFSIZE, ulimit -f) a write past it would end
  // the process; ignored, the write fails and is reported like a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  ServiceHost host(line);
  return host.Run();
}

}  // namespace talvero
