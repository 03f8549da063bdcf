/*
 * Takes a snapshot of the receiver from its engine, its transports, its station link, the runtime
 * metrics and, when paired, the pair's store, and keeps it as a ReceiverHealth value. The text
 * functions then work only on that value, so they can be called many times without going back to
 * the engine. ReceiverStatusText builds the service's single status line from OutputText,
 * LinesWaitingText and PairText. PairFault and PairText use the same lease threshold, so the node
 * that PairText writes in capitals is the same node that makes PairFault true.
 */
#include "hosts/common/receiver_health.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/runtime_metrics.hpp"
#include "hosts/common/receiver_engine.hpp"
#include "store/pg_store.hpp"

namespace talvero {
namespace {

// Minutes once past one, so a line that waits does not change the status every second.
std::string AgeText(int64_t seconds) {
  // Worked ages: 59 gives "under a minute", 150 gives "2 min", and 3725 gives "1 h 2 min", because
  // the whole hours come first and the leftover 125 seconds are cut down to whole minutes.
  if (seconds < 60) {
    return "under a minute";
  }
  if (seconds < 3600) {
    return fmt::format("{} min", seconds / 60);
  }
  return fmt::format("{} h {} min", seconds / 3600, seconds % 3600 / 60);
}

// A node silent longer than this may have lost the lease.
constexpr int64_t kLeaseSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(NodeLease::kLeaseTime).count();

// Seconds under a minute, then as AgeText.
std::string AgeOf(int64_t seconds) {
  return seconds < 60 ? fmt::format("{} s", seconds) : AgeText(seconds);
}

}  // namespace

ReceiverHealth ReadReceiverHealth(const ReceiverEngine& engine, const Clock& clock,
                                  std::string_view again, std::string_view logFolder) {
  ReceiverHealth health;
  const NetworkTransports& transports = engine.Transports();
  // The store case is tested first. Here the store retries by itself, so the text names the
  // store's own retry period and does not add `again`.
  if (!engine.DatabaseLoaded() && engine.UsesStore()) {
    health.notReceiving = fmt::format(
        "the store is not open yet (see {}/Errors.log), trying again every {} s", logFolder,
        std::chrono::duration_cast<std::chrono::seconds>(PgStore::kRetryPeriod).count());
  } else if (!engine.DatabaseLoaded()) {
    health.notReceiving =
        fmt::format("the unit database cannot be used (see {}/Errors.log){}", logFolder, again);
  } else if (!transports.Listening()) {
    // When the listen failure gives no reason of its own, only the log is named and `again` is
    // left off. A reason, when there is one, is followed by `again`.
    health.notReceiving =
        transports.ListenFailure().empty()
            ? fmt::format("the port cannot be opened (see {}/Errors.log)", logFolder)
            : fmt::format("{}{}", transports.ListenFailure(), again);
  }
  const StationLink& link = engine.Link();
  health.port = engine.CurrentSettings().TcpUdpSrvPort;
  health.output = link.ActiveOutputName();
  health.onBackup = link.ActiveOutput() == StationOutputKind::Backup;
  health.outputOpen = link.OutputOpen();
  // An output counts as silent only while it is open. A closed output is left to OutputText, which
  // reports it as LOST.
  health.outputSilent = link.OutputOpen() && !link.OutputUp();
  health.linesWaiting = link.UnsentLineCount();
  // The age of the oldest line is filled in only when lines are waiting. The millisecond gap is
  // cut down to whole seconds, so 2999 ms becomes 2.
  if (const auto queuedAt = link.OldestLineQueuedAt(); queuedAt && health.linesWaiting > 0) {
    health.oldestLineSeconds = (clock.Now().ms - queuedAt->ms) / 1000;
  }
  // While the link refuses alarms because of its full buffer, that reason wins over the last Nack
  // recorded in the metrics.
  if (link.RefusingAlarms()) {
    health.nacking = fmt::format("the Internal Buffer holds {} lines", link.Queue().size());
  } else if (Metrics().lastAlarmNacked) {
    health.nacking =
        engine.UsesStore()
            ? fmt::format("their lines cannot be kept in the store (see {}/Imp_msg.log)", logFolder)
            : fmt::format("their lines cannot be kept in the journal (see {}/Errors.log)",
                          logFolder);
  }
  if (const PgStore* store = engine.Pair()) {
    ReceiverHealth::Pair& pair = health.pair.emplace();
    pair.node = store->Node();
    pair.known = store->RoleKnown();
    pair.active = store->Active();
    pair.holder = store->Holder();
    for (const NodeSeen& seen : store->Nodes()) {
      // The node's own entry is left out, so `others` holds only the other nodes of the pair.
      if (seen.node != pair.node) {
        pair.others.push_back({seen.node, static_cast<int64_t>(seen.silentSeconds)});
      }
    }
  }
  return health;
}

bool PairFault(const ReceiverHealth::Pair& pair) {
  // A fault is an unknown role, or any other node silent for longer than the lease. A node silent
  // for exactly the lease time is not yet a fault.
  return !pair.known || std::any_of(pair.others.begin(), pair.others.end(), [](const auto& other) {
    return other.silentSeconds > kLeaseSeconds;
  });
}

std::string PairText(const ReceiverHealth::Pair& pair) {
  std::string text;
  if (!pair.known) {
    text = fmt::format("Node {}: ROLE NOT KNOWN, the lease in the store cannot be read", pair.node);
  } else if (pair.active) {
    text = fmt::format("Node {} ACTIVE, writing to the monitoring software", pair.node);
  } else {
    text = fmt::format("Node {} standby, node {} writes to the monitoring software", pair.node,
                       pair.holder);
  }
  for (const auto& other : pair.others) {
    // This uses the same threshold as PairFault, so every node written in capitals here is one
    // that PairFault counts.
    text += other.silentSeconds > kLeaseSeconds
                ? fmt::format("; node {} SILENT FOR {}", other.node, AgeOf(other.silentSeconds))
                : fmt::format("; node {} seen {} s ago", other.node, other.silentSeconds);
  }
  return text;
}

std::string ReceiverStatusText(const ReceiverHealth& health) {
  // The parts always come in this order: receiving state, Nack warning, station output, waiting
  // lines, and the pair last. The waiting lines and the pair appear only when present.
  std::string text = health.notReceiving.empty()
                         ? fmt::format("Receiving alarms on port {}", health.port)
                         : fmt::format("Not receiving alarms: {}", health.notReceiving);
  if (!health.nacking.empty()) {
    text += fmt::format("; NEW ALARMS ANSWERED WITH NACK: {}", health.nacking);
  }
  text += "; station output " + OutputText(health);
  if (health.linesWaiting > 0) {
    text += "; " + LinesWaitingText(health);
  }
  if (health.pair) {
    text += "; " + PairText(*health.pair);
  }
  return text;
}

std::string LinesWaitingText(const ReceiverHealth& health) {
  if (health.linesWaiting == 0) {
    return "no lines waiting";
  }
  std::string text =
      fmt::format("{} line{} waiting", health.linesWaiting, health.linesWaiting == 1 ? "" : "s");
  if (health.oldestLineSeconds) {
    text += fmt::format(" (oldest {})", AgeText(*health.oldestLineSeconds));
  }
  return text;
}

std::string OutputText(const ReceiverHealth& health) {
  // A closed output is LOST even if it is also marked silent. SILENT is shown only for an open
  // output.
  const char* state = !health.outputOpen ? "LOST" : health.outputSilent ? "SILENT" : "up";
  return fmt::format("{}{} {}", health.onBackup ? "ON BACKUP " : "", health.output, state);
}

}  // namespace talvero
