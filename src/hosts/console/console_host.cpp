/*
 * Runs the service console as a web page and, once the operator asks for it, the monitor in the
 * same process and on the same web server. RunConsoleHost first takes a per-home-folder lock, then
 * builds a ConsoleProcess and runs its event loop until End. Page messages go through ConsoleHub
 * into ServiceConsole. The console calls back through the ConsoleHost overrides (ViewChanged,
 * StartMonitor, CloseConsole, Note). After StartMonitor, window_ is set, and from then on the page
 * handler, the signal handlers and End act for the monitor instead of the console.
 */
#include "hosts/console/console_host.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "hosts/common/event_loop.hpp"
#include "hosts/console/console_hub.hpp"
#include "hosts/console/service_console.hpp"
#include "hosts/monitor/monitor_window.hpp"
#include "hosts/monitor/page_process.hpp"
#include "hosts/monitor/web_outlet.hpp"
#include "log/exe_folder.hpp"
#include "platform/instance_lock.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/process_script_runner.hpp"
#include "platform/systemd/systemd_service_control.hpp"
#include "platform/web/web_files.hpp"

namespace talvero {
namespace {

using nlohmann::json;

// The file whose lock says a console runs on this home folder.
constexpr const char* kLockFile = "Talvero_console.lock";
// An install or uninstall script that has not ended by then is stopped.
constexpr std::chrono::seconds kScriptLimit{120};

std::filesystem::path ProgramFolder() {
  std::error_code error;
  // When /proc/self/exe cannot be read, the current folder is used instead. By the time
  // ScriptOptions calls this, Run has already set the current folder to ExeFolder.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// A path that is not among the embedded files gives an empty body, which is then served as empty
// content.
std::string_view EmbeddedFile(std::string_view path) {
  for (const WebFile& file : EmbeddedWebFiles()) {
    if (file.path == path) {
      return file.body;
    }
  }
  return {};
}

class ConsoleProcess final : public ConsoleHost {
 public:
  // scripts_ takes process_.io, so process_ must stay declared before scripts_ among the members.
  // Members are built in the order they are declared.
  explicit ConsoleProcess(const CommandLine& line)
      : process_(line), scripts_(process_.io, kScriptLimit) {}

  int Run() {
    // This must run before ScriptOptions, because the options' folder is read from current_path.
    std::filesystem::current_path(ExeFolder());
    WebServer& web = process_.OpenWeb();
    outlet_ = std::make_unique<WebOutlet>(web);
    // The console's page until Run Application; the monitor's after it.
    web.AddGetHandler(
        "/",
        [this](const WebTarget&) {
          // window_ is checked on every request, so after StartMonitor the same handler serves the
          // monitor's page without being registered again.
          return WebReply::Content(
              "text/html; charset=utf-8",
              std::string(EmbeddedFile(window_ ? "index.html" : "console.html")));
        },
        WebGetAccess::Public);
    // The console is built before the hub, and the hub needs both the console and outlet_.
    // ViewChanged does nothing while hub_ is still null.
    console_ = std::make_unique<ServiceConsole>(ScriptOptions(), services_, scripts_,
                                                process_.timers, *this);
    hub_ = std::make_unique<ConsoleHub>(*console_, *outlet_);
    web.SetChannelHandlers({
        .opened = [this](WebSessionId page) { hub_->Open(page); },
        .message = [this](WebSessionId page, const json& message) { hub_->Message(page, message); },
        .closed = {},
    });
    process_.signals.SetHandlers({
        .stop = [this] { window_ ? window_->Close() : End(); },
        // The console itself has no logs or files to read again.
        .reload =
            [this] {
              if (window_) {
                window_->Reload();
              }
            },
        .ignored =
            [this](const std::string& name) {
              if (window_) {
                window_->NoteIgnoredSignal(name);
              }
            },
    });
    process_.Show();
    // The window's first display.
    console_->Activate();
    RunEventLoop(process_.io, &process_.log, "TForm2");
    // The exit code is 1 only when the monitor was started and failed to start. Ending the console
    // by itself returns 0.
    return monitorFailed_ ? 1 : 0;
  }

 private:
  ConsoleOptions ScriptOptions() const {
    const std::filesystem::path programFolder = ProgramFolder();
    ConsoleOptions options{.folder = std::filesystem::current_path(),
                           .installScript = programFolder / "install.sh",
                           .uninstallScript = programFolder / "uninstall.sh",
                           .scriptArgs = {}};
    // --home is passed to the scripts only when it was given on the command line, and it is passed
    // as the resolved ExeFolder.
    if (!process_.line.home.empty()) {
      options.scriptArgs = {"--home", ExeFolder()};
    }
    const std::vector<std::string> receiver = ReceiverOptionArgs(process_.line);
    options.scriptArgs.insert(options.scriptArgs.end(), receiver.begin(), receiver.end());
    return options;
  }

  void ViewChanged() override {
    if (hub_) {
      hub_->ViewChanged();
    }
  }

  void StartMonitor() override {
    // Not inside the page's message: the monitor takes the pages' channel over.
    boost::asio::post(process_.io, [this] {
      window_ = std::make_unique<MonitorWindow>(process_.io, process_.clock, process_.timers,
                                                *process_.web, process_.line,
                                                [this] { console_->MonitorClosed(); });
      // monitorFailed_ is recorded for Run's exit code, but the window is kept and the logging
      // still moves to it.
      monitorFailed_ = !window_->Start();
      process_.log.SetTarget(window_->Log());
      // "/" is the monitor's page from now on.
      hub_->MonitorStarts();
    });
  }

  void CloseConsole() override { End(); }

  void Note(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

  // The closing message goes to the pages only while the console owns them. Once the monitor runs,
  // the pages are its own.
  void End() {
    if (!window_) {
      process_.web->Broadcast(
          {{"type", "closed"},
           {"text",
            "The console has closed. When it runs again, open the address it prints then."}});
    }
    process_.End();
  }

  // These are declared in order of need: the process first, then script runner, outlet, console,
  // hub and window, each built from the ones above it.
  PageProcess process_;
  SystemdServiceControlFactory services_;
  ProcessScriptRunner scripts_;
  std::unique_ptr<WebOutlet> outlet_;
  std::unique_ptr<ServiceConsole> console_;
  std::unique_ptr<ConsoleHub> hub_;
  std::unique_ptr<MonitorWindow> window_;
  bool monitorFailed_ = false;
};

}  // namespace

int RunConsoleHost(const CommandLine& line) {
  std::optional<InstanceLock> lock;
  std::string error;
  const std::filesystem::path lockFile = std::filesystem::path(ExeFolder()) / kLockFile;
  // Only Taken goes on. Both other results print a reason and return 1 before any web server
  // opens.
  switch (InstanceLock::Take(lockFile, lock, error)) {
    case InstanceLock::Result::Taken:
      break;
    case InstanceLock::Result::HeldElsewhere:
      std::fprintf(stderr, "The other instance of \"Corvane Console\" is running.\r\n");
      return 1;
    case InstanceLock::Result::Failed:
      std::fprintf(stderr, "Cannot lock %s: %s\n", lockFile.c_str(), error.c_str());
      return 1;
  }
  RaiseOpenFileLimit();
  // Exceptions thrown while building or running the console are printed and turned into exit code
  // 1.
  try {
    ConsoleProcess console(line);
    return console.Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error in proc TForm2.FormCreate: %s\n", e.what());
    return 1;
  }
}

}  // namespace talvero
