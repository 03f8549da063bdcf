/*
 * Tests StationLink, which queues station lines, writes the head of the queue to an output port
 * ended with DC4 (0x14), and removes it on an answer from the monitoring software. Each test
 * builds the link through the fixture, starts it as the hosts do, then drives it by delivering
 * chunks to FakeSerialPort and advancing VirtualTime, whose advances fire the link's write,
 * resend, heartbeat and reopen timers. Results are read back from the writes and opens the port
 * records, the queue, the logger's kinds, the journal's calls and the runtime metrics. The timings
 * checked are a 3 s write gap, a 5 s resend period, NAK pauses of 1, 2, 4 and then 5 s, a 60 s
 * silence watch and a 5 s reopen period. Cases with several inputs reset the link per case and
 * reuse the fixture's port, log and settings.
 */
#include "station/station_link.hpp"

#include "base/runtime_metrics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_serial_port.hpp"
#include "support/recording_host_observer.hpp"
#include "support/recording_line_journal.hpp"
#include "support/recording_logger.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using namespace std::chrono_literals;
using testing::At;
using testing::FakeSerialPort;
using testing::RecordingHostObserver;
using testing::RecordingLogger;
using RecordingJournal = testing::RecordingLineJournal;
using testing::VirtualTime;
using Kind = RecordingLogger::Kind;
using Lines = std::vector<std::string>;

// Three distinct alarm lines, used only as opaque payloads whose order the tests follow.
const StationLine kA = "5077 181111E13001001";
const StationLine kB = "5077 182222E13001002";
const StationLine kC = "5077 183333E13001003";

// Builds the bytes the port should see for a line: the line followed by DC4 (0x14), the terminator
// every expected write is compared against.
std::string Wire(std::string_view line) {
  return std::string(line) + '\x14';
}

// The heartbeat as written to the port; a later test checks it is 21 bytes including the DC4.
const std::string kHeartbeatWire = Wire(kHeartbeatLine);

class StationLinkTest : public ::testing::Test {
 protected:
  // Heartbeats are off by default, so only tests that set a positive interval see heartbeat lines
  // in the queue or in the writes.
  StationLinkTest() { settings.PingInvToMonitSoft = 0; }

  // Builds the link lazily on first use, so a test can change settings, port flags, the journal or
  // the store before construction; the same VirtualTime is passed twice, and the host kind only
  // counts on that first call.
  StationLink& Link(HostKind host = HostKind::Service) {
    if (!link) {
      link = std::make_unique<StationLink>(port, time, time, log, host, observer, settings);
    }
    return *link;
  }

  // Start-up as the hosts drive it: settings applied, then the timers enabled.
  void StartUp(HostKind host = HostKind::Service) {
    // Order matters: the port is opened first, then the ping interval applied, then the timers
    // switched on; a later test shows that a write made before EnableTimers gets no resends.
    Link(host).DoActivateSerialPort();
    Link().ApplyPingInterval();
    Link().EnableTimers();
  }

  // Copies the link's queue into a vector so it can be compared with Lines in one assertion; it
  // needs the link to exist already.
  Lines Queue() const { return Lines(link->Queue().begin(), link->Queue().end()); }

  VirtualTime time{At(2024, 3, 7, 9, 0, 0)};
  FakeSerialPort port;
  RecordingLogger log;
  RecordingHostObserver observer;
  Settings settings;
  // Reset between cases so the next Link call builds a fresh link over the same port, log and
  // settings.
  std::unique_ptr<StationLink> link;
};

TEST_F(StationLinkTest, AddWritesTheHeadWithDc4AndKeepsIt) {
  StartUp();
  Link().AddToSendBuf(kA);
  // The first line added to an empty queue is written at once and stays queued until it is
  // answered.
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
  EXPECT_EQ(Queue(), Lines{kA});
  // After a write the next one is allowed 3000 ms later, which is the write gap the tests further
  // down exercise.
  EXPECT_EQ(link->NextSendTime(), AddMilliseconds(time.Now(), 3000));
}

// With nothing queued, a chunk removes nothing; only one beginning with "1011" is answered with an
// ACK (0x06), even when it carries more text.
TEST_F(StationLinkTest, AChunkWhileTheQueueIsEmpty) {
  struct Case {
    std::string chunk;
    Lines writes;
  };
  const Case cases[] = {
      {"\x06", {}},
      {"garbage", {}},
      {"1011", {"\x06"}},
      {"1011           @    \x14", {"\x06"}},
  };
  // The cases run on one link in turn; each expects the queue to stay empty, so no case depends on
  // the one before.
  StartUp();
  for (const Case& c : cases) {
    port.writes.clear();
    port.Deliver(c.chunk);
    EXPECT_EQ(port.writes, c.writes) << c.chunk;
    EXPECT_TRUE(link->Queue().empty());
  }
}

// An answer removes the head and writes the next line straight away, even within the 3 s gap; the
// ACK for the "1011" chunk follows that write.
TEST_F(StationLinkTest, HeartbeatOfTheMonitoringSoftwareWithTwoWaiting) {
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  port.writes.clear();
  time.Advance(1s);  // within the write gap: an answer still sends the next line at once
  // The chunk starts with "1011", so besides removing kA it is answered; the trailing text does
  // not matter.
  port.Deliver("1011XYZ");
  EXPECT_EQ(port.writes, (Lines{Wire(kB), "\x06"}));
  EXPECT_EQ(Queue(), Lines{kB});
}

// Any chunk, even an empty one, counts as the answer to the head and removes exactly one line;
// only a chunk that starts with "1011" also gets an ACK.
TEST_F(StationLinkTest, AnyChunkRemovesTheHeadButOnlyOneBeginningWith1011IsAnswered) {
  struct Case {
    std::string chunk;
    bool answered;
  };
  const Case cases[] = {
      {"", false},      {"\x06", false},         {"101", false},
      {"x1011", false}, {"\x06\x06\x06", false},  // several answers in one chunk remove one line
      {"1011", true},   {"10119", true},
  };
  // Each case rebuilds the link and queues three lines, so after one removal kB is written and kB
  // and kC remain.
  for (const Case& c : cases) {
    link.reset();
    port.writes.clear();
    StartUp();
    Link().AddToSendBuf(kA);
    Link().AppendToSendBuf(kB);
    Link().AppendToSendBuf(kC);
    port.writes.clear();
    port.Deliver(c.chunk);
    Lines expected{Wire(kB)};
    if (c.answered) {
      expected.push_back("\x06");
    }
    EXPECT_EQ(port.writes, expected) << c.chunk;
    EXPECT_EQ(Queue(), (Lines{kB, kC})) << c.chunk;
  }
}

