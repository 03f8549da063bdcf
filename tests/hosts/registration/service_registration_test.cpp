/*
 * Tests how the service's systemd unit is installed and uninstalled, using a fake service manager
 * that records each systemctl call as one joined string, can fail one chosen call with a bus
 * error, and keeps the unit text it was asked to verify. Each test uses a temporary folder as the
 * local unit folder, with a "packaged" folder below it. It then checks the written unit text, the
 * order of systemctl calls, the returned ok, message and warning, and what is left on disk.
 * UnitFileText, ReceiverOptionArgs, HomeProblem, UnitSettingsProblem and HomeOwner are also
 * checked on their own, without a manager. Two tests run the real systemd-analyze and are skipped
 * where it is not installed; one needs root.
 */
#include "hosts/registration/service_registration.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>
#include <cstdlib>

#include "hosts/common/command_line.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using testing::ReadFile;

// Records what InstallService and UninstallService ask of systemd instead of running anything, so
// tests can read the calls back and choose failures.
class FakeServiceManager final : public ServiceManager {
 public:
  // Tests set running to false to take the path where no systemd is up to reload or stop.
  bool IsRunning() override { return running; }
  // Joins the arguments with single blanks, so {"enable", "TalveroService.service"} is recorded as
  // "enable TalveroService.service". Only the call equal to failOn gets the bus error text; an
  // empty answer counts as success.
  std::string Systemctl(const std::vector<std::string>& args) override {
    std::string call;
    for (const auto& a : args) {
      call += (call.empty() ? "" : " ") + a;
    }
    // Kept in call order, so tests compare whole sequences rather than just membership.
    calls.push_back(call);
    return call == failOn ? "Failed to connect to bus" : "";
  }
  // Reads the file at the moment it is checked, so a test can see what a refused candidate held
  // even though it never became the installed unit.
  std::string VerifyUnit(const std::string& unitFile) override {
    verified = ReadFile(unitFile);
    // An empty refusal means the unit is accepted; any text stops the install and ends up in its
    // message.
    return refusal;
  }
  bool running = true;
  // Tests clear this between steps so that an expectation covers a single operation.
  std::vector<std::string> calls;
  std::string failOn;
  std::string verified;  // the unit file as it was checked
  std::string refusal;   // what the check finds wrong
};

// The local unit folder is the temporary one; the package's lies below it.
UnitFolders In(const testing::TempDir& dir) {
  // The packaged folder is only named here, not created; only the test about the package's unit
  // makes it.
  return {dir.path(), dir.path() / "packaged"};
}

// Leaves homeGiven, user and receiverArgs at their defaults, so ExecStart carries only --service
// and the unit has no User= line.
UnitFileSettings Settings() {
  UnitFileSettings s;
  s.executable = "/opt/talvero/talvero";
  s.home = "/opt/talvero";
  return s;
}

