/*
 * Tests the systemd adapter of service control against a private dbus-daemon with a fake service
 * manager on it. Each test sets a unit's state, its errors and its transition length on the fake,
 * then checks what QueryStatus, StartService and StopService report. Tests without the fixture use
 * unreachable addresses, or a bus with no manager, to show that every call fails.
 * WaitLikeTheConsole replays the console's polling, so the tests can count the queries a wait
 * takes and see how it ends.
 */
#include "platform/systemd/systemd_service_control.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_systemd.hpp"
#include "platform/systemd/systemd_unit_status.hpp"
#include "private_dbus.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using std::chrono::milliseconds;

constexpr char kUnitName[] = "TalveroService.service";

// Sets an environment variable for one test and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before setenv runs, since setenv may replace the
    // storage that getenv pointed at.
    if (const char* old = getenv(name)) {
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Keeps the caller's pointer, so the name must outlive the object; the tests pass string
  // literals.
  const char* name_;
  // Empty when the variable was unset, so the destructor unsets it rather than leaving it set to
  // an empty string.
  std::optional<std::string> old_;
};

// A unit in this state whose start or stop takes this many reads of its state.
talvero::testing::FakeUnit UnitIn(std::string activeState, int transitionReads = 0) {
  talvero::testing::FakeUnit unit;
  unit.activeState = std::move(activeState);
  unit.transitionReads = transitionReads;
  return unit;
}

void ExpectStatus(const std::optional<ServiceStatus>& status, ServiceState state,
                  std::uint32_t checkPoint, std::uint32_t waitHintMs) {
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, state);
  EXPECT_EQ(status->checkPoint, checkPoint);
  EXPECT_EQ(status->waitHintMs, waitHintMs);
}

struct WaitEnd {
  std::optional<ServiceStatus> last;
  int queries = 0;
};

// The console's wait after a start or stop, without its sleeps: from the status
// read before the request, query while the target is not reached; leave when a
// query fails or the check point falls.
WaitEnd WaitLikeTheConsole(ServiceControl& control, ServiceStatus status, ServiceState target) {
  // Starts from the status read before the request, so its check point is the first one noted;
  // queries counts only the reads made here.
  WaitEnd end{status, 0};
  // Far beyond any bound of the adapter; only stops a failing test.
  constexpr int kRunaway = 10000;
  while (end.last->state != target && end.queries < kRunaway) {
    const std::uint32_t noted = end.last->checkPoint;
    const std::optional<ServiceStatus> next = control.QueryStatus();
    ++end.queries;
    end.last = next;
    // A failed query, or a check point lower than the one noted, ends the wait. For example, check
    // points 1, 2 then 0 leave after the third query even if the target was not reached.
    if (!next || next->checkPoint < noted) {
      break;
    }
  }
  return end;
}

TEST(SystemdServiceControl, NothingWorksWithoutABus) {
  const talvero::testing::TempDir dir;
  // A path in an existing folder with no socket at it, beside a folder that does not exist and a
  // string that is no bus address.
  const std::string missing = "unix:path=" + (dir.path() / "no-bus").string();
  const std::string addresses[] = {missing, "unix:path=/no-such-folder/bus", "not an address"};
  for (const std::string& address : addresses) {
    // All five calls must fail, including the ones made after Connect has already failed.
    SystemdServiceControlFactory factory(kUnitName, {address, milliseconds(2000)});
    const auto control = factory.Open();
    EXPECT_FALSE(control->Connect()) << address;
    EXPECT_FALSE(control->OpenService()) << address;
    EXPECT_FALSE(control->QueryStatus().has_value()) << address;
    EXPECT_FALSE(control->StartService()) << address;
    EXPECT_FALSE(control->StopService()) << address;
  }
}

TEST(SystemdServiceControl, ConnectFailsWithoutASystemBus) {
  const talvero::testing::TempDir dir;
  // Points the default factory's system bus at a path with no socket, so the result does not
  // depend on the machine's own bus.
  const ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string());
  SystemdServiceControlFactory factory;
  EXPECT_FALSE(factory.Open()->Connect());
}

// A bus on which no service manager answers (a container without systemd)
// is no service manager: the console must not call the service not installed.
TEST(SystemdServiceControl, ConnectFailsOnABusWithoutTheServiceManager) {
  talvero::testing::PrivateDbus bus;
  SystemdServiceControlFactory factory(kUnitName, {bus.address(), milliseconds(2000)});
  const auto control = factory.Open();
  EXPECT_FALSE(control->Connect());
  EXPECT_FALSE(control->OpenService());
}

class SystemdServiceControlTest : public ::testing::Test {
 protected:
  // Connects and opens the unit, as the console does before anything else.
  std::unique_ptr<ServiceControl> OpenUnit(SystemdServiceControlFactory& factory) {
    auto control = factory.Open();
    EXPECT_TRUE(control->Connect());
    EXPECT_TRUE(control->OpenService());
    return control;
  }
  std::unique_ptr<ServiceControl> OpenUnit() { return OpenUnit(factory_); }