// A NAK holds the head for a pause, then writes it again; the pause doubles from 1 s and stops
// growing at 5 s, so six NAKs give 1, 2, 4, 5, 5 and 5 s.
TEST_F(StationLinkTest, ANakWritesTheHeadAgainAfterAPauseThatGrows) {
  RecordingJournal journal;
  Link().SetJournal(&journal);
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  // Each NAK comes 10 ms after the write before it.
  const std::chrono::milliseconds pauses[] = {1s, 2s, 4s, 5s, 5s, 5s};
  for (const auto pause : pauses) {
    time.Advance(10ms);
    port.writes.clear();
    port.Deliver("\x15");
    time.Advance(pause - 1ms);
    // Adding kC during the pause shows that a new line does not end the pause early; kC is only
    // queued, and that happens six times.
    Link().AddToSendBuf(kC);  // neither an alarm nor a tick ends the pause
    EXPECT_TRUE(port.writes.empty()) << pause.count();
    time.Advance(1ms);
    EXPECT_EQ(port.writes, Lines{Wire(kA)}) << pause.count();
  }
  // No line was answered, so nothing left the queue and the journal saw no removal ("-").
  EXPECT_EQ(Queue(), (Lines{kA, kB, kC, kC, kC, kC, kC, kC}));
  EXPECT_TRUE(log.Texts(Kind::Imp).empty());
  EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "-"), 0);
  // Service host: every write of a line is logged, also those after a NAK.
  EXPECT_EQ(log.Texts(Kind::All).size(), 1u + 1u + std::size(pauses));
}

// The pause length follows the count of NAKs for the current head; once kA is answered, kB's first
// NAK starts again at 1 s.
TEST_F(StationLinkTest, NaksAreCountedForTheLineAtTheHeadOnly) {
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  port.Deliver("\x15");
  // kA is written again after its 1 s pause, then NAKed a second time, so its next pause is 2 s.
  time.Advance(1s);
  port.Deliver("\x15");
  time.Advance(2s);
  port.Deliver("\x06");  // kA answered after two NAKs: kB goes out at once
  EXPECT_EQ(port.writes.back(), Wire(kB));
  port.writes.clear();
  port.Deliver("\x15");  // kB's first NAK: the first pause again
  time.Advance(1s);
  EXPECT_EQ(port.writes, Lines{Wire(kB)});
  EXPECT_EQ(Queue(), Lines{kB});
}

// The monitoring software refuses every write of kA, 10 ms after it, until
// the time given has passed since the first write.
class RefusingStation {
 public:
  RefusingStation(VirtualTime& time, FakeSerialPort& port) : time_(time), port_(port) {}
  // Moves time in 10 ms steps and sends a NAK 10 ms after each write not yet answered; it tracks
  // writes by the size of port.writes, so writes recorded before the call also get a NAK on the
  // first step unless the test cleared them.
  void RefuseFor(std::chrono::milliseconds span) {
    const int64_t until = time_.MonotonicMs() + span.count();
    size_t answered = 0;
    while (time_.MonotonicMs() < until) {
      if (port_.writes.size() > answered) {
        answered = port_.writes.size();
        time_.Advance(10ms);
        port_.Deliver("\x15");
      } else {
        time_.Advance(10ms);
      }
    }
  }

 private:
  VirtualTime& time_;
  FakeSerialPort& port_;
};

// Keeps the set-aside lines, noting each in the journal's calls too, so
// their order shows; throws while `fail` holds.
struct RecordingRefusedLineStore final : RefusedLineStore {
  explicit RecordingRefusedLineStore(Lines& calls) : calls(calls) {}
  // Throws before recording anything, so a failed Keep leaves no "keep" entry in the shared calls
  // and nothing in kept.
  void Keep(const RefusedLine& refused) override {
    if (fail) {
      throw std::runtime_error("cannot write Talvero_refused.log: No space left on device");
    }
    calls.push_back("keep " + refused.line);
    kept.push_back(refused);
  }
  std::string Name() const override { return "Talvero_refused.log"; }

  // Refers to the journal's own call list, so keep entries and journal entries appear interleaved
  // in the order they happened.
  Lines& calls;
  std::vector<RefusedLine> kept;
  bool fail = false;
};