// Installing only reloads and enables; nothing is started.
TEST(ServiceRegistration, InstallWritesTheUnitReloadsAndEnables) {
  testing::TempDir dir;
  FakeServiceManager manager;
  const auto result = InstallService(manager, Settings(), In(dir));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Service installed successfully");
  EXPECT_EQ(manager.calls,
            (std::vector<std::string>{"daemon-reload", "enable TalveroService.service"}));
  // The whole file is pinned byte for byte, so any change to a directive must change this text.
  // ExecStart, WorkingDirectory and ReadWritePaths are the only lines taken from Settings().
  EXPECT_EQ(ReadFile(dir.path() / "TalveroService.service"),
            "[Unit]\n"
            "Description=Talvero\n"
            "Documentation=man:talvero(8)\n"
            "After=network.target\n"
            "StartLimitIntervalSec=0\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=/opt/talvero/talvero --service\n"
            "WorkingDirectory=/opt/talvero\n"
            "ExecReload=/bin/kill -HUP $MAINPID\n"
            "Restart=always\n"
            "RestartSec=5\n"
            "WatchdogSec=30\n"
            "LimitNOFILE=65536\n"
            "UMask=0007\n"
            "NoNewPrivileges=yes\n"
            "CapabilityBoundingSet=\n"
            "AmbientCapabilities=\n"
            "ProtectSystem=strict\n"
            "ReadWritePaths=/opt/talvero\n"
            "ProtectHome=yes\n"
            "PrivateTmp=yes\n"
            "PrivateMounts=yes\n"
            "DevicePolicy=closed\n"
            "DeviceAllow=char-ttyS rw\n"
            "DeviceAllow=char-ttyUSB rw\n"
            "DeviceAllow=char-ttyACM rw\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RemoveIPC=yes\n"
            "PrivateIPC=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged @resources\n"
            "SystemCallErrorNumber=EPERM\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

// --home reaches ExecStart only when homeGiven is set. There the path with a blank is quoted,
// while receiver arguments without blanks are not.
TEST(ServiceRegistration, TheUnitCarriesAGivenHomeAndDeviceFolderQuoted) {
  UnitFileSettings s = Settings();
  s.home = "/srv/alarm station";
  s.homeGiven = true;
  s.receiverArgs = {"--dev-dir", "/tmp/dev"};
  // UnitFileText is a pure function of the settings: no folder or manager is involved.
  const std::string text = UnitFileText(s);
  EXPECT_NE(text.find("ExecStart=/opt/talvero/talvero --service --home \"/srv/alarm station\" "
                      "--dev-dir /tmp/dev\n"),
            std::string::npos);
  // systemd takes WorkingDirectory as it stands: quotes would be part of the path.
  EXPECT_NE(text.find("WorkingDirectory=/srv/alarm station\n"), std::string::npos);
}

// ReceiverOptionArgs turns each set CommandLine field into an option and its value. The IPv6 host
// keeps its brackets inside "tcp:[::1]:10001".
TEST(ServiceRegistration, TheUnitCarriesTheReceiversOptions) {
  CommandLine line;
  line.metrics = NetAddress{"127.0.0.1", 9100};
  line.stationTcp = NetAddress{"[::1]", 10001};
  line.stationSilenceSeconds = 120;
  line.stationQueueLimit = 5000;
  UnitFileSettings s = Settings();
  s.receiverArgs = ReceiverOptionArgs(line);
  // The options follow --service in this order: metrics, station, silence, queue limit.
  EXPECT_NE(UnitFileText(s).find("ExecStart=/opt/talvero/talvero --service --metrics "
                                 "127.0.0.1:9100 --station tcp:[::1]:10001 --station-silence 120 "
                                 "--station-queue-limit 5000\n"),
            std::string::npos)
      << UnitFileText(s);
  // Options at their defaults are left out.
  EXPECT_TRUE(ReceiverOptionArgs(CommandLine{}).empty());
}

// Without a user there is no User= line, so the service runs as whatever systemd defaults to. With
// one, the line sits right after WorkingDirectory.
TEST(ServiceRegistration, TheUnitRunsAsTheGivenUser) {
  UnitFileSettings s = Settings();
  EXPECT_EQ(UnitFileText(s).find("User="), std::string::npos);
  s.user = "talvero";
  EXPECT_NE(UnitFileText(s).find("WorkingDirectory=/opt/talvero\nUser=talvero\nExecReload="),
            std::string::npos)
      << UnitFileText(s);
}

// ReadWritePaths always names the home directly after ProtectSystem=strict. ProtectHome is yes,
// except for a home at or below /home, /root or /run/user, where it becomes tmpfs with BindPaths
// bringing the home back in. "/homestead" shows the match is by whole path component, not by
// string prefix.
TEST(ServiceRegistration, TheServiceMayWriteItsHomeAndSeesNoOtherHomes) {
  struct Case {
    std::string home;
    std::string writable;     // the ReadWritePaths= line
    std::string protectHome;  // the ProtectHome= line and what it needs
  };
  // In a list setting a blank-holding path is quoted with its inner quotes backslash-escaped, and
  // % is doubled so systemd does not read it as a specifier.
  const Case cases[] = {
      {"/var/lib/talvero", "ReadWritePaths=/var/lib/talvero\n", "ProtectHome=yes\nPrivateTmp"},
      // Below a folder ProtectHome=yes hides: an empty one with the home bound into it.
      {"/home/alice/talvero", "ReadWritePaths=/home/alice/talvero\n",
       "ProtectHome=tmpfs\nBindPaths=/home/alice/talvero\n"},
      {"/home", "ReadWritePaths=/home\n", "ProtectHome=tmpfs\nBindPaths=/home\n"},
      {"/root/talvero", "ReadWritePaths=/root/talvero\n",
       "ProtectHome=tmpfs\nBindPaths=/root/talvero\n"},
      {"/run/user/1000/t", "ReadWritePaths=/run/user/1000/t\n",
       "ProtectHome=tmpfs\nBindPaths=/run/user/1000/t\n"},
      {"/homestead/talvero", "ReadWritePaths=/homestead/talvero\n", "ProtectHome=yes\n"},
      // A list setting: blanks would split the path, % is a specifier.
      {"/srv/alarm station", "ReadWritePaths=\"/srv/alarm station\"\n", "ProtectHome=yes\n"},
      {"/srv/100%", "ReadWritePaths=/srv/100%%\n", "ProtectHome=yes\n"},
      {"/home/al \"x\"", "ReadWritePaths=\"/home/al \\\"x\\\"\"\n",
       "ProtectHome=tmpfs\nBindPaths=\"/home/al \\\"x\\\"\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    UnitFileSettings s = Settings();
    s.home = c.home;
    const std::string text = UnitFileText(s);
    // Searched together with the preceding line, so the writable path must follow ProtectSystem
    // immediately.
    EXPECT_NE(text.find("\nProtectSystem=strict\n" + c.writable), std::string::npos) << text;
    // For the first case, "ProtectHome=yes\nPrivateTmp" proves no BindPaths line comes in between
    // when none is needed.
    EXPECT_NE(text.find("\n" + c.protectHome), std::string::npos) << text;
  }
}

// HomeProblem returns an empty string for an existing absolute folder, and otherwise one sentence
// naming the path and its fault.
TEST(ServiceRegistration, TheHomeMustBeAnExistingFolder) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "file", "x");
  // A folder that holds files is still fine; only the path itself is judged.
  EXPECT_EQ(HomeProblem(dir.path()), "");
  EXPECT_EQ(HomeProblem(dir.path() / "missing"),
            "the home folder " + (dir.path() / "missing").string() + " does not exist");
  EXPECT_EQ(HomeProblem(dir.path() / "file"),
            "the home " + (dir.path() / "file").string() + " is not a folder");
  EXPECT_EQ(HomeProblem("relative/home"), "the home folder relative/home is not an absolute path");
}

// The first install warns of nothing. A second one over the unit it wrote still succeeds, but says
// it replaced a file.
TEST(ServiceRegistration, AnInstallOverAUnitSaysItReplacesIt) {
  testing::TempDir dir;
  FakeServiceManager manager;
  manager.running = true;
  EXPECT_EQ(InstallService(manager, Settings(), In(dir)).warning, "");
  const auto again = InstallService(manager, Settings(), In(dir));
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.warning, (dir.path() / "TalveroService.service").string() +
                               " replaces the unit file that was there");
}