  // Members are built in declaration order: the bus comes up before the fake systemd and the
  // factory read its address, and it is destroyed last.
  talvero::testing::PrivateDbus bus_;
  talvero::testing::FakeSystemd systemd_{bus_.address()};
  SystemdServiceControlFactory factory_{kUnitName, {bus_.address(), milliseconds(2000)}};
};

TEST_F(SystemdServiceControlTest, FindsTheSystemBusThroughItsAddressVariable) {
  systemd_.SetUnit(kUnitName, UnitIn("active"));
  const ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
  SystemdServiceControlFactory factory;
  const auto control = OpenUnit(factory);
  // The state is read with no request sent, so the check point and wait hint stay 0.
  ExpectStatus(control->QueryStatus(), ServiceState::Running, 0, 0);
  // Only loading the unit is recorded; reading its status adds no entry to Calls.
  EXPECT_EQ(systemd_.Calls(), std::vector<std::string>{"LoadUnit TalveroService.service"});
}

TEST_F(SystemdServiceControlTest, AUnitThatIsNotFoundOrRefusedCannotBeOpened) {
  // No unit is set on the fake, so loading it by name fails even though the bus answers.
  const auto notFound = factory_.Open();
  ASSERT_TRUE(notFound->Connect());
  EXPECT_FALSE(notFound->OpenService());
  EXPECT_FALSE(notFound->QueryStatus().has_value());
  EXPECT_EQ(systemd_.Calls(), std::vector<std::string>{"LoadUnit TalveroService.service"});

  talvero::testing::FakeUnit unloadable = UnitIn("inactive");
  // Here the unit exists but loading it answers with an error name, which must fail OpenService as
  // well.
  unloadable.loadError = "org.freedesktop.DBus.Error.AccessDenied";
  systemd_.SetUnit(kUnitName, unloadable);
  const auto refused = factory_.Open();
  ASSERT_TRUE(refused->Connect());
  EXPECT_FALSE(refused->OpenService());
}

TEST_F(SystemdServiceControlTest, ReadsTheUnitsActiveState) {
  const struct {
    std::string activeState;
    ServiceState state;
  } cases[] = {
      {"active", ServiceState::Running},     {"activating", ServiceState::StartPending},
      {"inactive", ServiceState::Stopped},   {"failed", ServiceState::Stopped},
      {"deactivating", ServiceState::Other}, {"reloading", ServiceState::Other},
  };
  // A fresh control for each case, opened after SetUnit has replaced the unit on the fake.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activeState);
    systemd_.SetUnit(kUnitName, UnitIn(c.activeState));
    const auto control = OpenUnit();
    ExpectStatus(control->QueryStatus(), c.state, 0, 0);
  }
}

TEST_F(SystemdServiceControlTest, ReadsTheServicesOwnStatusLine) {
  talvero::testing::FakeUnit unit = UnitIn("active");
  unit.statusText = "Node a ACTIVE, b seen 1 s ago; Receiving alarms";
  systemd_.SetUnit(kUnitName, unit);
  EXPECT_EQ(OpenUnit()->StatusText(), unit.statusText);

  systemd_.SetUnit(kUnitName, UnitIn("inactive"));
  // A unit without a status line of its own reads as empty text, not as a failure.
  EXPECT_EQ(OpenUnit()->StatusText(), "");

  // Nothing to read before the unit is open.
  const auto closed = factory_.Open();
  ASSERT_TRUE(closed->Connect());
  EXPECT_EQ(closed->StatusText(), "");
}

TEST_F(SystemdServiceControlTest, StartsTheUnitAndCountsUntilItRuns) {
  // transitionReads 2: after StartUnit the fake reports activating for two reads and active on the
  // third, so check points go 1, 2, then back to 0 once Running.
  systemd_.SetUnit(kUnitName, UnitIn("inactive", 2));
  const auto control = OpenUnit();
  ExpectStatus(control->QueryStatus(), ServiceState::Stopped, 0, 0);
  ASSERT_TRUE(control->StartService());
  EXPECT_EQ(systemd_.Calls().back(), "StartUnit TalveroService.service replace");
  // The check point and the 250 ms hint come from SynthesizedProgress, not from the unit.
  ExpectStatus(control->QueryStatus(), ServiceState::StartPending, 1, 250);
  ExpectStatus(control->QueryStatus(), ServiceState::StartPending, 2, 250);
  ExpectStatus(control->QueryStatus(), ServiceState::Running, 0, 0);
}

