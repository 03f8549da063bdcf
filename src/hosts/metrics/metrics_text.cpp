/*
 * Renders a MetricsSample as Prometheus text exposition, appending everything to one string held
 * by Exposition. Each metric family gets its HELP and TYPE lines, followed by one line per sample.
 * MetricsText always writes the frame, unit and station families; it adds the store families only
 * when the store is in use and the process families only when process statistics are present, then
 * takes the text out. Counters come from sample.counters and gauges of the moment from the sample
 * itself, and booleans are written as 0 or 1.
 */
#include "hosts/metrics/metrics_text.hpp"

#include <fmt/format.h>

#include <iterator>
#include <string_view>

namespace talvero {
namespace {

// Text is appended in call order, so a family's samples must follow its Family call directly for
// them to be grouped under its HELP and TYPE lines.
class Exposition {
 public:
  // The HELP and TYPE lines of a family; its samples follow.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    // The name is written twice, once in each line; for example, Family("x", "gauge", "Help.")
    // appends "# HELP x Help." and then "# TYPE x gauge".
    fmt::format_to(std::back_inserter(text_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                   type);
  }
  template <typename Value>
  void Sample(std::string_view name, std::string_view labels, Value value) {
    // Labels come preformatted as key="value" pairs and are written unchanged. The doubled braces
    // in the format give literal braces, so name a, labels scope="all" and value 3 produce
    // a{scope="all"} 3.
    if (labels.empty()) {
      fmt::format_to(std::back_inserter(text_), "{} {}\n", name, value);
    } else {
      fmt::format_to(std::back_inserter(text_), "{}{{{}}} {}\n", name, labels, value);
    }
  }
  template <typename Value>
  void Single(std::string_view name, std::string_view type, std::string_view help, Value value) {
    // Serves a family with exactly one sample and no labels.
    Family(name, type, help);
    Sample(name, {}, value);
  }
  // Moves the text out and leaves text_ moved from; MetricsText calls it once, as its last step.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// The name at index i labels tcpConnectionsShed[i], and kRefusalNames labels framesRefused the
// same way.
constexpr std::array<std::string_view, kConnectionShedCount> kShedNames = {"idle", "cap", "source"};

constexpr std::array<std::string_view, kFrameRefusalCount> kRefusalNames = {"checksum", "size",
                                                                            "type", "decryption"};

void FrameFamilies(Exposition& out, const RuntimeMetrics& c) {
  out.Family("talvero_frames_received_total", "counter",
             "Frames received from units, by transport and frame type (the first byte).");
  // Only nonzero cells get a line, so a transport and type never seen do not appear. Transport
  // index 0 is labelled tcp and any other index udp, and the type is written as its number; for
  // example, a count of 7 at [1][65] gives transport="udp",type="65".
  for (size_t transport = 0; transport < c.framesReceived.size(); ++transport) {
    for (size_t type = 0; type < c.framesReceived[transport].size(); ++type) {
      if (const uint64_t count = c.framesReceived[transport][type]; count > 0) {
        out.Sample(
            "talvero_frames_received_total",
            fmt::format("transport=\"{}\",type=\"{}\"", transport == 0 ? "tcp" : "udp", type),
            count);
      }
    }
  }
  out.Family("talvero_frames_refused_total", "counter", "Frames refused with a NACK, by reason.");
  // Unlike the received frames, every refusal reason gets a line, zero included.
  for (size_t reason = 0; reason < kRefusalNames.size(); ++reason) {
    out.Sample("talvero_frames_refused_total", fmt::format("reason=\"{}\"", kRefusalNames[reason]),
               c.framesRefused[reason]);
  }
  out.Family("talvero_answers_sent_total", "counter", "Answers sent to units.");
  out.Sample("talvero_answers_sent_total", "answer=\"ack\"", c.acksSent);
  out.Sample("talvero_answers_sent_total", "answer=\"nack\"", c.nacksSent);
  out.Single("talvero_tcp_connections", "gauge", "TCP connections of units open now.",
             c.tcpConnectionsOpen);
  out.Family("talvero_tcp_connection_limit", "gauge",
             "Most TCP connections of units open at once: in all, and from one address.");
  out.Sample("talvero_tcp_connection_limit", "scope=\"all\"", c.tcpConnectionLimit);
  out.Sample("talvero_tcp_connection_limit", "scope=\"source\"", c.tcpConnectionLimitPerSource);
  out.Family("talvero_tcp_connections_shed_total", "counter",
             "TCP connections of units the receiver closed: no valid frame in time (idle), or "
             "the least recently heard one to make room at the cap on all (cap) or on one "
             "address (source).");
  for (size_t reason = 0; reason < kShedNames.size(); ++reason) {
    out.Sample("talvero_tcp_connections_shed_total",
               fmt::format("reason=\"{}\"", kShedNames[reason]), c.tcpConnectionsShed[reason]);
  }
}

void UnitFamilies(Exposition& out, const MetricsSample& s) {
  out.Single("talvero_units_in_use", "gauge", "Units in the unit table.", s.unitsInUse);
  out.Family("talvero_units_in_trouble", "gauge",
             "Units in use whose communication trouble of this level is raised.");
  // Levels are numbered from 1 in the label, so index 0 gives level="1".
  for (size_t level = 0; level < s.unitsInTrouble.size(); ++level) {
    out.Sample("talvero_units_in_trouble", fmt::format("level=\"{}\"", level + 1),
               s.unitsInTrouble[level]);
  }
}

void StationFamilies(Exposition& out, const MetricsSample& s) {
  const RuntimeMetrics& c = s.counters;
  out.Single("talvero_station_lines_queued", "gauge",
             "Lines waiting for the monitoring software's answer, heartbeats included.",
             s.stationLinesQueued);
  out.Single("talvero_station_oldest_line_age_seconds", "gauge",
             "Seconds since the line at the head of the queue was queued; 0 when empty.",
             s.oldestLineAgeSeconds);
  out.Single("talvero_station_lines_sent_total", "counter",
             "Lines written to the station output for the first time.", c.stationLinesSent);
  out.Single("talvero_station_lines_resent_total", "counter",
             "Lines written to the station output again (no answer, NAK, output back).",
             c.stationLinesResent);
  out.Family("talvero_station_answers_total", "counter",
             "Answers of the monitoring software: a lone NAK, or anything else (ack).");
  out.Sample("talvero_station_answers_total", "answer=\"ack\"", c.stationAcks);
  out.Sample("talvero_station_answers_total", "answer=\"nak\"", c.stationNaks);
  out.Single("talvero_station_lines_set_aside_total", "counter",
             "Lines the monitoring software refused for so long that they were set aside in "
             "Talvero_refused.log.",
             c.stationLinesSetAside);
  out.Single("talvero_station_output_up", "gauge",
             "1 while the station output (serial port or TCP connection) is open and the "
             "monitoring software answers within the silence period.",
             s.stationOutputUp ? 1 : 0);
  out.Family("talvero_station_output_active", "gauge",
             "1 for the output the station lines go to: the primary, or the backup while the "
             "primary is lost or silent.");
  // Exactly one of the two samples is 1: backup when stationOnBackup is set, primary otherwise.
  out.Sample("talvero_station_output_active", "output=\"primary\"", s.stationOnBackup ? 0 : 1);
  out.Sample("talvero_station_output_active", "output=\"backup\"", s.stationOnBackup ? 1 : 0);
  out.Single("talvero_station_output_switches_total", "counter",
             "Moves of the station lines between the primary output and the backup.",
             c.stationOutputSwitches);
  out.Single("talvero_station_last_answer_timestamp_seconds", "gauge",
             "Unix time of the monitoring software's last answer (the start until one came).",
             s.lastStationAnswerSeconds);
  out.Single("talvero_station_last_heartbeat_answer_timestamp_seconds", "gauge",
             "Unix time of the last answer to a heartbeat line (the start until one came).",
             s.lastHeartbeatAnswerSeconds);
  // These two counters are atomics read with relaxed order, so each value is read whole, but the
  // read is not ordered against the other fields read here.
  out.Single("talvero_log_write_failures_total", "counter",
             "Log files that could not be created, opened or written.",
             c.logWriteFailures.load(std::memory_order_relaxed));
  out.Single("talvero_log_lines_left_out_total", "counter",
             "Log lines left out at a log file's bound or to keep free space for the journal.",
             c.logLinesLeftOut.load(std::memory_order_relaxed));
}

void StoreFamilies(Exposition& out, const RuntimeMetrics& c) {
  out.Single("talvero_store_reachable", "gauge",
             "1 while the store (--store) takes commits; 0 while alarms get a Nack for want of it.",
             c.storeReachable ? 1 : 0);
  out.Single("talvero_store_commits_total", "counter",
             "Transactions of the store that committed the station lines and unit records of a "
             "loop turn.",
             c.storeCommits);
  out.Single("talvero_store_commit_failures_total", "counter",
             "Transactions of the store that failed; their alarms were answered with Nack.",
             c.storeCommitFailures);
  // The node gauge appears only for a receiver that is one of a pair; any other receiver gets no
  // line for it.
  if (c.nodeInPair) {
    out.Single("talvero_node_active", "gauge",
               "1 while this receiver of the pair holds the lease and writes to the monitoring "
               "software; 0 while it stands by.",
               c.nodeActive ? 1 : 0);
  }
}

void ProcessFamilies(Exposition& out, const ProcessStats& p) {
  // The names, types and help texts follow the standard process metrics of Prometheus client
  // libraries.
  out.Single("process_cpu_seconds_total", "counter",
             "Total user and system CPU time spent in seconds.", p.cpuSeconds);
  out.Single("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
             p.residentBytes);
  out.Single("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
             p.virtualBytes);
  out.Single("process_open_fds", "gauge", "Number of open file descriptors.", p.openFds);
  out.Single("process_max_fds", "gauge", "Maximum number of open file descriptors.", p.maxFds);
  out.Single("process_start_time_seconds", "gauge",
             "Start time of the process since unix epoch in seconds.", p.startTimeSeconds);
}

}  // namespace

std::string MetricsText(const MetricsSample& sample) {
  Exposition out;
  FrameFamilies(out, sample.counters);
  UnitFamilies(out, sample);
  StationFamilies(out, sample);
  // The store families appear only when a store is in use, and the process families only when
  // process statistics were gathered; all other families are always written.
  if (sample.counters.storeInUse) {
    StoreFamilies(out, sample.counters);
  }
  if (sample.process) {
    ProcessFamilies(out, *sample.process);
  }
  return out.Take();
}

}  // namespace talvero