// The candidate is verified before anything replaces the installed unit. The refused text, which
// holds User=talvero, reached VerifyUnit, yet the old file stays byte for byte and systemctl is
// not called.
TEST(ServiceRegistration, ARefusedUnitLeavesTheInstalledOneAsItWas) {
  testing::TempDir dir;
  FakeServiceManager manager;
  ASSERT_TRUE(InstallService(manager, Settings(), In(dir)).ok);
  const std::string before = ReadFile(dir.path() / "TalveroService.service");
  // Cleared so that the empty-calls check concerns only the refused install.
  manager.calls.clear();
  manager.refusal = "TalveroService.service.d/broken.conf:2: Unknown key name 'Foo'";
  UnitFileSettings other = Settings();
  other.user = "talvero";
  const auto refused = InstallService(manager, other, In(dir));
  EXPECT_FALSE(refused.ok);
  // The message passes on systemd's own refusal, file and line included.
  EXPECT_NE(refused.message.find("broken.conf:2: Unknown key name"), std::string::npos)
      << refused.message;
  EXPECT_NE(manager.verified.find("User=talvero"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.path() / "TalveroService.service"), before);
  EXPECT_TRUE(manager.calls.empty());
}

// Anything but a regular file at the unit's path makes install fail and name the path, with no
// systemctl call and with the path left as it was.
TEST(ServiceRegistration, WhatStandsInTheUnitsPlaceIsLeftAndNamed) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& unit);
  };
  const Case cases[] = {{"a masked unit (a link to /dev/null)",
                         [](const std::filesystem::path& unit) {
                           std::filesystem::create_symlink("/dev/null", unit);
                         }},
                        {"a folder", [](const std::filesystem::path& unit) {
                           std::filesystem::create_directory(unit);
                         }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    FakeServiceManager manager;
    const auto unit = dir.path() / "TalveroService.service";
    c.make(unit);
    // symlink_status judges the link itself rather than /dev/null, so a replaced or removed link
    // would show in the final comparison.
    const auto status = std::filesystem::symlink_status(unit).type();
    const auto result = InstallService(manager, Settings(), In(dir));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("Service \"Talvero\" failed to install with error: \""),
              std::string::npos);
    EXPECT_NE(result.message.find(unit.string()), std::string::npos) << result.message;
    EXPECT_TRUE(manager.calls.empty());
    EXPECT_EQ(std::filesystem::symlink_status(unit).type(), status);
  }
}