TEST_F(SystemdServiceControlTest, StopsTheUnitAndCountsUntilItStops) {
  systemd_.SetUnit(kUnitName, UnitIn("active", 1));
  const auto control = OpenUnit();
  // Kept as the starting point of the wait, since the console reads the status before it sends its
  // request.
  const std::optional<ServiceStatus> before = control->QueryStatus();
  ExpectStatus(before, ServiceState::Running, 0, 0);
  ASSERT_TRUE(control->StopService());
  EXPECT_EQ(systemd_.Calls().back(), "StopUnit TalveroService.service replace");
  const WaitEnd end = WaitLikeTheConsole(*control, *before, ServiceState::Stopped);
  ExpectStatus(end.last, ServiceState::Stopped, 0, 0);
  // One read during the stop, with check point 1, and one that finds the unit stopped make two
  // queries.
  EXPECT_EQ(end.queries, 2);
  EXPECT_EQ(systemd_.ActiveState(kUnitName), "inactive");
}

TEST_F(SystemdServiceControlTest, ARefusedStartFailsAndStartsNoWait) {
  talvero::testing::FakeUnit masked = UnitIn("inactive");
  // StartUnit answers with an error, so StartService fails and no request is counted; the next
  // status still has check point 0.
  masked.startError = "org.freedesktop.systemd1.UnitMasked";
  systemd_.SetUnit(kUnitName, masked);
  const auto control = OpenUnit();
  EXPECT_FALSE(control->StartService());
  ExpectStatus(control->QueryStatus(), ServiceState::Stopped, 0, 0);
}

TEST_F(SystemdServiceControlTest, AStartThatFailsEndsTheWaitWhenItsJobEnds) {
  talvero::testing::FakeUnit failing = UnitIn("inactive", 1);
  // The job ends as failed after one read, so the unit goes back to Stopped without ever running.
  failing.startEnd = "failed";
  systemd_.SetUnit(kUnitName, failing);
  const auto control = OpenUnit();
  const std::optional<ServiceStatus> before = control->QueryStatus();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(control->StartService());
  const WaitEnd end = WaitLikeTheConsole(*control, *before, ServiceState::Running);
  ExpectStatus(end.last, ServiceState::Stopped, 0, 0);
  // The first query is still pending at check point 1. The second finds Stopped at 0, lower than
  // 1, which ends the wait although the target was Running.
  EXPECT_EQ(end.queries, 2);
}

TEST_F(SystemdServiceControlTest, AUnitStuckInActivatingEndsTheWaitAfterTheBound) {
  // A million reads keep the unit activating far past the adapter's bound.
  systemd_.SetUnit(kUnitName, UnitIn("inactive", 1'000'000));
  const auto control = OpenUnit();
  const std::optional<ServiceStatus> before = control->QueryStatus();
  ASSERT_TRUE(before.has_value());
  ASSERT_TRUE(control->StartService());
  const WaitEnd end = WaitLikeTheConsole(*control, *before, ServiceState::Running);
  ExpectStatus(end.last, ServiceState::StartPending, 0, 0);
  // kMaxPolls queries count 1 up to kMaxPolls. The next one falls to 0 with the job still pending,
  // and that fall ends the wait.
  EXPECT_EQ(end.queries, static_cast<int>(SynthesizedProgress::kMaxPolls) + 1);
}

TEST_F(SystemdServiceControlTest, ABusThatDiesMidWaitFailsTheNextCalls) {
  systemd_.SetUnit(kUnitName, UnitIn("inactive", 1'000'000));
  const auto control = OpenUnit();
  ASSERT_TRUE(control->StartService());
  ExpectStatus(control->QueryStatus(), ServiceState::StartPending, 1, 250);
  // Killing the bus daemon drops the adapter's connection. Every later call, and a new connection,
  // must fail rather than wait.
  bus_.Kill();
  EXPECT_FALSE(control->QueryStatus().has_value());
  EXPECT_FALSE(control->StartService());
  EXPECT_FALSE(control->StopService());
  EXPECT_FALSE(factory_.Open()->Connect());
}

TEST_F(SystemdServiceControlTest, ABusThatStopsAnsweringTimesOut) {
  systemd_.SetUnit(kUnitName, UnitIn("active"));
  // A 200 ms call limit instead of the fixture's 2000 ms, so the time-outs show quickly.
  SystemdServiceControlFactory factory(kUnitName, {bus_.address(), milliseconds(200)});
  const auto control = OpenUnit(factory);
  // SIGSTOP keeps the socket open: calls are taken but never answered and can only end by
  // time-out.
  bus_.Pause();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(control->QueryStatus().has_value());
  EXPECT_FALSE(control->StopService());
  {
    // A bus that takes the connection and never answers it; closing the
    // session must not wait for it either.
    const auto late = factory.Open();
    EXPECT_FALSE(late->Connect());
  }
  // Not a speed target: sd-bus's own time-outs (25 s and more) must not
  // stand in for the session's 200 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace talvero
