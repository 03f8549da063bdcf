/*
 * Raises communication-trouble levels for active units that stay silent and clears them when a
 * unit is heard again. Each change sends a line to the central station. A periodic timer calls
 * CheckCommSt, which does nothing during the start-up delay. CheckUnits measures each unit's
 * silence and calls Send_CommTrouble for every level whose threshold is reached. The receive path
 * calls Send_CommRestore_ifNeed on each valid frame, and HeardElsewhere for frames taken by the
 * paired receiver. Both calls feed heardAtMs_, the monotonic times that Silence prefers over the
 * wall-clock LastMsgTime.
 */
#include "station/comm_trouble_supervisor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/guard.hpp"
#include "base/visible_text.hpp"
#include "log/separated.hpp"
#include "protocol/hex_text.hpp"
#include "protocol/unit_id.hpp"
#include "station/station_line.hpp"

namespace talvero {
namespace {

constexpr int64_t kMsPerMinute = 60'000;
constexpr uint8_t kAllLevels = kCommTrLevel1 | kCommTrLevel2 | kCommTrLevel3;

}  // namespace

int64_t MinutesOfSilence(TDateTime lastMsgTime, TDateTime now) {
  const int64_t ms = now.ms - lastMsgTime.ms;
  // Counts whole minutes, rounded down: 119 999 ms gives 1.
  return ms > 0 ? ms / kMsPerMinute : 0;
}

CommTroubleSupervisor::CommTroubleSupervisor(UnitTables& tables, UnitFieldWriter& writer,
                                             StationLink& link, const Clock& clock,
                                             TimerFactory& timers, Logger& log, HostKind host,
                                             HostObserver& observer, const Settings& settings)
    : tables_(tables),
      writer_(writer),
      link_(link),
      clock_(clock),
      log_(log),
      host_(host),
      observer_(observer),
      settings_(settings),
      TimerCommTr(timers.MakeTimer(TimerKind::Periodic, [this] { CheckCommSt(); })),
      heardAtMs_(kUnitCount, kNotHeard) {}

void CommTroubleSupervisor::SetStartTime(TDateTime moment) {
  startTime_ = moment;
  // Moves the wall-clock moment onto the monotonic clock. A moment 90 s in the past gives a start
  // 90 000 ms before the current monotonic time, and later wall-clock changes do not move it.
  startMonotonicMs_ = clock_.MonotonicMs() - (clock_.Now().ms - moment.ms);
}

void CommTroubleSupervisor::EnableTimer() {
  TimerCommTr->Start(kCheckPeriod);
}

void CommTroubleSupervisor::DisableTimer() {
  TimerCommTr->Stop();
}

void CommTroubleSupervisor::HeardElsewhere(uint16_t unit) {
  const TDateTime lastMsgTime = tables_.UnitTable[unit].LastMsgTime;
  // A LastMsgTime in the future counts as heard just now.
  const int64_t agoMs = std::max<int64_t>(0, clock_.Now().ms - lastMsgTime.ms);
  const int64_t heardAt = clock_.MonotonicMs() - agoMs;
  // Keeps the later of the two times, so an older frame from the other receiver never moves a
  // unit's time back.
  if (heardAtMs_[unit] == kNotHeard || heardAt > heardAtMs_[unit]) {
    heardAtMs_[unit] = heardAt;
  }
}

bool CommTroubleSupervisor::InStartUpDelay() const {
  const int64_t delayMinutes = settings_.CommTrStartUpDelay;
  if (delayMinutes <= 0) {
    return false;
  }
  const int64_t elapsedMs = clock_.MonotonicMs() - startMonotonicMs_;
  // The delay ends 10 s early: with 5 minutes, checks run once 290 s have passed. Elapsed time is
  // truncated to whole seconds.
  return elapsedMs / 1000 < delayMinutes * 60 - 10;
}

int64_t CommTroubleSupervisor::Silence(size_t unit, TDateTime now) const {
  const int64_t heardAt = heardAtMs_[unit];
  if (heardAt == kNotHeard) {
    return MinutesOfSilence(tables_.UnitTable[unit].LastMsgTime, now);
  }
  return (clock_.MonotonicMs() - heardAt) / kMsPerMinute;
}

void CommTroubleSupervisor::CheckCommSt() {
  Guarded(log_, "CheckCommSt", [&] {
    if (InStartUpDelay()) {
      return;
    }
    const TDateTime now = clock_.Now();
    // A unit past more than one threshold has its flags written once.
    writer_.WriteFieldsTogether([&] { CheckUnits(now); });
  });
}

void CommTroubleSupervisor::CheckUnits(TDateTime now) {
  for (size_t index = 0; index < kUnitCount; ++index) {
    const auto unit = static_cast<uint16_t>(index);
    const TUnitStruct& u = tables_.UnitTable[index];
    // Units that are inactive, or that already have all three levels raised, are skipped.
    if (u.Active == 0 || u.CommTrFlags == kAllLevels) {
      continue;
    }
    const int64_t silence = Silence(index, now);
    // An account that is not valid four-digit hex text is reported as "FFFF".
    const std::string account = IsValidHex4Text(u.Account) ? u.Account.Str() : "FFFF";
    const CommTrLimit limit = tables_.CommTrLimits[index];
    for (int level = 1; level <= 3; ++level) {
      const int32_t threshold = limit[static_cast<size_t>(level - 1)];
      const auto bit = static_cast<uint8_t>(1u << (level - 1));
      // A threshold of zero or less turns its level off. Levels are tested in ascending order.
      // With thresholds 10, 20 and 30 and 25 minutes of silence, levels 1 and 2 both go out in one
      // check.
      if (threshold > 0 && (u.CommTrFlags & bit) == 0 && silence >= threshold) {
        Send_CommTrouble(unit, account, level, threshold);
      }
    }
  }
}

void CommTroubleSupervisor::Send_CommTrouble(uint16_t unit, std::string_view account, int level,
                                             int32_t threshold) {
  if (level < 1 || level > 3) {
    throw std::invalid_argument("communication-trouble level out of 1..3");
  }
  TUnitStruct& u = tables_.UnitTable[unit];
  // The bit is set before the line is queued. CheckUnits reads this same record, so later checks
  // do not send this level again.
  u.CommTrFlags = static_cast<uint8_t>(u.CommTrFlags | (1u << (level - 1)));
  link_.AppendToSendBuf(
      CommTroubleLine(settings_.ReceiverNumber, settings_.LineNumber, account, level));
  log_.LogAllMsg(Separated(fmt::format("[Unit {}] [Account {}] - CommTrouble{} ({} min. No Ping)",
                                       UnitText(unit), account, level, threshold)));
  writer_.WriteUnitField(unit, UnitField::CommTrFlags);
  UnitChanged(unit);
}

void CommTroubleSupervisor::Send_CommRestore_ifNeed(uint16_t unit) {
  // Set before the test below, so the silence starts over on each valid frame even when no restore
  // goes out.
  heardAtMs_[unit] = clock_.MonotonicMs();
  Guarded(log_, "Send_CommRestore_ifNeed", [&] {
    TUnitStruct& u = tables_.UnitTable[unit];
    // Without a full account the restore waits for a frame that brings one.
    if (u.CommTrFlags == 0 || u.Account.size() != 4) {
      return;
    }
    // This single restore line clears all three levels together.
    u.CommTrFlags = 0;
    link_.AppendToSendBuf(
        CommRestoreLine(settings_.ReceiverNumber, settings_.LineNumber, u.Account));
    log_.LogAllMsg(fmt::format("[Unit {}] [Account {}] - CommRestore", UnitText(unit),
                               VisibleText(u.Account.View())));
    writer_.WriteUnitField(unit, UnitField::CommTrFlags);
    UnitChanged(unit);
  });
}

void CommTroubleSupervisor::UnitChanged(uint16_t unit) {
  // Only a desktop host notifies the observer.
  if (host_ == HostKind::Desktop) {
    observer_.UnitChanged(unit);
  }
}

}  // namespace talvero