// A line refused for 60 s or more, counted from its first NAK, is handed to the store at the NAK
// that reaches that span, then removed from the queue and the journal, and the next line goes out.
TEST_F(StationLinkTest, ALineRefusedForAMinuteIsKeptAsideBeforeItLeavesTheJournal) {
  RecordingJournal journal;
  RecordingRefusedLineStore store(journal.calls);
  Link().SetJournal(&journal);
  Link().SetRefusedLineStore(&store);
  StartUp();
  const uint64_t setAside = Metrics().stationLinesSetAside;
  const TDateTime queued = time.Now();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  // The NAK comes a second after the write, so firstNak marks when the refusal starts, not when kA
  // was queued; the +10 ms is subtracted again in the check below.
  time.Advance(1s);  // the first write goes unanswered for a second
  const TDateTime firstNak = AddMilliseconds(time.Now(), 10);
  RefusingStation station(time, port);
  port.writes.clear();
  port.Deliver("\x15");  // refused for 57 s and a bit: NAKs at 0, 1, 3, 7, 12 ... 57 s
  // With the pauses 1, 2, 4 and then 5 s plus 10 ms per round, the NAK near 57 s is still short of
  // 60 s, so kA stays.
  station.RefuseFor(57s);
  EXPECT_EQ(Queue(), (Lines{kA, kB}));
  EXPECT_TRUE(store.kept.empty());

  // The next NAK comes about 62 s after the first, the 15th in all, so kA is set aside.
  station.RefuseFor(5s + 20ms);  // its NAK at 62 s
  EXPECT_EQ(Queue(), Lines{kB});
  ASSERT_EQ(store.kept.size(), 1u);
  const RefusedLine& kept = store.kept[0];
  EXPECT_EQ(kept.line, kA);
  EXPECT_EQ(kept.queuedAt, queued);
  EXPECT_EQ(kept.naks, 15);
  // The first NAK was the one delivered by hand, 10 ms before the time stored in firstNak.
  EXPECT_EQ(kept.firstNakAt.ms, firstNak.ms - 10);
  // The line is set aside at the moment of its last NAK, so both times are equal.
  EXPECT_EQ(kept.lastNakAt, kept.setAsideAt);
  EXPECT_GE(kept.lastNakAt.ms - kept.firstNakAt.ms, 60'000);
  EXPECT_LT(kept.lastNakAt.ms - kept.firstNakAt.ms, 65'000);
  // The store gets kA before the journal removes it, so a failed keep would still leave the line
  // in the journal.
  EXPECT_EQ(journal.calls, (Lines{"+" + kA, "+" + kB, "keep " + kA, "-"}));
  EXPECT_EQ(log.Texts(Kind::Imp),
            Lines{"!! LINE REFUSED BY THE MONITORING SOFTWARE FOR 62 s (15 NAKs), SET ASIDE IN "
                  "Talvero_refused.log: " +
                  kA});
  EXPECT_EQ(Metrics().stationLinesSetAside - setAside, 1u);
  // Setting a line aside acts like an answer: the next line is written without waiting.
  EXPECT_EQ(port.writes.back(), Wire(kB));  // the next line goes out at once
}

// When the store throws, the line stays at the head and in the journal, and the failure is logged
// once however many NAKs follow in the two minutes.
TEST_F(StationLinkTest, ALineThatCannotBeKeptAsideStaysAndTheFailureIsReportedOnce) {
  RecordingJournal journal;
  RecordingRefusedLineStore store(journal.calls);
  Link().SetJournal(&journal);
  Link().SetRefusedLineStore(&store);
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  RefusingStation station(time, port);
  store.fail = true;
  port.Deliver("\x15");
  // The error carries the method name before the bar and says the line stays queued; later
  // failures are counted, not logged.
  station.RefuseFor(2min);
  EXPECT_EQ(Queue(), (Lines{kA, kB}));
  EXPECT_EQ(journal.calls, (Lines{"+" + kA, "+" + kB}));
  EXPECT_TRUE(log.Texts(Kind::Imp).empty());
  EXPECT_EQ(log.Texts(Kind::Err),
            Lines{"SetAsideRefusedLine|cannot write Talvero_refused.log: No space left on device; "
                  "the refused line stays in Internal Buffer"});

  // The next NAK after the store works again keeps the line, and a second error reports how many
  // more failures there were.
  store.fail = false;  // kept at its next NAK
  station.RefuseFor(5s + 20ms);
  EXPECT_EQ(Queue(), Lines{kB});
  EXPECT_EQ(journal.calls, (Lines{"+" + kA, "+" + kB, "keep " + kA, "-"}));
  const Lines errors = log.Texts(Kind::Err);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[1].find("more time(s) before it worked again"), std::string::npos) << errors[1];
}

// A heartbeat refused for 60 s or more is dropped without reaching the store, and an important log
// entry reports the span and the NAK count.
TEST_F(StationLinkTest, ARefusedHeartbeatIsRemovedWithoutBeingKept) {
  settings.PingInvToMonitSoft = 30;
  RecordingJournal journal;
  RecordingRefusedLineStore store(journal.calls);
  Link().SetJournal(&journal);
  Link().SetRefusedLineStore(&store);
  StartUp();
  Link().PingMonitSoft();
  // Set back to zero so timer ticks during the long refusal queue no further heartbeat behind kA.
  settings.PingInvToMonitSoft = 0;  // no heartbeat behind it
  Link().AppendToSendBuf(kA);
  RefusingStation station(time, port);
  port.Deliver("\x15");
  station.RefuseFor(62s + 20ms);
  EXPECT_EQ(Queue(), Lines{kA});
  EXPECT_TRUE(store.kept.empty());
  EXPECT_EQ(log.Texts(Kind::Imp),
            Lines{"!! HEARTBEAT REFUSED BY THE MONITORING SOFTWARE FOR 61 s (15 NAKs), REMOVED"});
}

// Without a store, a refused line is never set aside: it stays, goes out every 5 s once the pause
// has grown to its limit, and nothing is reported.
TEST_F(StationLinkTest, WithoutAStoreARefusedLineStaysAndGoesOutEveryFiveSeconds) {
  StartUp();
  Link().AddToSendBuf(kA);
  RefusingStation station(time, port);
  port.Deliver("\x15");
  station.RefuseFor(3min);
  EXPECT_EQ(Queue(), Lines{kA});
  port.writes.clear();
  station.RefuseFor(5s + 20ms);
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
  EXPECT_TRUE(log.Texts(Kind::Imp).empty());
}

// The head is paused by a NAK when the port is lost; reopening the port writes the head at once
// instead of waiting out the pause.
TEST_F(StationLinkTest, AnOutputBackWritesAPausedHeadAtOnce) {
  StartUp();
  Link().AddToSendBuf(kA);
  port.Deliver("\x15");
  port.Lose();
  port.writes.clear();
  Link().DoActivateSerialPort();  // opened again by its setting within the pause
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
}

// Only a chunk that is exactly one NAK pauses the head; a NAK doubled or mixed with other bytes is
// treated like any other chunk and removes the head.
TEST_F(StationLinkTest, OnlyALoneNakIsARefusal) {
  struct Case {
    std::string chunk;
    Lines queue;
  };
  const Case cases[] = {
      {"\x15", {kA, kB}},
      {"\x15\x15", {kB}},
      {"\x15x", {kB}},
      {"x\x15", {kB}},
  };
  // The port's writes are not cleared between these cases, since only the queue is checked.
  for (const Case& c : cases) {
    link.reset();
    StartUp();
    Link().AddToSendBuf(kA);
    Link().AppendToSendBuf(kB);
    port.Deliver(c.chunk);
    EXPECT_EQ(Queue(), c.queue) << c.chunk;
  }
  link.reset();
  port.writes.clear();
  StartUp();
  // A NAK with nothing queued pauses nothing and writes nothing.
  port.Deliver("\x15");  // nothing waits: nothing to write again
  EXPECT_TRUE(port.writes.empty());
}

// kB is added within the write gap of kA, so it is only queued; each ACK then writes the next
// line, keeping the order kA, kB, kC.
TEST_F(StationLinkTest, AnsweredLinesGoOutInOrder) {
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AddToSendBuf(kB);
  Link().AppendToSendBuf(kC);
  port.Deliver("\x06");
  port.Deliver("\x06");
  port.Deliver("\x06");
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kB), Wire(kC)}));
  EXPECT_TRUE(link->Queue().empty());
  // With the queue empty the next send time is the default TDateTime.
  EXPECT_EQ(link->NextSendTime(), TDateTime{});
}

