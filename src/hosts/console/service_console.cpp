/*
 * Holds the service console's window state: it asks the service manager about the service, runs
 * the install and uninstall scripts, starts and stops the service and watches its logs, recording
 * everything in view_ and telling the host through Changed after each change. Begin and End
 * bracket every operation: Begin sets busy and stops the status timer, and End clears busy,
 * restarts that timer, runs the callback held in afterOperation_ and any restart that Timer3 left
 * due. Waits on the manager go through WaitFor and the one-shot poll timer, and wait_ owns the
 * session until the wait ends. The status and log timers skip their work while busy, while Timer3
 * instead marks its restart as due.
 */
#include "hosts/console/service_console.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "hosts/console/console_log_watch.hpp"

namespace talvero {
namespace {

// These are the application lines shown with each service status; Disabled goes with the states in
// which the service runs or is being started or stopped.
constexpr const char* kAppEnabled = "Application Status:  Enabled";
constexpr const char* kAppDisabled = "Application Status:  Disabled";
// Under the status line while no service manager answers, so that an
// operator does not take the service for one that is not installed.
constexpr std::string_view kNoManagerReason =
    "No service manager (systemd) answers on the system bus.";

// These are one-letter aliases of the five buttons, so that a button set reads as R | U | S.
constexpr ConsoleButtons R = kRunApplication;
constexpr ConsoleButtons I = kInstallService;
constexpr ConsoleButtons U = kUninstallService;
constexpr ConsoleButtons S = kStartService;
constexpr ConsoleButtons T = kStopService;

// Switches a timer on as a form's timer is enabled: one already running keeps its beat.
void On(Timer& timer, std::chrono::milliseconds period) {
  // Refresh calls this on every status look while the service runs, and only a stopped timer is
  // started, so the repeated calls leave a running Timer2's period where it is.
  if (!timer.Running()) {
    timer.Start(period);
  }
}

}  // namespace

// Holds one wait for the manager between poll ticks: the session it queries, the state it waits
// for, the last check point seen, the next poll interval, the time waited so far and what runs
// when the wait ends. The session is owned here so that it stays open across the ticks.
struct ServiceConsole::Wait {
  std::unique_ptr<ServiceControl> session;
  ServiceState target;
  uint32_t checkPoint;
  std::chrono::milliseconds interval;
  std::chrono::milliseconds waited;
  std::function<void()> done;
};

ServiceConsole::ServiceConsole(ConsoleOptions options, ServiceControlFactory& services,
                               ScriptRunner& scripts, TimerFactory& timers, ConsoleHost& host)
    : options_(std::move(options)), services_(services), scripts_(scripts), host_(host) {
  timer1_ = timers.MakeTimer(TimerKind::Periodic, [this] {
    if (!view_.busy) {
      Refresh();
    }
  });
  timer2_ = timers.MakeTimer(TimerKind::Periodic, [this] {
    if (!view_.busy) {
      WatchLogs();
    }
  });
  // Timer3 also runs from the start; it is stopped when a status look finds the service running,
  // by an activation, or by its own first tick in RestartTick.
  timer3_ = timers.MakeTimer(TimerKind::Periodic, [this] { RestartTick(); });
  // This timer is one-shot: PollWait starts it again for each further look, with the interval
  // taken from the latest wait hint.
  pollTimer_ = timers.MakeTimer(TimerKind::OneShot, [this] { PollWait(); });
  timer1_->Start(kStatusPeriod);
  timer2_->Start(kWatchPeriod);
  timer3_->Start(kRestartDelay);
}

ServiceConsole::~ServiceConsole() = default;

void ServiceConsole::Activate() {
  if (!view_.busy && !view_.applicationRunning) {
    Activation();
  }
}

// Stops all three timers, takes one fresh status look and hides both indicators. That look starts
// Timer2 again when the service runs, while Timer1 stays off until an operation's End starts it.
void ServiceConsole::Activation() {
  timer1_->Stop();
  timer2_->Stop();
  timer3_->Stop();
  Refresh();
  view_.errorIndicator = false;
  view_.importantIndicator = false;
  Changed();
}

bool ServiceConsole::Press(ConsoleButton button) {
  // A click is refused while an operation or the monitor runs, or when the button's bit is not in
  // the enabled set; for example, with enabled = R | I = 3, a press of kStartService (8) gives 3 &
  // 8 = 0.
  if (view_.busy || view_.applicationRunning || (view_.enabled & button) == 0) {
    return false;
  }
  switch (button) {
    case kRunApplication:
      // The last look may be old: a service started since must not get a
      // second receiver beside it in the same home.
      Refresh();
      // Refresh may have found that the service was started since and taken R out of the set; the
      // click is then still accepted (true), but the monitor is not started.
      if ((view_.enabled & R) != 0) {
        RunApplication();
      }
      break;
    case kInstallService:
      Install(true);
      break;
    case kUninstallService:
      Install(false);
      break;
    case kStartService:
      StartService();
      break;
    case kStopService:
      // A stop from the button has nothing to do afterwards, unlike the log watch's stop, which
      // arms Timer3.
      StopService({});
      break;
  }
  return true;
}

std::optional<std::filesystem::path> ServiceConsole::ClickIndicator(ConsoleIndicator indicator) {
  // This is a reference into view_, so hiding the indicator below changes the view itself; a click
  // on a hidden indicator gives nothing and changes nothing.
  bool& shown =
      indicator == ConsoleIndicator::Error ? view_.errorIndicator : view_.importantIndicator;
  if (!shown) {
    return std::nullopt;
  }
  shown = false;
  Changed();
  // The log lies below the console's folder, for example folder/Log_Service/Errors.log for the
  // error indicator.
  return options_.folder /
         (indicator == ConsoleIndicator::Error ? kServiceErrorsLog : kServiceImportantLog);
}

void ServiceConsole::BoxAnswered() {
  if (!view_.box) {
    return;
  }
  view_.box.reset();
  // The box was the console's own: the window is the active one again.
  Activation();
  // afterBox_ is emptied before it runs, so a callback that sets a new follow-up keeps it. It runs
  // after the activation's status look, so it can overwrite the texts that look showed.
  if (auto then = std::exchange(afterBox_, {})) {
    then();
  }
}

void ServiceConsole::MonitorClosed() {
  if (!view_.applicationRunning) {
    return;
  }
  view_.applicationRunning = false;
  // The monitor's run took R out of the set; it is put back here, and the two-text Show keeps the
  // rest of the enabled set as it was.
  view_.enabled |= R;
  Show("Application Status:  Closed.", "Service Status:  Enabled.");
  host_.CloseConsole();
}

bool ServiceConsole::Close() {
  if (view_.busy || view_.applicationRunning) {
    return false;
  }
  host_.CloseConsole();
  return true;
}

std::optional<ServiceStatus> ServiceConsole::OpenSession(ServiceControl& session,
                                                         const SessionFailures& texts) {
  // Each failure shows kAppEnabled with its own text and buttons: no manager offers only R, a
  // missing service offers R and Install, and a failed status read offers R and Uninstall.
  if (!session.Connect()) {
    view_.reason = kNoManagerReason;
    Show(kAppEnabled, texts.noManager, R);
    return std::nullopt;
  }
  // Only the reason set just above is cleared once the manager answers again; a script's failure
  // reason stays until the next operation's Begin.
  if (view_.reason == kNoManagerReason) {
    view_.reason.clear();
  }
  if (!session.OpenService()) {
    Show(kAppEnabled, texts.notInstalled, R | I);
    return std::nullopt;
  }
  std::optional<ServiceStatus> status = session.QueryStatus();
  if (!status) {
    Show(kAppEnabled, texts.noStatus, R | U);
  }
  return status;
}

void ServiceConsole::Refresh() {
  const std::unique_ptr<ServiceControl> session = services_.Open();
  const std::optional<ServiceStatus> status =
      OpenSession(*session, {"Service Status:  Failed to check Services Manager.",
                             "Service Status:  Not installed.",
                             "Service Status:  [Installed] Failed to check service status."});
  if (!status) {
    return;
  }
  switch (status->state) {
    case ServiceState::StartPending:
      Show(kAppDisabled, "Service Status:  [Installed] Start Pending...", T);
      break;
    case ServiceState::Running:
      // Only the running state shows the service's own status line, since every other Show clears
      // it. The log watch runs only while the service runs, and a pending restart is dropped
      // because the service is up again.
      Show(kAppDisabled, "Service Status:  [Installed] Running.", T, session->StatusText());
      On(*timer2_, kWatchPeriod);
      timer3_->Stop();
      break;
    case ServiceState::Stopped:
      Show(kAppEnabled, "Service Status:  [Installed] Not Running.", R | U | S);
      timer2_->Stop();
      break;
    // Any other state changes only the application line; the service text, its line and the
    // buttons stay as the last look left them.
    case ServiceState::Other:
      view_.application = "Status: ";
      Changed();
      break;
  }
}

void ServiceConsole::WatchLogs() {
  const std::filesystem::path memoryFile = options_.folder / kWatchMemoryFile;
  // The logs' modification times are compared with those remembered in Res.txt, and nothing
  // happens unless one of them is newer.
  const WatchFinding finding =
      LookAtLogs(ReadWatchMemory(memoryFile), ReadLogTimes(options_.folder));
  if (!finding.newError && !finding.newImportant) {
    return;
  }
  // A memory that cannot be written is only noted: the indicators still show, and the next look,
  // comparing with the old memory, reports the same change again.
  try {
    WriteWatchMemory(options_.folder, finding.memory);
  } catch (const std::exception& e) {
    host_.Note(e.what());
  }
  if (finding.newImportant) {
    view_.importantIndicator = true;
    Changed();
  }
  if (finding.newError) {
    view_.errorIndicator = true;
    Changed();
    // A new error stops the service. End runs this callback whatever the stop's outcome, so Timer3
    // is armed to start the service again after kRestartDelay (300 s), unless it is already
    // running.
    StopService([this] { On(*timer3_, kRestartDelay); });
  }
}

void ServiceConsole::RestartTick() {
  // Timer3 is stopped first so that the restart happens once. A tick during an operation is kept
  // in restartDue_, and End starts the service when that operation ends.
  timer3_->Stop();
  if (view_.busy) {
    restartDue_ = true;
    return;
  }
  StartService();
}

void ServiceConsole::Begin() {
  // Clearing the reason here limits a failure's reason to the operation that set it.
  view_.busy = true;
  view_.reason.clear();
  timer1_->Stop();
  Changed();
}

void ServiceConsole::End() {
  view_.busy = false;
  On(*timer1_, kStatusPeriod);
  Changed();
  // Both follow-ups are taken out of their fields before they run, because the callback may begin
  // another operation that sets them anew. restartDue_ is cleared before StartService so that the
  // End inside it does not start the service a second time.
  if (auto then = std::exchange(afterOperation_, {})) {
    then();
  }
  if (std::exchange(restartDue_, false)) {
    StartService();
  }
}

void ServiceConsole::Install(bool install) {
  Begin();
  // The window stays busy until the script's outcome callback runs or, when the script cannot be
  // launched, until the box is answered.
  Show(kAppEnabled, install ? "Service Status:  Installing service..."
                            : "Service Status:  Uninstalling service...");
  // A script that fails is a failure, whatever the manager shows afterwards.
  const std::string failed = install ? "Service Status:  Failed to install service."
                                     : "Service Status:  Failed to uninstall service.";
  // failed is captured by value into both callbacks, which outlive this call.
  const bool started =
      scripts_.Run(install ? options_.installScript : options_.uninstallScript, options_.scriptArgs,
                   [this, install, failed](const ScriptOutcome& outcome) {
                     if (outcome.ok) {
                       Show(kAppEnabled,
                            install ? "Service Status:  Service installed successfully."
                                    : "Service Status:  Service uninstalled successfully.",
                            install ? R | U | S : R | I);
                     } else {
                       // For example, the reason reads "install.sh " followed by the outcome's
                       // failure text; it is noted to the host and kept in view_ until the next
                       // Begin.
                       view_.reason = (install ? "install.sh " : "uninstall.sh ") + outcome.failure;
                       host_.Note(view_.reason);
                       Show(kAppEnabled, failed);
                     }
                     End();
                   });
  if (!started) {
    // The launch failure waits for the operator's OK: BoxAnswered reactivates the window, and then
    // this callback shows the failure text and ends the operation.
    view_.box = "Error launching the instaler!";
    afterBox_ = [this, failed] {
      Show(kAppEnabled, failed);
      End();
    };
    Changed();
  }
}

void ServiceConsole::StartService() {
  Begin();
  std::unique_ptr<ServiceControl> session = services_.Open();
  const std::optional<ServiceStatus> status = OpenSession(
      *session, {"Service Status:  Service start failed [Can not run Services Manager]",
                 "Service Status:  Service start failed [Service not installed]",
                 "Service Status:  Service start failed [Can not check current service status]"});
  if (!status) {
    // Each early exit calls End, so busy is cleared on every path out of a failed step.
    return End();
  }
  if (status->state == ServiceState::Running) {
    Show(kAppDisabled, "Service Status:  Service is already running.", T, session->StatusText());
    return End();
  }
  if (!session->StartService()) {
    Show(kAppEnabled, "Service Status:  Service start failed [Can not start service]", R | U | S);
    return End();
  }
  Show(kAppDisabled, "Service Status:  Service start pending...");
  // Shown however the wait ended: the status refresh tells the rest.
  WaitFor(ServiceState::Running, std::move(session), *status, [this] {
    Show("Application Status:  Disabled.", "Service Status:  Service started.", T);
    On(*timer2_, kWatchPeriod);
    End();
  });
}

void ServiceConsole::StopService(std::function<void()> then) {
  Begin();
  // The callback is stored before any exit so that End runs it on every path, the failures
  // included.
  afterOperation_ = std::move(then);
  std::unique_ptr<ServiceControl> session = services_.Open();
  const std::optional<ServiceStatus> status = OpenSession(
      *session, {"Service Status:  Failed to Stop [Can not run Services Manager]",
                 "Service Status:  Failed to Stop [Service not installed]",
                 "Service Status:  Failed to Stop [Can not check current service status]"});
  if (!status) {
    return End();
  }
  // Only a running service is stopped; a start still pending counts as not running here and offers
  // the stopped buttons.
  if (status->state != ServiceState::Running) {
    Show(kAppEnabled, "Service Status:  Not Running.", R | U | S);
    return End();
  }
  if (!session->StopService()) {
    Show(kAppDisabled, "Service Status:  Failed to Stop.");
    return End();
  }
  Show(kAppDisabled, "Service Status:  Service stop pending...");
  WaitFor(ServiceState::Stopped, std::move(session), *status, [this] {
    Show(kAppEnabled, "Service Status:  Service stopped.", R | U | S);
    // End then runs afterOperation_, which for the log watch's stop arms Timer3.
    timer2_->Stop();
    End();
  });
}

// While the service is not in the target state: note the check point, sleep
// for the wait hint, ask again; a failed query or a check point that went back
// ends the wait, and so does the bound.
void ServiceConsole::WaitFor(ServiceState target, std::unique_ptr<ServiceControl> session,
                             ServiceStatus status, std::function<void()> done) {
  if (status.state == target) {
    return done();
  }
  // The manager's hint is used with kShortestPoll as its floor: a hint of 0 gives 100 ms, and a
  // hint of 3000 gives 3000 ms.
  const auto interval = std::max<std::chrono::milliseconds>(
      std::chrono::milliseconds(status.waitHintMs), kShortestPoll);
  wait_ = std::make_unique<Wait>(Wait{std::move(session), target, status.checkPoint, interval,
                                      std::chrono::milliseconds(0), std::move(done)});
  pollTimer_->Start(interval);
}

void ServiceConsole::PollWait() {
  if (!wait_) {
    return;
  }
  // waited adds up the planned intervals rather than the time that really passed; with 3000 ms
  // hints, the wait ends at the 20th look, when waited reaches kLongestWait (60000 ms).
  wait_->waited += wait_->interval;
  const std::optional<ServiceStatus> status = wait_->session->QueryStatus();
  // A check point below the last one seen ends the wait, while an equal or higher one lets it go
  // on.
  const bool over = !status || status->checkPoint < wait_->checkPoint ||
                    status->state == wait_->target || wait_->waited >= kLongestWait;
  if (over) {
    // done is moved out before wait_ is reset, because the reset destroys the Wait holding it and
    // the session; done may begin a new wait through End.
    std::function<void()> done = std::move(wait_->done);
    wait_.reset();
    return done();
  }
  wait_->checkPoint = status->checkPoint;
  wait_->interval = std::max<std::chrono::milliseconds>(
      std::chrono::milliseconds(status->waitHintMs), kShortestPoll);
  pollTimer_->Start(wait_->interval);
}

void ServiceConsole::RunApplication() {
  host_.StartMonitor();
  // Only R is taken out: the other buttons stay enabled, but Press refuses every click while
  // applicationRunning is set.
  view_.enabled &= static_cast<ConsoleButtons>(~R);
  // Every timer stops for the monitor's run, nothing here starts them again, and MonitorClosed
  // closes the console.
  timer1_->Stop();
  timer2_->Stop();
  timer3_->Stop();
  view_.applicationRunning = true;
  Show("Application Status:  Running.", "Service Status:  Disabled.");
}

// Every status but a look at the running service drops its line: it would
// be old.
void ServiceConsole::Show(std::string application, std::string service) {
  view_.application = std::move(application);
  view_.service = std::move(service);
  view_.serviceLine.clear();
  Changed();
}

void ServiceConsole::Show(std::string application, std::string service, ConsoleButtons enabled,
                          std::string serviceLine) {
  // The whole enabled set is replaced, so any button left out of enabled becomes disabled.
  view_.enabled = enabled;
  view_.application = std::move(application);
  view_.service = std::move(service);
  view_.serviceLine = std::move(serviceLine);
  Changed();
}

void ServiceConsole::Changed() {
  host_.ViewChanged();
}

}  // namespace talvero
