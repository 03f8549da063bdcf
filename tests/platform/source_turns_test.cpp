#include "platform/source_turns.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace talvero {
namespace {

using namespace std::chrono_literals;

// The event loop in virtual time: tasks posted with a delay run when the
// clock reaches them.
struct VirtualLoop {
  struct Task {
    SourceTurns::TimePoint at;
    std::function<void()> run;
  };
  SourceTurns::Post Post() {
    return [this](SourceTurns::Duration delay, std::function<void()> run) {
      tasks.push_back({now + delay, std::move(run)});
    };
  }
  SourceTurns::Now Now() {
    return [this] { return now; };
  }
  // Runs every task due by then, in time order.
  void RunUntil(SourceTurns::TimePoint until) {
    while (true) {
      auto next = tasks.end();
      for (auto it = tasks.begin(); it != tasks.end(); ++it) {
        if (it->at <= until && (next == tasks.end() || it->at < next->at)) {
          next = it;
        }
      }
      if (next == tasks.end()) {
        break;
      }
      now = std::max(now, next->at);
      auto run = std::move(next->run);
      tasks.erase(next);
      run();
    }
    now = until;
  }
  SourceTurns::TimePoint now{10s};
  std::vector<Task> tasks;
};

struct Ran {
  SourceTurns::Turn Turn(const std::string& name) {
    return {[] { return true; }, [this, name] { names.push_back(name); }};
  }
  std::vector<std::string> names;
};

TEST(SourceTurns, TurnsGoAtOnceWithinThePacesThenOneEachInterval) {
  VirtualLoop loop;
  SourceTurns turns({2, 100ms}, {10, 1ms}, loop.Post(), loop.Now());
  Ran ran;
  const auto start = loop.now;
  for (int i = 0; i < 4; ++i) {
    turns.Wait("a", ran.Turn(std::string("a").append(std::to_string(i))));
  }
  EXPECT_EQ(ran.names, (std::vector<std::string>{"a0", "a1"}));
  EXPECT_EQ(turns.Waiting(), 2u);
  loop.RunUntil(start + 99ms);
  EXPECT_EQ(ran.names.size(), 2u);
  loop.RunUntil(start + 100ms);
  EXPECT_EQ(ran.names.size(), 3u);
  loop.RunUntil(start + 200ms);
  EXPECT_EQ(ran.names, (std::vector<std::string>{"a0", "a1", "a2", "a3"}));
  EXPECT_TRUE(loop.tasks.empty());
}

// A source asking without end cannot keep another out: the waiting sources
// take turns under the pace of all of them together.
TEST(SourceTurns, WaitingSourcesTakeTurnsUnderTheSharedPace) {
  VirtualLoop loop;
  SourceTurns turns({100, 1ms}, {1, 10ms}, loop.Post(), loop.Now());
  Ran ran;
  for (int i = 0; i < 5; ++i) {
    turns.Wait("flood", ran.Turn("flood"));
  }
  turns.Wait("operator", ran.Turn("operator"));
  loop.RunUntil(loop.now + 20ms);
  EXPECT_EQ(ran.names, (std::vector<std::string>{"flood", "flood", "operator"}));
}

TEST(SourceTurns, AGoneConnectionsTurnCostsNothing) {
  VirtualLoop loop;
  SourceTurns turns({1, 1s}, {1, 1s}, loop.Post(), loop.Now());
  Ran ran;
  turns.Wait("a", {[] { return false; }, [&] { ran.names.push_back("gone"); }});
  turns.Wait("a", ran.Turn("a"));
  EXPECT_EQ(ran.names, (std::vector<std::string>{"a"}));
}

// A source whose connections come and go while it waits its pace leaves no
// more than its open connections waiting.
TEST(SourceTurns, TurnsNobodyWantsDoNotPileUp) {
  VirtualLoop loop;
  SourceTurns turns({1, 1h}, {100, 1ms}, loop.Post(), loop.Now());
  Ran ran;
  turns.Wait("flood", ran.Turn("first"));
  auto open = std::make_shared<bool>(true);
  for (int i = 0; i < 10'000; ++i) {
    auto mine = std::make_shared<bool>(true);
    turns.Wait("flood", {[mine] { return *mine; }, [] {}});
    *mine = false;  // closed at once
  }
  turns.Wait("flood", {[open] { return *open; }, [] {}});
  EXPECT_LT(turns.Waiting(), 40u);
  turns.Clear();
  EXPECT_EQ(turns.Waiting(), 0u);
}

// A source that stops waiting is remembered while its pace holds: coming
// back at once does not give it a fresh burst.
TEST(SourceTurns, ASourceComingBackKeepsItsPace) {
  VirtualLoop loop;
  SourceTurns turns({1, 1s}, {1000, 1ms}, loop.Post(), loop.Now());
  Ran ran;
  turns.Wait("a", ran.Turn("a"));
  for (int i = 0; i < 200; ++i) {
    turns.Wait(std::string("other").append(std::to_string(i)), ran.Turn("other"));
    loop.RunUntil(loop.now + 1ms);
  }
  turns.Wait("a", ran.Turn("a again"));
  EXPECT_EQ(ran.names.back(), "other");
  loop.RunUntil(loop.now + 1s);
  EXPECT_EQ(ran.names.back(), "a again");
}

TEST(SourceTurns, WorkHandedOverByATurnWaitsItsOwnTurn) {
  VirtualLoop loop;
  SourceTurns turns({1, 50ms}, {10, 1ms}, loop.Post(), loop.Now());
  Ran ran;
  turns.Wait("a", {[] { return true; },
                   [&] {
                     turns.Wait("a", ran.Turn("second"));
                     ran.names.push_back("first");
                   }});
  EXPECT_EQ(ran.names, (std::vector<std::string>{"first"}));
  loop.RunUntil(loop.now + 50ms);
  EXPECT_EQ(ran.names, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace talvero