// An unanswered head is written again every 5 s with no limit: one write at 0 s, a second at 5 s,
// then 60 more in five minutes, 62 in all.
TEST_F(StationLinkTest, ResendsTheHeadEveryFiveSecondsWithoutEnd) {
  StartUp();
  Link().AddToSendBuf(kA);
  time.Advance(4999ms);
  EXPECT_EQ(port.writes.size(), 1u);
  time.Advance(1ms);
  EXPECT_EQ(port.writes.size(), 2u);
  time.Advance(5min);
  EXPECT_EQ(port.writes.size(), 62u);
  for (const std::string& w : port.writes) {
    EXPECT_EQ(w, Wire(kA));
  }
}

// An add 1 s after a write falls inside the 3 s gap, so the head is not written again; the 5 s
// resend tick writes it.
TEST_F(StationLinkTest, AnEventOneSecondAfterAWriteWaits) {
  StartUp();
  Link().AddToSendBuf(kA);
  time.Advance(1s);
  Link().AddToSendBuf(kB);
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
  time.Advance(4s);  // the TimerSBSend tick, 5 s after the write
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kA)}));
}

// An add 4 s after a write is past the gap, so the head is written again, and the resend period
// restarts from that write: the next write is at 9 s, not at 5 s.
TEST_F(StationLinkTest, AnEventFourSecondsAfterAWriteResendsTheHeadAndRestartsThePeriod) {
  StartUp();
  Link().AddToSendBuf(kA);
  time.Advance(4s);
  Link().AddToSendBuf(kB);
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kA)}));
  time.Advance(4999ms);  // no tick at 5 s after the first write
  EXPECT_EQ(port.writes.size(), 2u);
  time.Advance(1ms);
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kA), Wire(kA)}));
  EXPECT_EQ(Queue(), (Lines{kA, kB}));
}

// AppendToSendBuf queues without writing, even to an empty queue; the line goes out at the next 5
// s tick.
TEST_F(StationLinkTest, AppendOnlyWaitsForTheNextSend) {
  StartUp();
  Link().AppendToSendBuf(kA);
  EXPECT_TRUE(port.writes.empty());
  time.Advance(5s);
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
}

// Without EnableTimers the head is written once and never again, yet an answer still removes it.
TEST_F(StationLinkTest, AWriteBeforeStartUpCompletedDoesNotSwitchTheResendTimerOn) {
  Link().DoActivateSerialPort();
  Link().AddToSendBuf(kA);
  time.Advance(1min);
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
  port.Deliver("\x06");
  EXPECT_TRUE(link->Queue().empty());
}

// Setting the wall clock back an hour does not make the gap hold the head: the add 0 s later on
// the time source still writes kA again.
TEST_F(StationLinkTest, AClockSetBackDoesNotHoldTheHead) {
  StartUp();
  Link().AddToSendBuf(kA);
  time.SetNow(AddMilliseconds(time.Now(), -3'600'000));
  Link().AddToSendBuf(kB);
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kA)}));
}

// The Service host logs each write of a line with ">> " and counts none; the Desktop host counts
// each write with the observer and logs only the port opening. The heartbeat is neither logged nor
// counted.
TEST_F(StationLinkTest, HostsReportWritesDifferently) {
  for (const HostKind host : {HostKind::Service, HostKind::Desktop}) {
    link.reset();
    log.Clear();
    observer.counts.clear();
    settings.PingInvToMonitSoft = 30;
    StartUp(host);
    Link().PingMonitSoft();  // a heartbeat is neither counted nor logged
    port.Deliver("\x06");
    Link().AddToSendBuf(kA);
    // kA is written at 0, 5 and 10 s before its answer, three writes in all.
    time.Advance(10s);  // written three times before the answer
    port.Deliver("\x06");

    const Lines sent{">> " + kA, ">> " + kA, ">> " + kA};
    if (host == HostKind::Desktop) {
      EXPECT_EQ(observer.Count(Counter::SendToMs), 3);
      EXPECT_EQ(log.Texts(Kind::All), Lines{"Serial Port COM1 opened"});
    } else {
      EXPECT_EQ(observer.Count(Counter::SendToMs), 0);
      const Lines all = log.Texts(Kind::All);
      EXPECT_EQ(Lines(all.begin() + 1, all.end()), sent);
    }
  }
}

// PingMonitSoft queues a heartbeat only while fewer than three lines wait: 0, 1 and 2 waiting give
// one more, 3 and 4 stay as they are.
TEST_F(StationLinkTest, HeartbeatIsAddedWhileFewerThanThreeWait) {
  settings.PingInvToMonitSoft = 30;
  for (size_t waiting = 0; waiting <= 4; ++waiting) {
    link.reset();
    // Built without StartUp, so nothing is written and the queue shows only what was added.
    Link();
    for (size_t i = 0; i < waiting; ++i) {
      Link().AppendToSendBuf(kA);
    }
    Link().PingMonitSoft();
    // For waiting = 2 the heartbeat makes three; for 3 and 4 the count stays and the last line is
    // still kA.
    const size_t expected = waiting < 3 ? waiting + 1 : waiting;
    EXPECT_EQ(link->Queue().size(), expected) << waiting;
    EXPECT_EQ(IsHeartbeat(Queue().back()), waiting < 3) << waiting;
  }
}

// A heartbeat queued on an empty queue is written at once and removed by its ACK like any other
// line.
TEST_F(StationLinkTest, HeartbeatGoesOutAtOnceAndIsRemovedByItsAnswer) {
  settings.PingInvToMonitSoft = 30;
  StartUp();
  Link().PingMonitSoft();
  EXPECT_EQ(port.writes, Lines{kHeartbeatWire});
  EXPECT_EQ(kHeartbeatWire.size(), 21u);
  port.Deliver("\x06");
  EXPECT_TRUE(link->Queue().empty());
}

// With a 10 s interval the heartbeat timer queues one every 10 s; the second one has no answer
// yet, so it stays queued.
TEST_F(StationLinkTest, TimerPingDRQueuesAHeartbeatEveryPeriod) {
  settings.PingInvToMonitSoft = 10;
  StartUp();
  time.Advance(10s);
  EXPECT_EQ(port.writes, Lines{kHeartbeatWire});
  port.Deliver("\x06");
  time.Advance(10s);
  EXPECT_EQ(port.writes, (Lines{kHeartbeatWire, kHeartbeatWire}));
  EXPECT_EQ(Queue(), Lines{std::string(kHeartbeatLine)});
}

