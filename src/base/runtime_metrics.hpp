#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/date_time.hpp"

namespace talvero {

// Why a received frame was refused with a NACK.
enum class FrameRefusal : uint8_t { Checksum, Size, Type, Decryption };
inline constexpr size_t kFrameRefusalCount = 4;

// Why a unit connection was closed by the receiver rather than by its unit:
// it sent no valid frame in time, or made room at the cap on all connections
// or on those of its source address.
enum class ConnectionShed : uint8_t { Idle, Cap, Source };
inline constexpr size_t kConnectionShedCount = 3;

// What the receiver counts for monitoring (served at /metrics when asked for).
// Counting is an increment: no system call and no lock. The event thread owns
// the plain members: it counts them, and the scrape reads them there too.
// Members that other threads count are relaxed atomics.
struct RuntimeMetrics {
  // Every frame that arrived, by transport (0 TCP, 1 UDP) and its first byte.
  std::array<std::array<uint64_t, 256>, 2> framesReceived{};
  std::array<uint64_t, kFrameRefusalCount> framesRefused{};
  uint64_t acksSent = 0;
  uint64_t nacksSent = 0;
  // Whether the last alarm whose line the station link took or refused was
  // answered with a Nack because its line could not be kept: alarms are being
  // refused until the next one is acknowledged.
  bool lastAlarmNacked = false;
  int64_t tcpConnectionsOpen = 0;
  // The caps on unit connections in force (0 before the listener opens).
  uint64_t tcpConnectionLimit = 0;
  uint64_t tcpConnectionLimitPerSource = 0;
  std::array<uint64_t, kConnectionShedCount> tcpConnectionsShed{};

  // Station output: writes of a line for the first time and again.
  uint64_t stationLinesSent = 0;
  uint64_t stationLinesResent = 0;
  uint64_t stationAcks = 0;  // any answer but a lone NAK
  uint64_t stationNaks = 0;
  // Lines refused for so long that they were set aside (heartbeats not counted).
  uint64_t stationLinesSetAside = 0;
  // Moves of the lines between the primary output and the backup.
  uint64_t stationOutputSwitches = 0;
  // Local time of the last answer, and of the last answer to the heartbeat;
  // zero before the first.
  TDateTime lastStationAnswer;
  TDateTime lastHeartbeatAnswer;

  // The store (--store): whether one is used, whether it takes commits now,
  // its commits and the commits that failed (their alarms got a Nack).
  bool storeInUse = false;
  bool storeReachable = false;
  uint64_t storeCommits = 0;
  uint64_t storeCommitFailures = 0;
  // A node of a pair (--node): whether it writes to the monitoring software now.
  bool nodeInPair = false;
  bool nodeActive = false;

  // Counted on the background log writer as well.
  std::atomic<uint64_t> logWriteFailures{0};
  // Log lines left out at a file's bound or to keep free space for the journal.
  std::atomic<uint64_t> logLinesLeftOut{0};
};

// The process's one set.
RuntimeMetrics& Metrics();

inline void CountFrameRefused(FrameRefusal reason) {
  ++Metrics().framesRefused[static_cast<size_t>(reason)];
}

}  // namespace talvero
