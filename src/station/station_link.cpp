/*
 * Writes the station queue's head, followed by DC4, to the output in use and handles what comes
 * back. SendBufHead writes the head when it is due, SendBufAck removes it on any answer but a lone
 * NAK, and HeadRefused pauses a refused head or sets it aside. Attach routes each output's chunk,
 * loss and open events to this object, each inside Guarded. Timer and port callbacks therefore
 * share the queue, nextSendTime_, pausedUntilMs_ and waitingSinceMs_. Loss, reopening, silence and
 * answers all end in ChooseOutput, which moves the lines between the primary and an optional
 * backup and writes the head again on each switch.
 */
#include "station/station_link.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/guard.hpp"
#include "base/runtime_metrics.hpp"

namespace talvero {

// TimerRefused is one-shot but runs the same SendBufHead as the periodic resend timer: that is how
// a refused head goes out once its pause is over.
StationLink::StationLink(SerialPort& port, const Clock& clock, TimerFactory& timers, Logger& log,
                         HostKind host, HostObserver& observer, const Settings& settings)
    : clock_(clock),
      timers_(timers),
      log_(log),
      host_(host),
      observer_(observer),
      settings_(settings),
      TimerSBSend(timers.MakeTimer(
          TimerKind::Periodic, [this] { Guarded(log_, "SendBufHead", [&] { SendBufHead(); }); })),
      TimerPingDR(
          timers.MakeTimer(TimerKind::Periodic,
                           [this] { Guarded(log_, "PingMonitSoft", [&] { PingMonitSoft(); }); })),
      TimerRefused(timers.MakeTimer(
          TimerKind::OneShot, [this] { Guarded(log_, "SendBufHead", [&] { SendBufHead(); }); })) {
  primary_.port = &port;
  Attach(primary_);
}

// The port handlers capture this and the Output by reference, so they are cleared before the link
// goes. The backup is cleared only when SetBackup gave one.
StationLink::~StationLink() {
  Detach(primary_);
  if (backup_.port != nullptr) {
    Detach(backup_);
  }
}

void StationLink::SetBackup(SerialPort& port, std::string name) {
  backup_.port = &port;
  backupName_ = std::move(name);
  Attach(backup_);
  // TimerProbe exists only once a backup is set. Only ChooseOutput makes the backup active, and it
  // returns at once without a backup, so the probe timer is never used without one.
  TimerProbe = timers_.MakeTimer(
      TimerKind::Periodic, [this] { Guarded(log_, "ProbeSerialPort", [&] { ProbePrimary(); }); });
}

void StationLink::Attach(Output& output) {
  // Each output has its own reopen timer; it is started only when the output is lost.
  output.reopen = timers_.MakeTimer(TimerKind::Periodic, [this, &output] {
    Guarded(log_, "ReopenSerialPort", [&] { ReopenSerialPort(output); });
  });
  output.port->SetChunkHandler([this, &output](std::string_view chunk) {
    Guarded(log_, "SendBufAck", [&] {
      // Only a chunk on the output in use answers the head. A chunk on the other output only shows
      // that output alive and gets its heartbeat ACK.
      if (&output == &Active()) {
        SendBufAck(chunk);
      } else {
        OtherOutputChunk(output, chunk);
      }
    });
  });
  output.port->SetLossHandler([this, &output](const std::string& name) {
    Guarded(log_, "SerialPortLost", [&] { SerialPortLost(output, name); });
  });
  output.port->SetOpenHandler(
      [this, &output] { Guarded(log_, "SerialPortOpened", [&] { PortOpened(output); }); });
}

void StationLink::Detach(Output& output) {
  output.port->SetChunkHandler({});
  output.port->SetLossHandler({});
  output.port->SetOpenHandler({});
}

const std::string& StationLink::NameOf(const Output& output) const {
  // The primary's name is read from the SerialPort setting each time, so a changed setting takes
  // effect at once.
  return &output == &backup_ ? backupName_ : settings_.SerialPort;
}

SerialPort::LogNames StationLink::NamesOf(const Output& output) const {
  return output.port->NamesFor(NameOf(output));
}

// There are three outcomes. A refusing journal or a full queue leaves the line unqueued with an
// empty LineKept; otherwise the line is appended and the head is tried at once.
LineKept StationLink::AddToSendBuf(StationLine line) {
  if (queue_.Refusing()) {
    return LineKept{};
  }
  // Once set, full_ keeps refusing until RemoveHead brings the queue down a tenth. With a limit of
  // 100000, refusals start at 100000 lines and end at 90000.
  if (full_ || queue_.size() >= queueLimit_) {
    if (!full_) {
      full_ = true;
      log_.LogImpMsg(fmt::format(
          "!! INTERNAL BUFFER HOLDS {} LINES: NEW ALARMS ARE ANSWERED WITH NACK", queue_.size()));
    }
    return LineKept{};
  }
  LineKept kept = Append(std::move(line));
  SendBufHead();
  return kept;
}

LineKept StationLink::AppendToSendBuf(StationLine line) {
  return Append(std::move(line));
}

void StationLink::RestoreLines(std::vector<StationLine> lines) {
  // The count logged is how far the queue actually grew, not the number of lines handed in.
  const size_t before = queue_.size();
  queue_.Restore(std::move(lines), clock_.Now());
  if (const size_t kept = queue_.size() - before; kept > 0) {
    log_.LogAllMsg(KeptLinesNote(kept));
  }
  SendBufHead();
}

void StationLink::LinesFed() {
  queue_.Restore({}, clock_.Now());
  SendBufHead();
}

void StationLink::HoldOutput(bool hold) {
  // A repeated call changes nothing. Each real change clears the wait, so time spent held never
  // counts toward silence.
  if (hold == outputHeld_) {
    return;
  }
  outputHeld_ = hold;
  waitingSinceMs_.reset();
  if (!hold) {
    SendHeadNow();
  }
}

// With the queue empty, the full state can end at once.
void StationLink::DropLines() {
  queue_.Clear();
  ForgetHead();
  full_ = false;
}

void StationLink::ForgetHead() {
  refusal_.Reset();
  pausedUntilMs_.reset();
  TimerRefused->Stop();
  // The next write of a new head then counts as sent, not resent.
  headWritten_ = false;
}

LineKept StationLink::Append(StationLine line) {
  // Queued even when the journal fails: the station must still hear of it.
  return queue_.Push(std::move(line), clock_.Now());
}

void StationLink::RemoveHead() {
  queue_.PopFront();
  ForgetHead();
  // A tenth below the limit, so units sending again do not toggle it line by line.
  if (full_ && queue_.size() <= queueLimit_ - queueLimit_ / 10) {
    full_ = false;
    log_.LogImpMsg(
        fmt::format("Internal Buffer down to {} lines: new alarms are taken again", queue_.size()));
  }
}

bool StationLink::HeadDue() const {
  // The refusal pause runs on the monotonic clock; the write gap runs on wall-clock time.
  if (pausedUntilMs_ && clock_.MonotonicMs() < *pausedUntilMs_) {
    return false;
  }
  const TDateTime now = clock_.Now();
  if (now >= nextSendTime_) {
    return true;
  }
  // A clock set back must not hold the head for as long as the jump.
  return nextSendTime_.ms - now.ms > kWriteGap.count();
}

void StationLink::SendBufHead() {
  if (outputHeld_) {
    return;
  }
  WatchSilence();  // may switch the output, and then has written the head already
  SerialPort& port = *Active().port;
  // A closed port leaves the head queued; PortBack or PortOpened writes it once the port opens.
  if (!port.IsOpen() || queue_.empty() || !HeadDue()) {
    return;
  }
  const StationLine& head = queue_.front();
  // The DC4 is added to a copy, so the queued line keeps no terminator.
  std::string bytes = head;
  bytes.push_back(kDc4);
  port.Write(bytes);
  // Only the first write after a reset starts the wait. Resends every 5 s do not restart it, so
  // with a 60 s silence period an unanswered head is reported 60 s after its first write.
  if (!waitingSinceMs_) {
    waitingSinceMs_ = clock_.MonotonicMs();
  }
  RuntimeMetrics& metrics = Metrics();
  ++(headWritten_ ? metrics.stationLinesResent : metrics.stationLinesSent);
  headWritten_ = true;
  nextSendTime_ = AddMilliseconds(clock_.Now(), kWriteGap.count());
  // Off until start-up has completed; a write must not switch it on.
  if (TimerSBSend->Running()) {
    // Restarting the timer sets the next resend 5 s after this write, not after the last tick.
    TimerSBSend->Start(kResendPeriod);
  }
  if (IsHeartbeat(head)) {
    return;
  }
  // The desktop host only counts the line; other hosts log it with ">> ".
  if (host_ == HostKind::Desktop) {
    observer_.CountUp(Counter::SendToMs);
  } else {
    log_.LogAllMsg(">> " + head);
  }
}

void StationLink::SendBufAck(std::string_view chunk) {
  // The answer to a heartbeat goes back where it came from, whatever the output is then.
  SerialPort& from = *Active().port;
  // Answered runs before the NAK check, so a NAK also ends the silence wait and shows the output
  // alive.
  Answered(Active());
  RuntimeMetrics& metrics = Metrics();
  // Only a chunk that is exactly one NAK is a refusal; any other chunk, even one holding a NAK,
  // acknowledges the head.
  if (chunk.size() == 1 && chunk[0] == kNak) {
    ++metrics.stationNaks;
    HeadRefused();
    return;
  }
  ++metrics.stationAcks;
  metrics.lastStationAnswer = clock_.Now();
  // The heartbeat's answer is recorded while the heartbeat is still at the front, before
  // RemoveHead takes it.
  if (!queue_.empty() && IsHeartbeat(queue_.front())) {
    metrics.lastHeartbeatAnswer = metrics.lastStationAnswer;
  }
  // Cleared so the next line goes out at once, not after the write gap.
  nextSendTime_ = TDateTime{};
  if (!queue_.empty()) {
    RemoveHead();
  }
  SendBufHead();
  // The ACK follows the write of the next head and goes to the port captured before Answered could
  // switch outputs.
  AckHeartbeat(from, chunk);
}

void StationLink::OtherOutputChunk(Output& output, std::string_view chunk) {
  Answered(output);
  AckHeartbeat(*output.port, chunk);
}

void StationLink::AckHeartbeat(SerialPort& from, std::string_view chunk) {
  // A held output writes nothing, not even this ACK.
  if (chunk.starts_with("1011") && !outputHeld_) {
    from.Write(std::string_view(&kAck, 1));
  }
}

void StationLink::HeadRefused() {
  // A NAK with nothing queued is ignored.
  if (queue_.empty()) {
    return;
  }
  const int64_t nowMs = clock_.MonotonicMs();
  const std::chrono::milliseconds pause = refusal_.Nak(nowMs, clock_.Now());
  // A head is set aside only once it has been refused long enough and the store kept it. The next
  // line then goes out at once, ignoring the pause.
  if (refusal_.LongEnough(nowMs) && SetAsideHead()) {
    RemoveHead();
    SendHeadNow();
    return;
  }
  // A monitoring software busy for a moment refuses every line it gets: the
  // head waits out the pause, not the write gap of its last write.
  nextSendTime_ = TDateTime{};
  // pausedUntilMs_ stops the resend timer from writing early; TimerRefused writes the head when
  // the pause ends.
  pausedUntilMs_ = nowMs + pause.count();
  TimerRefused->Start(pause);
}

bool StationLink::SetAsideHead() {
  const StationLine& head = queue_.front();
  // Seconds are truncated: 61500 ms is reported as 61 s.
  const int64_t seconds = refusal_.RefusedFor(clock_.MonotonicMs()).count() / 1000;
  if (IsHeartbeat(head)) {
    log_.LogImpMsg(
        fmt::format("!! HEARTBEAT REFUSED BY THE MONITORING SOFTWARE FOR {} s ({} NAKs), REMOVED",
                    seconds, refusal_.Naks()));
    return true;
  }
  // Without a store, a refused line other than the heartbeat stays at the head and keeps going out
  // after each pause.
  if (refusedStore_ == nullptr) {
    return false;
  }
  const RefusedLine refused{.line = head,
                            .setAsideAt = clock_.Now(),
                            .queuedAt = queue_.FrontQueuedAt(),
                            .firstNakAt = refusal_.FirstNakAt(),
                            .lastNakAt = refusal_.LastNakAt(),
                            .naks = refusal_.Naks()};
  bool kept = false;
  // Used when the store throws something other than a std::exception.
  std::string failure = "unknown failure";
  try {
    refusedStore_->Keep(refused);
    kept = true;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
  }
  // The line is removed only after the store has kept it, so a failed Keep never loses the line;
  // it is tried again at the next NAK.
  if (!kept) {
    setAsideFailure_.Failed(failure + "; the refused line stays in Internal Buffer");
    return false;
  }
  setAsideFailure_.Succeeded();
  ++Metrics().stationLinesSetAside;
  log_.LogImpMsg(fmt::format(
      "!! LINE REFUSED BY THE MONITORING SOFTWARE FOR {} s ({} NAKs), SET ASIDE IN {}: {}", seconds,
      refusal_.Naks(), refusedStore_->Name(), head));
  return true;
}

void StationLink::SendHeadNow() {
  nextSendTime_ = TDateTime{};
  pausedUntilMs_.reset();
  SendBufHead();
}

void StationLink::SerialPortLost(Output& output, const std::string& name) {
  if (&output == &Active()) {
    waitingSinceMs_.reset();
  }
  // Losing the primary withdraws its trust, which lets ChooseOutput move the lines to the backup.
  if (&output == &primary_) {
    primaryTrusted_ = false;
  }
  // The loss is reported and the reopen timer started only once per loss; later loss events only
  // rerun ChooseOutput.
  if (!output.lost) {
    output.lost = true;
    log_.LogImpMsg(fmt::format("!! {} LOST", output.port->NamesFor(name).upper));
    output.reopen->Start(kReopenPeriod);
  }
  ChooseOutput();
}

void StationLink::ReopenSerialPort(Output& output) {
  // A failed open stays quiet; the reopen timer tries again every kReopenPeriod.
  if (!output.port->Open(NameOf(output))) {
    return;
  }
  log_.LogImpMsg(fmt::format("{} opened again", NamesOf(output).mixed));
  PortBack(output);
}

void StationLink::PortOpened(Output& output) {
  // A lost output that opens in the background is handled exactly like a successful reopen tick.
  if (output.lost) {
    log_.LogImpMsg(fmt::format("{} opened again", NamesOf(output).mixed));
    PortBack(output);
    return;
  }
  log_.LogAllMsg(fmt::format("{} opened", NamesOf(output).mixed));
  if (&output == &Active()) {
    SendHeadNow();
  }
  ChooseOutput();
}

std::optional<TDateTime> StationLink::OldestLineQueuedAt() const {
  if (queue_.empty()) {
    return std::nullopt;
  }
  return queue_.FrontQueuedAt();
}

void StationLink::PortBack(Output& output) {
  // Stopping the reopen timer ends the tries. Clearing lost lets the next loss be reported again.
  output.reopen->Stop();
  output.lost = false;
  if (&output == &Active()) {
    waitingSinceMs_.reset();
    // The head may have been cut off on the line: it goes out whole at once.
    SendHeadNow();
  }
  ChooseOutput();
  if (&output == &primary_ && active_ == StationOutputKind::Backup) {
    // Probed at once, not only at the next tick, which starts its period afresh.
    ProbePrimary();
    TimerProbe->Start(kResendPeriod);
  }
}

void StationLink::WatchSilence() {
  Output& output = Active();
  // Silence is checked only while a written head waits, the period is positive, the port is open
  // and silence is not yet reported. It is therefore reported once.
  if (output.silent || silencePeriod_.count() <= 0 || !waitingSinceMs_ || !output.port->IsOpen()) {
    return;
  }
  const int64_t waitedMs = clock_.MonotonicMs() - *waitingSinceMs_;
  if (waitedMs < silencePeriod_.count()) {
    return;
  }
  output.silent = true;
  log_.LogImpMsg(fmt::format("!! NO ANSWER FROM THE MONITORING SOFTWARE ON {} FOR {} s",
                             NamesOf(output).upper, waitedMs / 1000));
  // Only a silent primary changes the choice of output; a silent backup is only reported.
  if (&output == &primary_) {
    primaryTrusted_ = false;
    ChooseOutput();
  }
}

void StationLink::Answered(Output& output) {
  if (&output == &Active()) {
    waitingSinceMs_.reset();
  }
  if (output.silent) {
    output.silent = false;
    log_.LogImpMsg(
        fmt::format("The monitoring software on {} answers again", NamesOf(output).mixed));
  }
  // The primary's first answer after losing trust restores it, which may take the lines back from
  // the backup.
  if (&output == &primary_ && !primaryTrusted_) {
    primaryTrusted_ = true;
    ChooseOutput();
  }
}

void StationLink::ChooseOutput() {
  // Without a backup the primary stays in use whatever its state.
  if (backup_.port == nullptr) {
    return;
  }
  const StationOutputKind chosen =
      ChooseStationOutput(active_, {.primaryOpen = primary_.port->IsOpen(),
                                    .primaryTrusted = primaryTrusted_,
                                    .backupOpen = backup_.port->IsOpen()});
  if (chosen == active_) {
    return;
  }
  active_ = chosen;
  ++Metrics().stationOutputSwitches;
  // The probe runs only while the backup carries the lines; its heartbeats let the primary earn
  // back trust.
  if (chosen == StationOutputKind::Backup) {
    log_.LogImpMsg(fmt::format("!! STATION OUTPUT SWITCHED TO BACKUP {}", NamesOf(backup_).upper));
    TimerProbe->Start(kResendPeriod);
  } else {
    log_.LogImpMsg(fmt::format("Station output back on {}", NamesOf(primary_).mixed));
    TimerProbe->Stop();
  }
  // The head may wait unanswered on the other output: it goes out again at
  // once here, so it may reach the monitoring software twice but never not at all.
  waitingSinceMs_.reset();
  SendHeadNow();
}

void StationLink::ProbePrimary() {
  // The probe bypasses the queue. Its answer arrives on the primary while the backup is in use, so
  // it goes through OtherOutputChunk and Answered.
  if (active_ != StationOutputKind::Backup || !primary_.port->IsOpen() || outputHeld_) {
    return;
  }
  std::string bytes(kHeartbeatLine);
  bytes.push_back(kDc4);
  primary_.port->Write(bytes);
}

void StationLink::PingMonitSoft() {
  // A heartbeat is queued only while fewer than three lines wait, so heartbeats do not pile up
  // behind a blocked head. It skips AddToSendBuf's limit and refusal checks.
  if (settings_.PingInvToMonitSoft <= 0 || queue_.size() >= 3 || outputHeld_) {
    return;
  }
  queue_.Push(StationLine(kHeartbeatLine), clock_.Now());
  SendBufHead();
}

void StationLink::DoActivateSerialPort() {
  Guarded(log_, "DoActivateSerialPort", [&] {
    SerialPort& port = *primary_.port;
    const std::string& name = settings_.SerialPort;
    // The port is reopened only when it is closed or the setting names another port.
    if (!port.IsOpen() || port.Name() != name) {
      port.Open(name);
    }
    const SerialPort::LogNames names = port.NamesFor(name);
    if (port.IsOpen()) {
      log_.LogAllMsg(fmt::format("{} opened", names.mixed));
      if (primary_.lost) {
        PortBack(primary_);
      }
    } else if (!port.OpensLater()) {
      log_.LogImpMsg(fmt::format("!! CAN NOT OPEN {}", names.upper));
      // Tried again like a lost one: a serial adapter that appears after the
      // start (a USB one at boot) takes the lines, and with a backup its return
      // takes them back.
      if (!primary_.lost) {
        primary_.lost = true;
        primaryTrusted_ = false;
        primary_.reopen->Start(kReopenPeriod);
      }
    }
  });
  // Runs after the primary's part, so ChooseOutput in ActivateBackup sees the primary state just
  // set.
  Guarded(log_, "ActivateBackup", [&] { ActivateBackup(); });
}

void StationLink::ActivateBackup() {
  if (backup_.port == nullptr) {
    return;
  }
  SerialPort& port = *backup_.port;
  // A lost backup is left to its reopen timer; ChooseOutput runs either way.
  if (!port.IsOpen() && !backup_.lost) {
    if (port.Open(backupName_)) {
      log_.LogAllMsg(fmt::format("{} opened", NamesOf(backup_).mixed));
    } else if (!port.OpensLater()) {
      log_.LogImpMsg(fmt::format("!! CAN NOT OPEN {}", NamesOf(backup_).upper));
      backup_.lost = true;
      backup_.reopen->Start(kReopenPeriod);
    }
  }
  ChooseOutput();
}

void StationLink::ApplyPingInterval() {
  // Stopping first makes a changed interval start its period afresh. A value of 0 or less leaves
  // the timer stopped but keeps the last pingPeriod_, which EnableTimers may start again.
  TimerPingDR->Stop();
  if (settings_.PingInvToMonitSoft > 0) {
    pingPeriod_ = std::chrono::seconds(settings_.PingInvToMonitSoft);
    TimerPingDR->Start(pingPeriod_);
  }
}

void StationLink::EnableTimers() {
  TimerSBSend->Start(kResendPeriod);
  // A ping timer already started by ApplyPingInterval keeps its period and phase.
  if (!TimerPingDR->Running()) {
    TimerPingDR->Start(pingPeriod_);
  }
}

}  // namespace talvero
