/*
 * Checks the metrics text that MetricsText builds from a MetricsSample, and the helpers around it.
 * The first two tests render a sample and compare its lines with expected exposition lines, after
 * ExpositionProblems reports no format problems. A third test feeds ExpositionProblems texts that
 * break one rule each, so the validity checks above can be relied on. The last tests cover the
 * parsers of the process figures: ParseProcStat on a stat line, ParseBootTime on a system stat
 * text, and ReadProcessStats on the running test process.
 */
#include "hosts/metrics/metrics_text.hpp"

#include <gtest/gtest.h>

#include "hosts/metrics/process_stats.hpp"
#include "support/exposition_check.hpp"

namespace talvero {
namespace {

using testing::ExpositionProblems;

// Looks for the line with a newline on both sides, so only a whole line matches: "x_total 12" is
// not found inside "x_total 120". As a result, a line at the very start of the text cannot match.
bool Holds(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(MetricsText, ShowsEveryFigureInTheExpositionFormat) {
  RuntimeMetrics counted;
  // The expected lines below show the first index as the transport (0 is printed as tcp, 1 as udp)
  // and the second as the frame type, printed as a decimal label.
  counted.framesReceived[0][6] = 12;
  counted.framesReceived[1][35] = 3;
  counted.framesRefused[static_cast<size_t>(FrameRefusal::Checksum)] = 2;
  counted.framesRefused[static_cast<size_t>(FrameRefusal::Decryption)] = 1;
  counted.acksSent = 14;
  counted.nacksSent = 3;
  counted.tcpConnectionsOpen = 5;
  counted.tcpConnectionLimit = 960;
  counted.tcpConnectionLimitPerSource = 240;
  counted.tcpConnectionsShed[static_cast<size_t>(ConnectionShed::Idle)] = 11;
  counted.tcpConnectionsShed[static_cast<size_t>(ConnectionShed::Source)] = 4;
  counted.stationLinesSent = 9;
  counted.stationLinesResent = 4;
  counted.stationAcks = 8;
  counted.stationNaks = 2;
  counted.stationLinesSetAside = 6;
  counted.stationOutputSwitches = 3;
  counted.logWriteFailures = 7;
  counted.logLinesLeftOut = 120;
  // The sample is built from the counters; the figures that exist only at sampling time are set on
  // it afterwards.
  MetricsSample sample(counted);
  sample.unitsInUse = 65536;
  // One count per trouble level, printed as the labels level="1" to level="3".
  sample.unitsInTrouble = {10, 4, 1};
  sample.stationLinesQueued = 2;
  sample.oldestLineAgeSeconds = 12.5;
  sample.stationOutputUp = true;
  sample.stationOnBackup = true;
  sample.lastStationAnswerSeconds = 1765400000.25;
  sample.lastHeartbeatAnswerSeconds = 1765399990;
  // The fields are CPU seconds, resident bytes, virtual bytes, open and maximum descriptors, and
  // start time; 20 << 20 is 20971520 and 100 << 20 is 104857600, as expected below.
  sample.process = ProcessStats{1.5, 20 << 20, 100 << 20, 12, 65536, 1765390000.5};

  const std::string text = MetricsText(sample);
  // An empty problem list means the whole text is valid; the text is printed when it is not.
  EXPECT_EQ(ExpositionProblems(text), std::vector<std::string>{}) << text;
  // Every refusal reason and shed reason is listed even when its count is zero (size, type, cap),
  // while the station output is split into primary 0 and backup 1 because stationOnBackup is set.
  for (const char* line : {
           R"(talvero_frames_received_total{transport="tcp",type="6"} 12)",
           R"(talvero_frames_received_total{transport="udp",type="35"} 3)",
           R"(talvero_frames_refused_total{reason="checksum"} 2)",
           R"(talvero_frames_refused_total{reason="size"} 0)",
           R"(talvero_frames_refused_total{reason="type"} 0)",
           R"(talvero_frames_refused_total{reason="decryption"} 1)",
           R"(talvero_answers_sent_total{answer="ack"} 14)",
           R"(talvero_answers_sent_total{answer="nack"} 3)",
           "talvero_tcp_connections 5",
           R"(talvero_tcp_connection_limit{scope="all"} 960)",
           R"(talvero_tcp_connection_limit{scope="source"} 240)",
           R"(talvero_tcp_connections_shed_total{reason="idle"} 11)",
           R"(talvero_tcp_connections_shed_total{reason="cap"} 0)",
           R"(talvero_tcp_connections_shed_total{reason="source"} 4)",
           "talvero_units_in_use 65536",
           R"(talvero_units_in_trouble{level="1"} 10)",
           R"(talvero_units_in_trouble{level="2"} 4)",
           R"(talvero_units_in_trouble{level="3"} 1)",
           "talvero_station_lines_queued 2",
           "talvero_station_oldest_line_age_seconds 12.5",
           "talvero_station_lines_sent_total 9",
           "talvero_station_lines_resent_total 4",
           R"(talvero_station_answers_total{answer="ack"} 8)",
           R"(talvero_station_answers_total{answer="nak"} 2)",
           "talvero_station_lines_set_aside_total 6",
           "talvero_station_output_up 1",
           R"(talvero_station_output_active{output="primary"} 0)",
           R"(talvero_station_output_active{output="backup"} 1)",
           "talvero_station_output_switches_total 3",
           "talvero_station_last_answer_timestamp_seconds 1765400000.25",
           "talvero_station_last_heartbeat_answer_timestamp_seconds 1765399990",
           "talvero_log_write_failures_total 7",
           "talvero_log_lines_left_out_total 120",
           "process_cpu_seconds_total 1.5",
           "process_resident_memory_bytes 20971520",
           "process_virtual_memory_bytes 104857600",
           "process_open_fds 12",
           "process_max_fds 65536",
           "process_start_time_seconds 1765390000.5",
       }) {
    EXPECT_TRUE(Holds(text, line)) << line;
  }
  // Frame types never seen give no series.
  EXPECT_EQ(text.find(R"(type="7")"), std::string::npos);
}

// A sample with only default counters and no process figures must still be valid exposition text.
TEST(MetricsText, WithoutProcessFiguresTheRestIsStillValid) {
  RuntimeMetrics counted;
  MetricsSample sample(counted);
  const std::string text = MetricsText(sample);
  EXPECT_EQ(ExpositionProblems(text), std::vector<std::string>{}) << text;
  // With no process figures set, not even one process_ series is written.
  EXPECT_EQ(text.find("process_"), std::string::npos);
  EXPECT_TRUE(Holds(text, "talvero_station_output_up 0"));
  // With the defaults, the output reads as down and as running on the primary rather than the
  // backup.
  EXPECT_TRUE(Holds(text, R"(talvero_station_output_active{output="primary"} 1)"));
}

TEST(ExpositionCheck, FindsWhatAScraperWouldRefuse) {
  // Each text breaks exactly one rule, named in its trailing comment, so every check of
  // ExpositionProblems is exercised on its own.
  const char* bad[] = {
      "# HELP a_total x\n# TYPE a_total counter\na_total 1",  // no line end
      "# HELP a x\n# TYPE a gauge\na one\n",                  // not a number
      "# HELP a x\n# TYPE a gauge\n1a 1\n",                   // bad name
      "# HELP a x\n# TYPE a gauge\na{l=\"x} 1\n",             // label not closed
      "# HELP a x\n# TYPE a gauge\na{l=x} 1\n",               // value not quoted
      "# HELP a x\n# TYPE a gauge\na{l=\"x\",l=\"y\"} 1\n",   // label twice
      "# HELP a x\n# TYPE a gauge\na 1\na 2\n",               // series twice
      "# HELP a x\n# TYPE a gauges\na 1\n",                   // unknown type
      "# HELP a x\na 1\n",                                    // no TYPE
      "# TYPE a gauge\na 1\n",                                // no HELP
      "# HELP a x\n# TYPE a counter\na 1\n",                  // counter without _total
      "# HELP a x\n# TYPE a gauge\n# TYPE a gauge\na 1\n",    // TYPE twice
      "# HELP a x\n# TYPE a gauge\na 1\n# HELP b x\n# TYPE b gauge\nb 1\na{x=\"1\"} 1\n",  // split
      "# HELP a x\n# TYPE a gauge\na 1 12s\n",  // bad time stamp
  };
  for (const char* text : bad) {
    EXPECT_FALSE(ExpositionProblems(text).empty()) << text;
  }
  // A text that must pass: a label value with an escaped quote and an escaped newline, a -Inf
  // value and an integer time stamp.
  EXPECT_TRUE(
      ExpositionProblems("# HELP a x\n# TYPE a gauge\na{l=\"q\\\"\\n\"} -Inf 1700\n").empty());
}

TEST(ProcStat, ReadsTheFieldsBehindAnyCommandName) {
  // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice threads itrealvalue
  // starttime vsize rss ...
  const std::string tail =
      " S 1 2 3 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 123456 104857600 5120 "
      "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
  // The command name may hold spaces, a closing parenthesis or nothing at all, so the fields have
  // to be counted from the last ')': in "(tal vero) x)" the state field comes after the final one.
  for (const std::string name : {"(talvero)", "(tal vero) x)", "()"}) {
    const auto stat = ParseProcStat("4242 " + name + tail);
    ASSERT_TRUE(stat) << name;
    EXPECT_EQ(stat->userTicks, 250u);
    EXPECT_EQ(stat->systemTicks, 50u);
    EXPECT_EQ(stat->startTicks, 123456u);
    EXPECT_EQ(stat->virtualBytes, 104857600u);
    EXPECT_EQ(stat->residentPages, 5120u);
  }
  // Each must be refused: an empty text, a name without parentheses, too few fields, and
  // non-numeric text where numbers belong.
  for (const std::string bad :
       {"", "4242 talvero S 1 2", "4242 (talvero) S 1 2 3\n", "4242 (t) S 1 2 3 0 -1 4 x y"}) {
    EXPECT_FALSE(ParseProcStat(bad)) << bad;
  }
}

TEST(ProcStat, ReadsTheBootTimeAndTheLiveProcess) {
  // The btime line is found among the other lines; the test shows that a missing line or a
  // non-numeric value gives no result.
  EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1765380000\nprocesses 9\n"), 1765380000u);
  EXPECT_FALSE(ParseBootTime("cpu 1 2 3\n"));
  EXPECT_FALSE(ParseBootTime("btime soon\n"));

  // Reads the test process itself, so only loose bounds hold, such as at least three open
  // descriptors and a virtual size no smaller than the resident size.
  const auto live = ReadProcessStats();
  ASSERT_TRUE(live);
  EXPECT_GT(live->residentBytes, 0u);
  EXPECT_GE(live->virtualBytes, live->residentBytes);
  EXPECT_GE(live->openFds, 3u);
  EXPECT_GT(live->maxFds, live->openFds);
  EXPECT_GT(live->startTimeSeconds, 1.6e9);
}

}  // namespace
}  // namespace talvero