// An interval of zero makes PingMonitSoft and the heartbeat timer add nothing, for ten minutes
// here.
TEST_F(StationLinkTest, PingIntervalZeroNeverQueuesAHeartbeat) {
  settings.PingInvToMonitSoft = 0;
  StartUp();  // TimerPingDR is enabled with its old period and ticks without effect
  Link().PingMonitSoft();
  time.Advance(10min);
  EXPECT_TRUE(link->Queue().empty());
  EXPECT_TRUE(port.writes.empty());
}

// Applying zero after the heartbeat ran stops it, so ten minutes pass without a write.
TEST_F(StationLinkTest, ApplyingZeroStopsTheHeartbeat) {
  settings.PingInvToMonitSoft = 10;
  StartUp();
  settings.PingInvToMonitSoft = 0;
  Link().ApplyPingInterval();
  time.Advance(10min);
  EXPECT_TRUE(port.writes.empty());
  EXPECT_TRUE(link->Queue().empty());
}

// Applying 60 s at 20 s restarts the count from that moment: no heartbeat at 30 s or 60 s, one at
// 80 s.
TEST_F(StationLinkTest, ApplyingANewPeriodStartsAfresh) {
  settings.PingInvToMonitSoft = 30;
  StartUp();
  time.Advance(20s);
  settings.PingInvToMonitSoft = 60;
  Link().ApplyPingInterval();
  time.Advance(59s);
  EXPECT_TRUE(port.writes.empty());
  time.Advance(1s);
  EXPECT_EQ(port.writes, Lines{kHeartbeatWire});
}

// A new port name closes the old port and opens the new one; the waiting head is not written on
// the switch but at the 5 s tick, and that write goes to COM2.
TEST_F(StationLinkTest, ThePortRenamedWhileLinesWait) {
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  settings.SerialPort = "COM2";
  Link().DoActivateSerialPort();
  EXPECT_EQ(port.Name(), "COM2");
  EXPECT_EQ(port.opened, (Lines{"COM1", "COM2"}));
  EXPECT_EQ(log.Texts(Kind::All),
            (Lines{"Serial Port COM1 opened", ">> " + kA, "Serial Port COM2 opened"}));
  time.Advance(5s);
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kA)}));
  EXPECT_EQ(port.writtenTo, (Lines{"COM1", "COM2"}));
}

// Activating with the same name does not open the port again, yet the opening is logged a second
// time.
TEST_F(StationLinkTest, TheSameNameKeepsThePortOpen) {
  StartUp();
  Link().DoActivateSerialPort();
  EXPECT_EQ(port.opened, Lines{"COM1"});
  EXPECT_EQ(log.Texts(Kind::All), (Lines{"Serial Port COM1 opened", "Serial Port COM1 opened"}));
}

// While the port cannot open, a single important entry reports it and lines still queue;
// heartbeats join while fewer than three wait.
TEST_F(StationLinkTest, APortThatCannotBeOpenedCollectsLinesUntilItOpens) {
  settings.PingInvToMonitSoft = 30;
  port.failAll = true;
  StartUp();
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{"!! CAN NOT OPEN SERIAL PORT COM1"});
  EXPECT_TRUE(log.Texts(Kind::All).empty());

  Link().PingMonitSoft();
  Link().AddToSendBuf(kA);
  // At 30 s the heartbeat timer adds a second heartbeat behind the heartbeat and kA.
  time.Advance(30s);  // a heartbeat: now three wait
  Link().AppendToSendBuf(kB);
  // Four lines wait at 60 s, so that tick adds no heartbeat.
  time.Advance(30s);  // four wait: no heartbeat
  Link().AddToSendBuf(kC);
  EXPECT_TRUE(port.writes.empty());
  const std::string beat(kHeartbeatLine);
  EXPECT_EQ(Queue(), (Lines{beat, kA, beat, kB, kC}));

  port.failAll = false;
  // Once the port opens, the head is written at once and each of the four ACKs writes the next
  // line, five writes in queue order.
  Link().DoActivateSerialPort();
  EXPECT_EQ(log.Texts(Kind::All), Lines{"Serial Port COM1 opened"});
  // The head goes out at once.
  for (int i = 0; i < 4; ++i) {
    port.Deliver("\x06");
  }
  EXPECT_EQ(port.writes, (Lines{Wire(beat), Wire(kA), Wire(beat), Wire(kB), Wire(kC)}));
}

// A port that cannot open at the start is tried again every 5 s without further reports, twelve
// tries in a minute; once it opens the head goes out and the tries stop.
TEST_F(StationLinkTest, APortMissingAtTheStartIsTriedEveryFiveSecondsAndServedOnceItAppears) {
  port.failAll = true;
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  const size_t opensBefore = port.opened.size();
  time.Advance(1min);  // tried every 5 s, quietly
  EXPECT_EQ(port.opened.size(), opensBefore + 12);
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{"!! CAN NOT OPEN SERIAL PORT COM1"});
  EXPECT_TRUE(port.writes.empty());

  port.failAll = false;  // the adapter appears
  // The next try succeeds, which is reported as the port opened again.
  time.Advance(5s);
  EXPECT_EQ(log.Texts(Kind::Imp),
            (Lines{"!! CAN NOT OPEN SERIAL PORT COM1", "Serial Port COM1 opened again"}));
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
  port.Deliver("\x06");
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kB)}));
  const size_t opensAfter = port.opened.size();
  time.Advance(1min);
  EXPECT_EQ(port.opened.size(), opensAfter);
}

// An exception thrown while opening is caught and logged under the method's name, and the port
// stays closed.
TEST_F(StationLinkTest, AFailureWhileOpeningIsReportedByName) {
  port.throwOnOpen = true;
  Link().DoActivateSerialPort();
  EXPECT_EQ(log.ErrNames(), Lines{"DoActivateSerialPort"});
  EXPECT_FALSE(port.IsOpen());
}

// The link registers its chunk handler on the port when it is built and removes it when it is
// destroyed.
TEST_F(StationLinkTest, TheChunkHandlerGoesWithTheLink) {
  Link();
  EXPECT_TRUE(port.HasHandler());
  link.reset();
  EXPECT_FALSE(port.HasHandler());
}

// Each queued line adds a "+" entry and each answered line a "-"; heartbeats add none and their
// answers remove none.
TEST_F(StationLinkTest, TheJournalFollowsTheQueueButNotItsHeartbeats) {
  settings.PingInvToMonitSoft = 30;
  RecordingJournal journal;
  Link().SetJournal(&journal);
  StartUp();
  Link().PingMonitSoft();
  // Both adds return true because the journal took the line.
  EXPECT_TRUE(Link().AddToSendBuf(kA));
  EXPECT_TRUE(Link().AppendToSendBuf(kB));
  EXPECT_EQ(journal.calls, (Lines{"+" + kA, "+" + kB}));
  port.Deliver("\x06");  // the heartbeat leaves
  port.Deliver("\x06");  // kA leaves
  EXPECT_EQ(journal.calls, (Lines{"+" + kA, "+" + kB, "-"}));
}

