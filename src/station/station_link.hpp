#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/date_time.hpp"
#include "base/host_kind.hpp"
#include "base/logger.hpp"
#include "base/repeated_failure.hpp"
#include "base/timer.hpp"
#include "engine/settings.hpp"
#include "log/host_observer.hpp"
#include "station/head_refusal.hpp"
#include "station/line_journal.hpp"
#include "station/output_choice.hpp"
#include "station/refused_line.hpp"
#include "station/serial_port.hpp"
#include "station/station_line.hpp"
#include "station/station_queue.hpp"

namespace talvero {

// The serial link to the monitoring software of the central station.
//
//   AddToSendBuf ----+                         TimerSBSend (5 s) --+
//   AppendToSendBuf -+--> StationQueue --> SendBufHead <-----------+
//   PingMonitSoft ---+    (head stays)         |
//     ^ TimerPingDR                            v
//                                      port: head + DC4   (NextSendTime = now + 3 s,
//                                                          TimerSBSend restarted)
//   port chunk --> SendBufAck: NextSendTime = 0, head removed, SendBufHead,
//                              0x06 when the chunk begins with "1011"
//   lone NAK ----> the head written again after a pause of 1, 2, 4, then 5 s;
//                  refused for a minute, it is set aside: kept in the refused-
//                  line file first, then removed and reported (a heartbeat is
//                  only removed)
//   port lost ---> reported once; its reopen timer (5 s) opens it again, the return
//                  is reported once and the head goes out at once (an output
//                  that opens in the background tells its return to PortOpened)
//   no answer ---> a head on the line unanswered for the silence period (the
//                  heartbeat too) is reported once, and so is the next answer
//   backup ------> while the primary is lost or silent the lines go to the
//                  backup output (ChooseStationOutput); the primary, kept open
//                  or tried again, gets the heartbeat line every 5 s, and its
//                  first answer takes the lines back. Each switch is reported
//                  once and writes the head again on the new output.
//
// Only the head is ever on the line; it is written again until a chunk other
// than a NAK from the output in use answers it. Runs on the host's event
// thread, so it takes no lock.
class StationLink {
 public:
  StationLink(SerialPort& port, const Clock& clock, TimerFactory& timers, Logger& log,
              HostKind host, HostObserver& observer, const Settings& settings);
  ~StationLink();
  StationLink(const StationLink&) = delete;
  StationLink& operator=(const StationLink&) = delete;

  // A second way to the monitoring software, opened under this name when the
  // settings are applied and used while the primary is lost or silent; the
  // port must outlive the link.
  void SetBackup(SerialPort& port, std::string name);
  // Every line but the heartbeat is kept in the journal from now on.
  void SetJournal(LineJournal* journal) { queue_.SetJournal(journal); }
  // Where a line refused for too long is kept when it is set aside; without
  // one, such a line stays at the head and goes out every 5 s.
  void SetRefusedLineStore(RefusedLineStore* store) { refusedStore_ = store; }

  // Appends an alarm-event line and sends the head when it is due. Gives
  // whether its unit may be told it was received: false when the journal could
  // not keep it (it is queued all the same), and when the journal refuses lines
  // for now or the queue holds the limit of lines already (it is not queued:
  // the unit keeps it and sends it again).
  LineKept AddToSendBuf(StationLine line);
  // Appends a trouble or restore line; it goes out the next time the head is sent.
  LineKept AppendToSendBuf(StationLine line);
  // Lines a former run left in the journal, which holds them already: appended
  // at the tail and sent when the head is due.
  void RestoreLines(std::vector<StationLine> lines);
  // Every waiting line written afresh and durably to the journal; false when
  // it cannot be.
  LineKept KeepWaitingLinesAgain() { return queue_.KeepAgain(); }

  // The journal fed lines of its own (see LineJournal::Feeds): queued behind
  // those waiting, and the head sent when it is due.
  void LinesFed();
  // Held, the link writes nothing to any output (the other receiver of a pair
  // writes meanwhile); the lines and answers that come are kept. Released, the
  // head goes out at once.
  void HoldOutput(bool hold);
  bool OutputHeld() const { return outputHeld_; }
  // Forgets the lines in memory, the journal keeping them: this receiver no
  // longer sends them.
  void DropLines();

  void SendBufHead();
  // Any chunk but a lone NAK answers the head.
  void SendBufAck(std::string_view chunk);
  void PingMonitSoft();
  // Opens the port named by the SerialPort setting; reports the outcome.
  void DoActivateSerialPort();

  // How long a head may wait on an open line without any answer before the
  // monitoring software counts as silent; zero switches the watch off.
  void SetSilencePeriod(std::chrono::milliseconds period) { silencePeriod_ = period; }
  // The waiting lines past which new alarm events are refused, so a long
  // outage of the monitoring software cannot grow the queue without end.
  void SetQueueLimit(size_t lines) { queueLimit_ = lines; }

  // Applies PingInvToMonitSoft to TimerPingDR: stopped, and started afresh for a value above 0.
  void ApplyPingInterval();
  // End of start-up: TimerSBSend starts; TimerPingDR starts unless it already runs.
  void EnableTimers();

