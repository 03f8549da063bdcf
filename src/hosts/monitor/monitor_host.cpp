/*
 * Starts the monitor host: it opens the web side, shows the process and builds the window, then
 * routes logging and signals to the window and runs the event loop until close.
 */
#include "hosts/monitor/monitor_host.hpp"

#include <cstdio>
#include <exception>
#include <memory>

#include "hosts/common/event_loop.hpp"
#include "hosts/monitor/monitor_window.hpp"
#include "hosts/monitor/page_process.hpp"
#include "platform/open_file_limit.hpp"

namespace talvero {

int RunMonitorHost(const CommandLine& line) {
  RaiseOpenFileLimit();
  PageProcess process(line);
  std::unique_ptr<MonitorWindow> window;
  try {
    // A failure here ends the host with exit code 1 before any window exists.
    process.OpenWeb();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error in proc TForm1.FormCreate: %s\n", e.what());
    return 1;
  }
  process.Show();
  window = std::make_unique<MonitorWindow>(process.io, process.clock, process.timers, *process.web,
                                           line, [&] { process.End(); });
  const bool started = window->Start();
  process.log.SetTarget(window->Log());
  // A stop request during start-up was kept for this moment.
  process.signals.SetHandlers({
      .stop = [&] { window->Close(); },
      .reload = [&] { window->Reload(); },
      .ignored = [&](const std::string& name) { window->NoteIgnoredSignal(name); },
  });
  RunEventLoop(process.io, window->Log(), "TForm1");
  // The exit code reflects only Start's result, since the loop returning is the normal end after a
  // close.
  return started ? 0 : 1;
}

}  // namespace talvero