// A head unanswered for 60 s is reported once; the output counts as down though the port is still
// open, and the first later answer reports the software back.
TEST_F(StationLinkTest, AMonitoringSoftwareThatStopsAnsweringIsReportedOnceAndSoIsItsReturn) {
  settings.PingInvToMonitSoft = 30;
  StartUp();
  Link().AddToSendBuf(kA);
  const std::string silent =
      "!! NO ANSWER FROM THE MONITORING SOFTWARE ON SERIAL PORT COM1 FOR 60 s";
  time.Advance(55s);
  EXPECT_TRUE(log.Texts(Kind::Imp).empty());
  EXPECT_TRUE(Link().OutputUp());
  // The resend tick at 60 s finds kA still unanswered and raises the report.
  time.Advance(5s);  // a write or resend tick at 60 s finds the head unanswered
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{silent});
  EXPECT_FALSE(Link().OutputUp());
  EXPECT_TRUE(Link().OutputOpen());
  // Ten more minutes of silence add no further report.
  time.Advance(10min);
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{silent});

  port.Deliver("\x06");
  EXPECT_EQ(log.Texts(Kind::Imp),
            (Lines{silent, "The monitoring software on Serial Port COM1 answers again"}));
  EXPECT_TRUE(Link().OutputUp());
  // The heartbeats alone keep the watch: unanswered, they count as well.
  time.Advance(2min);
  EXPECT_EQ(log.Texts(Kind::Imp).size(), 3u);
}

// The watch counts from the first unanswered write on an open port; SetSilencePeriod changes its
// length and zero switches it off.
TEST_F(StationLinkTest, TheSilenceWatchCountsFromTheFirstUnansweredWriteOnAnOpenPort) {
  struct Case {
    const char* what;
    std::chrono::milliseconds period;
    std::chrono::seconds answeredEvery;
    bool silent;
  };
  const Case cases[] = {
      {"answered within the period", 60s, 50s, false},
      {"switched off", 0s, 1000s, false},
      {"a shorter period", 20s, 1000s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    link.reset();
    log.entries.clear();
    // Set before StartUp, so it applies from the first write.
    Link().SetSilencePeriod(c.period);
    StartUp();
    for (int i = 0; i < 6; ++i) {
      Link().AddToSendBuf(kA);
      // Each line is answered after answeredEvery; 50 s stays under a 60 s period, while 1000 s
      // exceeds 20 s.
      time.Advance(c.answeredEvery);
      port.Deliver("\x06");
    }
    EXPECT_EQ(!log.Texts(Kind::Imp).empty(), c.silent);
  }
}

// A lost port stops the silence watch; when the port is back the head is written again and the 60
// s count starts anew, so 55 s later there is still no silence report.
TEST_F(StationLinkTest, ALostPortIsNoSilence) {
  StartUp();
  Link().AddToSendBuf(kA);
  time.Advance(30s);
  port.failAll = true;
  port.Lose();
  time.Advance(2min);
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{"!! SERIAL PORT COM1 LOST"});
  // Back, the head goes out again and its wait starts anew.
  port.failAll = false;
  time.Advance(55s);
  EXPECT_EQ(log.Texts(Kind::Imp),
            (Lines{"!! SERIAL PORT COM1 LOST", "Serial Port COM1 opened again"}));
}

// Past the limit, AddToSendBuf refuses new alarms, queues and journals nothing, and reports it
// once; it takes them again only when the queue is down to the limit less a tenth, 18 for a limit
// of 20.
TEST_F(StationLinkTest, PastItsLimitTheQueueRefusesAlarmsUntilItIsATenthBelow) {
  RecordingJournal journal;
  Link().SetJournal(&journal);
  Link().SetQueueLimit(20);
  StartUp();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Link().AddToSendBuf(kA));
  }
  // Refused and not queued: the unit gets a Nack and sends it again.
  EXPECT_FALSE(Link().AddToSendBuf(kB));
  EXPECT_FALSE(Link().AddToSendBuf(kB));
  EXPECT_EQ(link->Queue().size(), 20u);
  EXPECT_EQ(journal.calls.size(), 20u);
  EXPECT_EQ(log.Texts(Kind::Imp),
            Lines{"!! INTERNAL BUFFER HOLDS 20 LINES: NEW ALARMS ARE ANSWERED WITH NACK"});
  // Trouble lines of the supervision are never refused.
  Link().AppendToSendBuf(kC);
  EXPECT_EQ(link->Queue().size(), 21u);

  for (int answered = 0; answered < 2; ++answered) {
    port.Deliver("\x06");
  }
  // Two answers leave 19, still above 18, so kB is refused again without a second report.
  EXPECT_FALSE(Link().AddToSendBuf(kB));  // 19 wait: not yet a tenth below
  EXPECT_EQ(log.Texts(Kind::Imp).size(), 1u);
  // The third answer brings the queue to 18, which is reported at once, before any new add.
  port.Deliver("\x06");
  EXPECT_EQ(log.Texts(Kind::Imp).back(),
            "Internal Buffer down to 18 lines: new alarms are taken again");
  EXPECT_TRUE(Link().AddToSendBuf(kB));
  EXPECT_EQ(log.Texts(Kind::Imp).size(), 2u);
}