// A newline in any value would start a new directive line in the unit, so every control character
// is refused before anything is written. The message shows the byte as \x followed by two
// upper-case hex digits; DEL (0x7F) counts as a control character too.
TEST(ServiceRegistration, AControlCharacterCannotSmuggleASettingIntoTheUnit) {
  struct Case {
    const char* name;
    void (*spoil)(UnitFileSettings&);
    const char* problem;
  };
  const Case cases[] = {
      {"home", [](UnitFileSettings& s) { s.home = "/srv/a\nExecStartPre=/bin/sh"; },
       "the home folder \"/srv/a\\x0AExecStartPre=/bin/sh\" holds a control character"},
      {"user", [](UnitFileSettings& s) { s.user = "talvero\r"; },
       "the user \"talvero\\x0D\" holds a control character"},
      {"option",
       [](UnitFileSettings& s) {
         s.receiverArgs = {"--dev-dir", "/tmp/d\x7f"};
       },
       "the option \"/tmp/d\\x7F\" holds a control character"},
      {"program", [](UnitFileSettings& s) { s.executable = "/opt/t\talvero"; },
       "the program's path \"/opt/t\\x09alvero\" holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFileSettings s = Settings();
    c.spoil(s);
    // UnitSettingsProblem gives the same text that the failed install reports.
    EXPECT_NE(UnitSettingsProblem(s).find(c.problem), std::string::npos) << UnitSettingsProblem(s);
    testing::TempDir dir;
    FakeServiceManager manager;
    const auto result = InstallService(manager, s, In(dir));
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find(c.problem), std::string::npos) << result.message;
    // The refusal comes before writing: no unit file exists afterwards and systemctl was never
    // called.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TalveroService.service"));
    EXPECT_TRUE(manager.calls.empty());
  }
  EXPECT_EQ(UnitSettingsProblem(Settings()), "");
}

// With only the package's unit present, uninstall refuses and names the dpkg and systemctl
// commands that would act on it. Install then writes a local unit and warns that it overrides the
// package's. Uninstall removes only that local unit and warns that the package's is back,
// disabled.
TEST(ServiceRegistration, ThePackagesUnitIsOverriddenNotRemoved) {
  testing::TempDir dir;
  FakeServiceManager manager;
  const UnitFolders folders = In(dir);
  std::filesystem::create_directories(folders.packaged);
  const auto packaged = folders.packaged / "TalveroService.service";
  testing::WriteFile(packaged, "[Service]\n");

  // Only the package's unit: -UNINSTALL leaves it and says what removes it.
  const auto refused = UninstallService(manager, folders);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message,
            "Service \"Talvero\" failed to uninstall with error: \"" + packaged.string() +
                " comes with the package talvero: \"dpkg -r talvero\" removes it, \"systemctl "
                "disable --now TalveroService.service\" keeps it from running\"");
  EXPECT_TRUE(manager.calls.empty());

  const auto installed = InstallService(manager, Settings(), folders);
  EXPECT_TRUE(installed.ok);
  EXPECT_EQ(installed.warning, (dir.path() / "TalveroService.service").string() +
                                   " overrides the package's " + packaged.string() +
                                   " until it is removed");
  const auto uninstalled = UninstallService(manager, folders);
  EXPECT_TRUE(uninstalled.ok);
  EXPECT_EQ(uninstalled.warning,
            "the package's " + packaged.string() + " is in force again, disabled");
  // The package's file keeps its bytes through the whole cycle.
  EXPECT_EQ(ReadFile(packaged), "[Service]\n");
}

