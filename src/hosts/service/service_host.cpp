#include "hosts/service/service_host.hpp"

#include <malloc.h>

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "base/guard.hpp"
#include "hosts/common/event_loop.hpp"
#include "hosts/common/receiver_engine.hpp"
#include "hosts/metrics/receiver_metrics.hpp"
#include "platform/asio.hpp"
#include "platform/asio_timers.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/system_clock.hpp"
#include "platform/systemd/service_notify.hpp"
#include "platform/systemd/service_watchdog.hpp"

namespace talvero {
namespace {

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
  boost::asio::io_context io;
  SystemClock clock;
  AsioTimerFactory timers(io);
  HostObserver silent;
  std::unique_ptr<ReceiverEngine> engine;
  std::unique_ptr<MetricsServer> metrics;  // it reads the engine: it goes first

  // Installed first, so a stop request during start-up is kept for the loop.
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) {
      return;
    }
    NotifyServiceStopping();
    if (engine) {
      Guarded(engine->Log(), "ServiceStop", [&] { engine->Stop(); });
    }
    io.stop();
  });
  ServiceWatchdog watchdog(io);
  watchdog.Start();
  // Ready once the start-up is over, receiving or not: the service stays up
  // either way, and its status tells an administrator which it is.
  bool receiving = false;
  std::string failure = "the start-up failed (see Log_Service/Errors.log)";
  try {
    engine = std::make_unique<ReceiverEngine>(
        io, clock, timers, silent,
        ReceiverEngine::Options{HostKind::Service, line.devDir, line.stationTcp,
                                std::chrono::seconds(line.stationSilenceSeconds),
                                line.stationQueueLimit, LogRetentionOf(line), line.stationBackup});
    receiving = engine->StartUp();
    if (line.metrics) {
      metrics = ServeMetrics(io, *engine, clock, *line.metrics);
    }
  } catch (const std::exception& e) {
    ReportStartUpFailure(engine.get(), e.what());
    failure = e.what();
  }
  const std::string status = receiving ? std::string("Receiving alarms")
                                       : fmt::format("Not receiving alarms: {}", failure);
  NotifyServiceReady(status);

  RunEventLoop(io, engine ? &engine->Log() : nullptr, "ServiceExecute");
  return 0;
}

}  // namespace talvero