// In a long outage the lines past those held in memory wait in the journal
// alone, yet count for the limit, the unsent-lines note and the age of the
// head, and go out in order.
TEST_F(StationLinkTest, LinesOnDiskOnlyCountAndGoOutInOrder) {
  RecordingJournal journal;
  Link().SetJournal(&journal);
  const size_t held = StationQueue::kLinesInMemory;
  Link().SetQueueLimit(held + 3);
  StartUp();
  const TDateTime queued = time.Now();
  for (size_t i = 0; i < held; ++i) {
    ASSERT_TRUE(Link().AddToSendBuf(kA));
  }
  time.Advance(std::chrono::seconds(10));
  EXPECT_TRUE(Link().AddToSendBuf(kB));
  EXPECT_TRUE(Link().AppendToSendBuf(kC));
  EXPECT_TRUE(Link().AddToSendBuf(kB));
  // The limit is held + 3, and three lines already wait on disk, so the fourth is refused.
  EXPECT_FALSE(Link().AddToSendBuf(kC));  // the limit counts the lines on disk only
  EXPECT_EQ(journal.calls.back(), "+disk " + kB);
  EXPECT_EQ(journal.onDisk, (Lines{kB, kC, kB}));
  EXPECT_EQ(link->Queue().LinesInMemory(), held);
  EXPECT_EQ(link->UnsentLineCount(), held + 3);
  // The age comes from the first kA, queued 10 s before the lines on disk.
  EXPECT_EQ(link->OldestLineQueuedAt(), queued);

  Lines sent;
  for (size_t i = 0; i < held + 3; ++i) {
    sent.push_back(port.writes.back());
    port.Deliver("\x06");
  }
  // The last four writes are the last line held in memory, then the three from disk in the order
  // they were added.
  EXPECT_EQ(Lines(sent.end() - 4, sent.end()), (Lines{Wire(kA), Wire(kB), Wire(kC), Wire(kB)}));
  EXPECT_TRUE(link->Queue().empty());
  EXPECT_TRUE(journal.onDisk.empty());
}

// A journal that refuses a line makes the add return false, yet the line is queued and written
// like any other.
TEST_F(StationLinkTest, ALineTheJournalRefusesIsQueuedAllTheSame) {
  RecordingJournal journal;
  journal.refuse = true;
  Link().SetJournal(&journal);
  StartUp();
  EXPECT_FALSE(Link().AddToSendBuf(kA));
  EXPECT_FALSE(Link().AppendToSendBuf(kB));
  EXPECT_EQ(Queue(), (Lines{kA, kB}));
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
}

// Restored lines go behind the lines already queued and get no "+" entry, and the restore is
// logged with their count; once answered, they are removed from the journal like any line.
TEST_F(StationLinkTest, RestoredLinesGoBehindTheWaitingOnesWithoutAJournalEntry) {
  settings.PingInvToMonitSoft = 30;
  RecordingJournal journal;
  Link().SetJournal(&journal);
  StartUp();
  Link().PingMonitSoft();
  Link().RestoreLines({kA, kB});
  EXPECT_EQ(Queue(), (Lines{std::string(kHeartbeatLine), kA, kB}));
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_TRUE(log.Has(Kind::All,
                      "There are 2 unsent messages of the last run in Internal Buffer; they are "
                      "sent first."));
  port.Deliver("\x06");
  EXPECT_EQ(port.writes, (Lines{kHeartbeatWire, Wire(kA)}));
  port.Deliver("\x06");
  // The heartbeat's answer added no entry; kA's answer added the single "-".
  EXPECT_EQ(journal.calls, Lines{"-"});
}

// Restoring an empty list logs nothing; restoring onto an empty, unwritten queue writes the head
// at once.
TEST_F(StationLinkTest, RestoredLinesGoOutAtOnceWhenNothingIsOnTheLine) {
  StartUp();
  const size_t logged = log.entries.size();
  Link().RestoreLines({});
  EXPECT_EQ(log.entries.size(), logged);
  Link().RestoreLines({kA});
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
}

// A lost port is reported once even if the loss is signalled twice, is tried every 5 s, twelve
// times in a minute, and once back writes the head at once and stops the tries.
TEST_F(StationLinkTest, ALostPortIsReportedOnceTriedEveryFiveSecondsAndServedOnItsReturn) {
  settings.PingInvToMonitSoft = 30;
  StartUp();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  Link().AppendToSendBuf(kC);
  port.failAll = true;
  port.Lose();
  port.Lose();  // a second report of the same loss changes nothing
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{"!! SERIAL PORT COM1 LOST"});
  const size_t opensBefore = port.opened.size();
  time.Advance(4999ms);
  EXPECT_EQ(port.opened.size(), opensBefore);
  time.Advance(1ms);
  EXPECT_EQ(port.opened.size(), opensBefore + 1);
  // Three lines wait, so the 30 s heartbeat timer adds nothing during the outage.
  time.Advance(55s);  // tried every 5 s, quietly; no heartbeat joins three waiting lines
  EXPECT_EQ(port.opened.size(), opensBefore + 12);
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{"!! SERIAL PORT COM1 LOST"});
  EXPECT_EQ(Queue(), (Lines{kA, kB, kC}));

  port.writes.clear();
  port.failAll = false;
  time.Advance(5s);
  EXPECT_EQ(log.Texts(Kind::Imp),
            (Lines{"!! SERIAL PORT COM1 LOST", "Serial Port COM1 opened again"}));
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
  port.Deliver("\x06");
  port.Deliver("\x06");
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kB), Wire(kC)}));
  const size_t opensAfter = port.opened.size();
  time.Advance(1min);
  EXPECT_EQ(port.opened.size(), opensAfter);
}

// Opening the port by its setting while it is lost ends the 5 s tries and writes the head at once;
// a later loss is reported again, under the new name.
TEST_F(StationLinkTest, ThePortOpenedByItsSettingWhileLostEndsTheTries) {
  StartUp();
  Link().AddToSendBuf(kA);
  port.failAll = true;
  port.Lose();
  port.failAll = false;
  settings.SerialPort = "COM2";
  Link().DoActivateSerialPort();
  EXPECT_EQ(port.Name(), "COM2");
  EXPECT_EQ(port.writes, (Lines{Wire(kA), Wire(kA)}));
  const size_t opens = port.opened.size();
  time.Advance(50s);
  EXPECT_EQ(port.opened.size(), opens);
  // A later loss is a new one, reported again.
  port.Lose();
  EXPECT_EQ(log.Texts(Kind::Imp), (Lines{"!! SERIAL PORT COM1 LOST", "!! SERIAL PORT COM2 LOST"}));
}

// An output whose opening finishes later is not reported as failed while the try is under way; the
// head is written once the opening succeeds.
TEST_F(StationLinkTest, AnOutputThatOpensLaterIsServedOnceItIsOpen) {
  port.opensLater = true;
  port.outputName = "tcp:h:1";
  StartUp();
  Link().AddToSendBuf(kA);
  // A try under way is no failure yet.
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{});
  EXPECT_EQ(port.writes, Lines{});
  port.FinishOpen(true);
  EXPECT_EQ(log.Texts(Kind::All), (Lines{"Output tcp:h:1 opened", ">> " + kA}));
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
}

