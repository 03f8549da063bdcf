/*
 * Runs the desktop monitor on a web server that is already listening. Start makes the executable's
 * folder the working folder, then builds and starts the engine, the optional metrics server and
 * the hub, and then routes every page channel to the hub. If any of these steps throws, the pages
 * get a failure box instead, and the monitor ends on its OK or after a minute. Close and Finish
 * end the monitor once: over_ stops a second ending, so closed_ runs a single time.
 */
#include "hosts/monitor/monitor_window.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/guard.hpp"
#include "hosts/common/help_files.hpp"
#include "hosts/common/receiver_engine.hpp"
#include "hosts/metrics/receiver_metrics.hpp"
#include "hosts/monitor/monitor_hub.hpp"
#include "hosts/monitor/web_outlet.hpp"
#include "log/exe_folder.hpp"
#include "platform/asio.hpp"
#include "platform/metrics/metrics_server.hpp"
#include "platform/serial/serial_port_list.hpp"
#include "platform/web/web_server.hpp"

namespace talvero {
namespace {

using nlohmann::json;

// A start-up that failed shows its box until a page answers it, or this long.
constexpr std::chrono::seconds kFailureShownFor{60};

}  // namespace

void ServeHelpFiles(WebServer& web) {
  // Each caption is copied into its handler, and the help file is read again on every request. A
  // missing file yields a 404 with the chooser's message, and an unreadable one yields a 404 with
  // its own text.
  for (const std::string caption : {"EN", "RU"}) {
    web.AddGetHandler("/help/" + caption, [caption](const WebTarget&) {
      // The optional is dereferenced without a check, so every caption in the list must be one
      // HelpLanguageOfCaption knows.
      const HelpChoice choice = ChooseHelp(*HelpLanguageOfCaption(caption));
      if (!choice.file) {
        return WebReply::Text(404, choice.message);
      }
      std::optional<std::string> bytes = ReadHelpFile(*choice.file);
      if (!bytes) {
        return WebReply::Text(404, "Help file is missing.");
      }
      return WebReply::Attachment("application/vnd.ms-htmlhelp", choice.file->filename().string(),
                                  std::move(*bytes));
    });
  }
}

// state_ posts its tasks onto io_, so lines reported from other threads are stored on the loop
// that the hub runs on.
MonitorWindow::MonitorWindow(boost::asio::io_context& io, const Clock& clock, TimerFactory& timers,
                             WebServer& web, const CommandLine& line, std::function<void()> closed)
    : io_(io),
      clock_(clock),
      timers_(timers),
      web_(web),
      line_(line),
      closed_(std::move(closed)),
      state_([this](std::function<void()> task) { boost::asio::post(io_, std::move(task)); }),
      outlet_(std::make_unique<WebOutlet>(web)) {}

MonitorWindow::~MonitorWindow() = default;

Logger* MonitorWindow::Log() {
  return engine_ ? &engine_->Log() : nullptr;
}

bool MonitorWindow::Start() {
  std::optional<std::string> failure;
  try {
    // Resources/ lies below the working folder: the home folder.
    std::filesystem::current_path(ExeFolder());
    engine_ = std::make_unique<ReceiverEngine>(io_, clock_, timers_, state_,
                                               EngineOptionsOf(line_, HostKind::Desktop));
    engine_->StartUp();
    if (line_.metrics) {
      metrics_ = ServeMetrics(io_, *engine_, clock_, *line_.metrics);
    }
    // The channel handlers are set only after the hub exists, because they call hub_ directly.
    hub_ = std::make_unique<MonitorHub>(*engine_, state_, *outlet_, timers_, clock_,
                                        ListSerialPorts(line_.devDir), [this] { Close(); });
    web_.SetChannelHandlers({
        .opened = [this](WebSessionId page) { hub_->Open(page); },
        .message = [this](WebSessionId page, const json& message) { hub_->Message(page, message); },
        .closed = [this](WebSessionId page) { hub_->Closed(page); },
    });
  } catch (const std::exception& e) {
    // This catches an exception from any step above, the folder change included.
    failure = fmt::format("Error in proc TForm1.FormCreate: {}", e.what());
  }
  if (failure) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    ShowFailure(*failure);
  }
  return !failure;
}

// Every page that is or comes open shows the box; its OK ends the monitor.
void MonitorWindow::ShowFailure(const std::string& text) {
  const json box = {{"type", "startFailed"}, {"text", text}};
  // Replacing the handlers cuts the pages off from the hub. A page that opens later is sent the
  // box too, and only a "startFailedOk" message ends the monitor.
  web_.SetChannelHandlers({
      .opened = [this, box](WebSessionId page) { web_.Send(page, box); },
      .message =
          [this](WebSessionId, const json& message) {
            if (message["type"] == "startFailedOk") {
              Finish();
            }
          },
      .closed = {},
  });
  web_.Broadcast(box);
  // The one-shot timer ends the monitor after kFailureShownFor even when no page answers; Finish
  // stops the timer if a page answered first.
  failureShown_ = timers_.MakeTimer(TimerKind::OneShot, [this] { Finish(); });
  failureShown_->Start(kFailureShownFor);
}

void MonitorWindow::Reload() {
  // Once the monitor is over, reloads and signal notes no longer reach the engine.
  if (engine_ && !over_) {
    engine_->Reload();
  }
}

void MonitorWindow::NoteIgnoredSignal(const std::string& name) {
  if (engine_ && !over_) {
    engine_->NoteIgnoredSignal(name);
  }
}

void MonitorWindow::Close() {
  if (over_) {
    return;
  }
  if (engine_) {
    // The engine is stopped before the pages are told, and only if Start got as far as making it.
    Guarded(engine_->Log(), "FormClose", [this] { engine_->Stop(); });
  }
  web_.Broadcast(
      {{"type", "closed"},
       {"text", "The monitor has closed. When it runs again, open the address it prints then."}});
  Finish();
}

void MonitorWindow::Finish() {
  // exchange sets over_ and returns its old value, so a second Finish, such as the timer after an
  // OK, returns at once.
  if (std::exchange(over_, true)) {
    return;
  }
  if (failureShown_) {
    failureShown_->Stop();
  }
  closed_();
}

}  // namespace talvero