// HomeOwner returns an empty string for a root-owned folder (the temporary one, made as root) and
// for a missing one. Otherwise it returns the owner's name, or the bare uid in decimal when passwd
// has no entry for it.
TEST(ServiceRegistration, TheHomeOwnerIsTheUserUnlessRoot) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "handing a folder to another owner needs root";
  }
  testing::TempDir dir;
  EXPECT_EQ(HomeOwner(dir.path()), "");
  EXPECT_EQ(HomeOwner(dir.path() / "missing"), "");
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown(dir.path().c_str(), nobody->pw_uid, 0), 0);
  EXPECT_EQ(HomeOwner(dir.path()), "nobody");
  // An owner without a name is given by number.
  const uid_t unnamed = 3999999;
  // Making sure the uid has no passwd entry forces the numeric form.
  ASSERT_EQ(getpwuid(unnamed), nullptr);
  ASSERT_EQ(chown(dir.path().c_str(), unnamed, 0), 0);
  EXPECT_EQ(HomeOwner(dir.path()), "3999999");
}

// With systemd running, install reloads then enables, and uninstall stops, disables, then reloads.
// Without it, only enable and disable are called, and only install warns. The unit file is written
// and removed in both cases.
TEST(ServiceRegistration, WithoutARunningSystemdTheUnitIsOnlyEnabledOrDisabled) {
  struct Case {
    bool running;
    std::vector<std::string> installCalls;
    std::vector<std::string> uninstallCalls;
    bool warned;
  };
  const Case cases[] = {
      {true,
       {"daemon-reload", "enable TalveroService.service"},
       {"stop TalveroService.service", "disable TalveroService.service", "daemon-reload"},
       false},
      {false, {"enable TalveroService.service"}, {"disable TalveroService.service"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running ? "systemd running" : "systemd not running");
    testing::TempDir dir;
    FakeServiceManager manager;
    manager.running = c.running;
    const auto installed = InstallService(manager, Settings(), In(dir));
    EXPECT_TRUE(installed.ok);
    EXPECT_EQ(manager.calls, c.installCalls);
    EXPECT_EQ(installed.warning.empty(), !c.warned) << installed.warning;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "TalveroService.service"));

    manager.calls.clear();
    const auto uninstalled = UninstallService(manager, In(dir));
    EXPECT_TRUE(uninstalled.ok);
    EXPECT_EQ(manager.calls, c.uninstallCalls);
    EXPECT_EQ(uninstalled.warning, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "TalveroService.service"));
  }
}

// A failed stop ends the uninstall: the message carries the systemctl error and the unit file
// stays in place.
TEST(ServiceRegistration, AServiceThatDoesNotStopStaysRegistered) {
  testing::TempDir dir;
  FakeServiceManager manager;
  ASSERT_TRUE(InstallService(manager, Settings(), In(dir)).ok);
  manager.failOn = "stop TalveroService.service";
  const auto result = UninstallService(manager, In(dir));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message,
            "Service \"Talvero\" failed to uninstall with error: \"Failed to connect to bus\"");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "TalveroService.service"));
}

// In ExecStart, % becomes %% and $ becomes $$. In WorkingDirectory only % is doubled, and $ stays
// as it is.
TEST(ServiceRegistration, TheUnitEscapesWhatSystemdWouldExpand) {
  UnitFileSettings s = Settings();
  s.home = "/srv/100%/$HOME";
  s.homeGiven = true;
  const std::string text = UnitFileText(s);
  EXPECT_NE(text.find("ExecStart=/opt/talvero/talvero --service --home /srv/100%%/$$HOME\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("WorkingDirectory=/srv/100%%/$HOME\n"), std::string::npos) << text;
}

// Every failure takes the form Service "Talvero" failed to install with error: "<error>".
TEST(ServiceRegistration, FailuresNameTheServiceAndTheError) {
  testing::TempDir dir;
  FakeServiceManager manager;
  manager.failOn = "enable TalveroService.service";
  auto result = InstallService(manager, Settings(), In(dir));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message,
            "Service \"Talvero\" failed to install with error: \"Failed to connect to bus\"");

  // The local folder is a path that does not exist, so writing the unit fails with a "cannot
  // write" error.
  result = InstallService(manager, Settings(), {dir.path() / "missing", dir.path()});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.message.find("failed to install with error: \"cannot write"), std::string::npos);
}

