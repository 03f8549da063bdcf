/*
 * Gathers one scrape's sample from the receiver engine and serves it. ServeMetrics starts a
 * MetricsServer whose handler calls ScrapeReceiver, which takes the wall clock's Unix time and
 * passes it with the engine to SampleReceiver; MetricsText then renders that sample. The handler
 * holds the engine and clock by reference, so both must outlive the server.
 */
#include "hosts/metrics/receiver_metrics.hpp"

#include <fmt/format.h>

#include <chrono>

#include "hosts/common/receiver_engine.hpp"
#include "hosts/metrics/process_stats.hpp"

namespace talvero {
namespace {

// Negative when earlier is in fact later; callers clamp or rely on that sign.
double SecondsBetween(TDateTime earlier, TDateTime later) {
  return static_cast<double>(later.ms - earlier.ms) / 1000.0;
}

}  // namespace

MetricsSample SampleReceiver(ReceiverEngine& engine, const Clock& clock, double unixNowSeconds) {
  MetricsSample sample(Metrics());
  // Inactive slots are skipped; an active unit counts once in unitsInUse but at every trouble
  // level whose flag bit is set.
  for (const TUnitStruct& unit : engine.Tables().UnitTable) {
    if (unit.Active == 0) {
      continue;
    }
    ++sample.unitsInUse;
    sample.unitsInTrouble[0] += (unit.CommTrFlags & kCommTrLevel1) != 0 ? 1 : 0;
    sample.unitsInTrouble[1] += (unit.CommTrFlags & kCommTrLevel2) != 0 ? 1 : 0;
    sample.unitsInTrouble[2] += (unit.CommTrFlags & kCommTrLevel3) != 0 ? 1 : 0;
  }
  const TDateTime now = clock.Now();
  const StationLink& link = engine.Link();
  sample.stationLinesQueued = link.Queue().size();
  if (const auto queuedAt = link.OldestLineQueuedAt()) {
    // Clamped at 0, so a queue time ahead of clock.Now() shows no negative age.
    sample.oldestLineAgeSeconds = std::max(0.0, SecondsBetween(*queuedAt, now));
  }
  sample.stationOutputUp = link.OutputUp();
  sample.stationOnBackup = link.ActiveOutput() == StationOutputKind::Backup;
  const auto unixTime = [&](TDateTime moment) {
    // A local moment becomes Unix time by its distance back from now: with unixNowSeconds 1000 and
    // a moment 30 s before now, 970. A zero moment (no answer yet) maps to the engine's start.
    return unixNowSeconds - SecondsBetween(moment.IsZero() ? engine.StartTime() : moment, now);
  };
  sample.lastStationAnswerSeconds = unixTime(sample.counters.lastStationAnswer);
  sample.lastHeartbeatAnswerSeconds = unixTime(sample.counters.lastHeartbeatAnswer);
  sample.process = ReadProcessStats();
  return sample;
}

std::string ScrapeReceiver(ReceiverEngine& engine, const Clock& clock) {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const double unixNow = std::chrono::duration<double>(since).count();
  return MetricsText(SampleReceiver(engine, clock, unixNow));
}

std::unique_ptr<MetricsServer> ServeMetrics(boost::asio::io_context& io, ReceiverEngine& engine,
                                            const Clock& clock, const NetAddress& address) {
  MetricsServerOptions options;
  options.host = address.host;
  options.port = address.port;
  auto server = std::make_unique<MetricsServer>(
      io, options, engine.Log(), [&engine, &clock] { return ScrapeReceiver(engine, clock); });
  server->Start();
  engine.Log().LogAllMsg(
      fmt::format("Metrics at http://{}:{}/metrics", address.host, server->LocalPort()));
  return server;
}

}  // namespace talvero