// Each failed opening leads to a new try 5 s later, and only the first failure is reported;
// success is reported as opened again and ends the tries.
TEST_F(StationLinkTest, AnOutputThatOpensLaterIsTriedEveryFiveSecondsAndReportedOnce) {
  port.opensLater = true;
  port.outputName = "tcp:h:1";
  StartUp();
  Link().AddToSendBuf(kA);
  port.FinishOpen(false);
  const size_t tries = port.opened.size();
  for (int i = 1; i <= 3; ++i) {
    time.Advance(5s);
    EXPECT_EQ(port.opened.size(), tries + static_cast<size_t>(i));
    port.FinishOpen(false);
  }
  EXPECT_EQ(log.Texts(Kind::Imp), Lines{"!! OUTPUT tcp:h:1 LOST"});
  time.Advance(5s);
  port.FinishOpen(true);
  EXPECT_EQ(log.Texts(Kind::Imp), (Lines{"!! OUTPUT tcp:h:1 LOST", "Output tcp:h:1 opened again"}));
  EXPECT_EQ(port.writes, Lines{Wire(kA)});
  const size_t opens = port.opened.size();
  time.Advance(1min);
  EXPECT_EQ(port.opened.size(), opens);
}

// stationLinesSent counts first writes, heartbeats included, stationLinesResent counts writes of a
// line already written, and the head's age comes from the oldest line still queued.
TEST_F(StationLinkTest, CountsWritesAnswersAndTheAgeOfTheHead) {
  settings.PingInvToMonitSoft = 30;
  StartUp();
  const RuntimeMetrics& m = Metrics();
  const uint64_t sent = m.stationLinesSent, resent = m.stationLinesResent;
  const uint64_t acks = m.stationAcks, naks = m.stationNaks;
  // With nothing queued, OldestLineQueuedAt is empty.
  EXPECT_FALSE(Link().OldestLineQueuedAt());

  const TDateTime queued = time.Now();
  Link().AddToSendBuf(kA);
  Link().AppendToSendBuf(kB);
  time.Advance(5s);      // no answer: written again
  port.Deliver("\x15");  // refused: written again after a second
  time.Advance(1s);
  EXPECT_EQ(Link().OldestLineQueuedAt(), queued);
  EXPECT_EQ(m.stationLinesSent - sent, 1u);
  // kA was written again by the 5 s tick and again after its 1 s NAK pause: two resends.
  EXPECT_EQ(m.stationLinesResent - resent, 2u);
  EXPECT_EQ(m.stationNaks - naks, 1u);

  port.Deliver("\x06");  // kA answered, kB goes out
  EXPECT_EQ(m.lastStationAnswer, time.Now());
  // kB was queued at the same moment as kA, so the age stays the same.
  EXPECT_EQ(Link().OldestLineQueuedAt(), queued);  // kB was queued with kA
  EXPECT_EQ(m.stationLinesSent - sent, 2u);
  EXPECT_EQ(m.stationAcks - acks, 1u);
  const TDateTime heartbeatBefore = m.lastHeartbeatAnswer;
  port.Deliver("\x06");
  EXPECT_FALSE(Link().OldestLineQueuedAt());
  // lastHeartbeatAnswer moves only when a heartbeat is answered, not on kB's answer.
  EXPECT_EQ(m.lastHeartbeatAnswer, heartbeatBefore);  // no heartbeat was answered

  time.Advance(30s);  // the heartbeat goes out 30 s after the start
  // The heartbeat queued 30 s after the start is now the oldest line.
  EXPECT_EQ(Link().OldestLineQueuedAt(), AddMilliseconds(queued, 30000));
  time.Advance(2s);
  port.Deliver("\x06");
  EXPECT_EQ(m.lastHeartbeatAnswer, time.Now());
  EXPECT_EQ(m.stationLinesSent - sent, 3u);
}

}  // namespace
}  // namespace talvero

namespace talvero {
namespace {

// A journal shared by the receivers of a pair: lines go to it alone and come
// back in its order when it feeds them; a link held by the standby writes
// nothing, answers nothing and forgets its lines when told.
TEST_F(StationLinkTest, ASharedJournalFeedsTheLinesAndAHeldLinkWritesNothing) {
  RecordingJournal journal;
  journal.feeds = true;
  Link().SetJournal(&journal);
  StartUp();
  EXPECT_TRUE(Link().AddToSendBuf(kA));
  Link().AppendToSendBuf(kB);
  EXPECT_EQ(journal.calls, (Lines{"+disk " + kA, "+disk " + kB}));
  EXPECT_TRUE(link->Queue().empty());
  EXPECT_TRUE(port.writes.empty());

  // The journal's order is the order of its commits: the partner's kC first.
  journal.onDisk = {kC, kA, kB};
  Link().LinesFed();
  EXPECT_EQ(Queue(), (Lines{kC, kA, kB}));
  EXPECT_EQ(port.writes, Lines{Wire(kC)});

  // Held: neither lines, nor heartbeats, nor answers to the software's own.
  port.writes.clear();
  // While held, DropLines empties the queue without journal removals, and neither heartbeats,
  // answers to "1011" nor resend ticks write anything.
  Link().HoldOutput(true);
  Link().DropLines();
  EXPECT_TRUE(link->Queue().empty());
  Link().PingMonitSoft();
  port.Deliver("1011");
  time.Advance(StationLink::kResendPeriod * 3);
  EXPECT_TRUE(port.writes.empty());
  EXPECT_EQ(journal.Removals(), 0);  // the journal keeps what was dropped

  // Released with lines fed again: the head goes out at once.
  journal.onDisk = {kC, kA, kB};
  // Released and fed again, the link writes the head at once.
  Link().HoldOutput(false);
  Link().LinesFed();
  EXPECT_EQ(port.writes, Lines{Wire(kC)});
}

// A journal refusing for now makes AddToSendBuf return false with no journal call and nothing
// queued, while AppendToSendBuf still journals and queues its line.
TEST_F(StationLinkTest, AJournalThatRefusesForNowGetsNoAlarmsButKeepsTheLinksOwnLines) {
  RecordingJournal journal;
  Link().SetJournal(&journal);
  StartUp();
  journal.refusing = true;
  EXPECT_FALSE(Link().AddToSendBuf(kA));
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_TRUE(link->Queue().empty());
  Link().AppendToSendBuf(kB);  // a trouble line: nobody would send it again
  EXPECT_EQ(journal.calls, Lines{"+" + kB});
  journal.refusing = false;
  EXPECT_TRUE(Link().AddToSendBuf(kA));
  // kB was queued while alarms were refused, so it stays ahead of kA.
  EXPECT_EQ(Queue(), (Lines{kB, kA}));
}

}  // namespace
}  // namespace talvero