// A second uninstall, with the file already gone, fails and says the unit is not installed.
TEST(ServiceRegistration, UninstallDisablesRemovesAndReloads) {
  testing::TempDir dir;
  FakeServiceManager manager;
  ASSERT_TRUE(InstallService(manager, Settings(), In(dir)).ok);
  manager.calls.clear();
  const auto result = UninstallService(manager, In(dir));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Service uninstalled successfully");
  EXPECT_EQ(manager.calls,
            (std::vector<std::string>{"stop TalveroService.service",
                                      "disable TalveroService.service", "daemon-reload"}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "TalveroService.service"));

  const auto again = UninstallService(manager, In(dir));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.message,
            "Service \"Talvero\" failed to uninstall with error: \"TalveroService.service is not "
            "installed\"");
}

// Runs the real systemd-analyze verify on an installed unit. Any output, warnings included, fails
// the test, because stderr is merged into the pipe.
TEST(ServiceRegistration, SystemdAcceptsTheUnitFileWithoutAWarning) {
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  testing::TempDir dir;
  FakeServiceManager manager;
  UnitFileSettings s = Settings();
  // The test binary's own path makes ExecStart name a file that exists.
  s.executable = std::filesystem::read_symlink("/proc/self/exe");
  s.home = dir.path();
  s.homeGiven = true;
  s.user = "daemon";
  ASSERT_TRUE(InstallService(manager, s, In(dir)).ok);
  const std::string command =
      // The manual page is the package's: it need not be on this machine.
      "systemd-analyze verify --man=no " + (dir.path() / "TalveroService.service").string() +
      " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  // Reads in 256-byte pieces until end of file; a longer line arrives in parts and is joined back
  // together unchanged.
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
    output += buffer;
  }
  // pclose gives the command's exit status, which must be zero.
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(output, "");
}

// A refusal from VerifyUnit stops the install before the unit is written or enabled.
TEST(ServiceRegistration, AUnitSystemdWouldRefuseIsNotInstalled) {
  testing::TempDir dir;
  FakeServiceManager manager;
  manager.refusal = "TalveroService.service: WorkingDirectory= path is not normalized";
  const auto installed = InstallService(manager, Settings(), In(dir));
  EXPECT_FALSE(installed.ok);
  EXPECT_NE(installed.message.find("path is not normalized"), std::string::npos)
      << installed.message;
  // The text that was checked held ExecStart=, so the check saw a whole unit rather than an empty
  // file.
  EXPECT_NE(manager.verified.find("ExecStart="), std::string::npos);
  EXPECT_TRUE(manager.calls.empty());  // nothing enabled
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "TalveroService.service"));
}

// The real checker, where the machine has it: the unit as written passes, and
// one that is not normalized does not.
TEST(ServiceRegistration, SystemdAnalyzeTakesTheUnitAsWritten) {
  if (::system("command -v systemd-analyze >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed";
  }
  testing::TempDir dir;
  // The real manager: VerifyUnit returns an empty string for a passing unit and the checker's
  // complaint otherwise.
  SystemdManager systemd;
  UnitFileSettings s = Settings();
  s.executable = "/bin/true";
  s.home = dir.path();
  s.homeGiven = true;
  const auto good = dir.path() / "TalveroService.service";
  testing::WriteFile(good, UnitFileText(s));
  EXPECT_EQ(systemd.VerifyUnit(good.string()), "");
  // UnitFileText writes "x/../y" exactly as given, and systemd refuses a WorkingDirectory that is
  // not normalized.
  s.home = dir.path() / "x" / ".." / "y";
  testing::WriteFile(good, UnitFileText(s));
  EXPECT_NE(systemd.VerifyUnit(good.string()), "");
}

}  // namespace
}  // namespace talvero