  const StationQueue& Queue() const { return queue_; }
  size_t UnsentLineCount() const { return talvero::UnsentLineCount(queue_); }
  TDateTime NextSendTime() const { return nextSendTime_; }
  // When the line now at the head was queued; nothing while the queue is empty.
  std::optional<TDateTime> OldestLineQueuedAt() const;
  // Of the output the lines go to.
  bool OutputOpen() const { return Active().port->IsOpen(); }
  // Open, and not silent past the silence period.
  bool OutputUp() const { return Active().port->IsOpen() && !Active().silent; }
  StationOutputKind ActiveOutput() const { return active_; }
  // The output the lines go to, as the logs name it ("Serial Port COM1").
  std::string ActiveOutputName() const { return NamesOf(Active()).mixed; }
  // New alarms are refused: the queue holds its limit of lines.
  bool RefusingAlarms() const { return full_; }

  static constexpr std::chrono::milliseconds kResendPeriod{5000};
  static constexpr std::chrono::milliseconds kWriteGap{3000};
  static constexpr std::chrono::milliseconds kReopenPeriod{5000};
  static constexpr std::chrono::milliseconds kDefaultSilencePeriod{60000};
  // About 40 minutes of the serial line.
  static constexpr size_t kDefaultQueueLimit = 100'000;

 private:
  // One way to the monitoring software and what the link knows of it.
  struct Output {
    SerialPort* port = nullptr;
    bool lost = false;    // reported lost or not opened; tried every kReopenPeriod
    bool silent = false;  // reported silent; its next chunk ends it
    std::unique_ptr<Timer> reopen;
  };

  Output& Active() { return active_ == StationOutputKind::Backup ? backup_ : primary_; }
  const Output& Active() const { return active_ == StationOutputKind::Backup ? backup_ : primary_; }
  const std::string& NameOf(const Output& output) const;
  SerialPort::LogNames NamesOf(const Output& output) const;
  void Attach(Output& output);
  void Detach(Output& output);

  bool HeadDue() const;
  LineKept Append(StationLine line);
  void RemoveHead();
  // What the link knew of the head that was on the line: its refusals, its pause.
  void ForgetHead();
  // The monitoring software refused the head.
  void HeadRefused();
  // Keeps the head in the refused-line store and reports it; false when it
  // must stay in the queue. A heartbeat needs no keeping.
  bool SetAsideHead();
  // Writes the head at once, whatever pause it waits for.
  void SendHeadNow();
  // A chunk of the output not in use answers no line: it only shows that
  // output alive.
  void OtherOutputChunk(Output& output, std::string_view chunk);
  // The monitoring software's own heartbeat ("1011...") gets an ACK on the
  // output it came from.
  void AckHeartbeat(SerialPort& from, std::string_view chunk);
  void SerialPortLost(Output& output, const std::string& name);
  // A reopen tick: tries the output again; quiet until it opens.
  void ReopenSerialPort(Output& output);
  // The output is open (again): no more tries; the head is due at once on it
  // when it is in use.
  void PortBack(Output& output);
  // An output that opens in the background is open.
  void PortOpened(Output& output);
  // The backup opened once, when the settings are applied; tried again when it cannot be.
  void ActivateBackup();
  // Reports the monitoring software silent once its wait has lasted too long.
  void WatchSilence();
  void Answered(Output& output);
  // Moves the lines to the output ChooseStationOutput names, if that is another.
  void ChooseOutput();
  // The heartbeat line to the primary while the lines go to the backup: its
  // answer shows it back.
  void ProbePrimary();

  const Clock& clock_;
  TimerFactory& timers_;
  Logger& log_;
  HostKind host_;
  HostObserver& observer_;
  const Settings& settings_;

  StationQueue queue_;
  bool headWritten_ = false;  // the head has been on the line
  TDateTime nextSendTime_;
  HeadRefusal refusal_;  // of the line now at the head
  // The refused head goes out again at this time, on the monotonic clock.
  std::optional<int64_t> pausedUntilMs_;
  RefusedLineStore* refusedStore_ = nullptr;
  // Tried again at each NAK while it fails: reported once per cause.
  RepeatedFailure setAsideFailure_{log_, "SetAsideRefusedLine"};
  std::chrono::milliseconds pingPeriod_{30000};
  std::unique_ptr<Timer> TimerSBSend;
  std::unique_ptr<Timer> TimerPingDR;
  // Writes the refused head once its pause is over.
  std::unique_ptr<Timer> TimerRefused;
  Output primary_;
  Output backup_;  // without a port when there is no backup
  std::string backupName_;
  StationOutputKind active_ = StationOutputKind::Primary;
  bool primaryTrusted_ = true;
  std::unique_ptr<Timer> TimerProbe;
  std::chrono::milliseconds silencePeriod_ = kDefaultSilencePeriod;
  // Since when a written head waits for an answer of the output in use, on the
  // monotonic clock: from the first write after an answer, after the port
  // opened or after a switch.
  std::optional<int64_t> waitingSinceMs_;
  size_t queueLimit_ = kDefaultQueueLimit;
  bool full_ = false;  // alarms are refused until the queue is under its limit again
  bool outputHeld_ = false;
};

}  // namespace talvero
