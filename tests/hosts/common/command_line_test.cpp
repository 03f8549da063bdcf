/*
 * Checks ParseCommandLine, which turns the program's arguments into a CommandLineResult holding
 * either a parsed line or an error text. The tests cover how the switches choose a RunMode and
 * which combinations are refused. They also cover option values given as the next argument or
 * after '=', the defaults, and range and form checks for addresses, ports, seconds, counts, node
 * names and log retention. Pages served beyond loopback must have a certificate and key.
 * ReceiverOptionArgs is checked to carry options that parse back to the same values, and
 * RunProgram, UsageText and VersionText are checked for the exit code, the usage text and the
 * version line.
 */
#include "hosts/common/command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "hosts/entry.hpp"
#include "hosts/version.hpp"

namespace talvero {
namespace {

// Takes the vector by value so that braced lists of literals can be passed straight in.
CommandLineResult Parse(std::vector<std::string_view> args) {
  return ParseCommandLine(args);
}

TEST(CommandLine, PicksTheModeFromTheSwitches) {
  struct Case {
    std::vector<std::string_view> args;
    RunMode mode;
    bool silent;
  };
  // Install, uninstall and silent switches take one dash or a slash, in any letter case. --help
  // wins over --version, which wins over every mode switch, -UNINSTALL overrides --service, and
  // --home or --station values never change the mode.
  const Case cases[] = {
      {{}, RunMode::Console, false},
      {{"--service"}, RunMode::Service, false},
      {{"--monitor"}, RunMode::Monitor, false},
      {{"-INSTALL"}, RunMode::Install, false},
      {{"/install"}, RunMode::Install, false},
      {{"-InStAlL", "-silent"}, RunMode::Install, true},
      {{"--home", "/srv/t", "/UNINSTALL", "/Silent"}, RunMode::Uninstall, true},
      {{"--service", "-uninstall"}, RunMode::Uninstall, false},
      {{"--help"}, RunMode::Help, false},
      {{"--version"}, RunMode::Version, false},
      {{"--service", "--version", "--home", "/srv/t"}, RunMode::Version, false},
      {{"-INSTALL", "--version"}, RunMode::Version, false},
      {{"--version", "--help"}, RunMode::Help, false},
      {{"--check-config"}, RunMode::CheckConfig, false},
      {{"--home", "/srv/t", "--check-config", "--station", "tcp:h:1"}, RunMode::CheckConfig, false},
      {{"--check-config", "--help"}, RunMode::Help, false},
  };
  for (const auto& c : cases) {
    const auto result = Parse(c.args);
    ASSERT_TRUE(result.line) << result.error;
    EXPECT_EQ(result.line->mode, c.mode);
    EXPECT_EQ(result.line->silent, c.silent);
  }
}

TEST(CommandLine, ReadsOptionsInBothForms) {
  // Values are read both as the next argument and after '=', and the ui value is split into host
  // and port.
  const auto result =
      Parse({"--service", "--home", "/srv/talvero", "--ui=0.0.0.0:8080", "--dev-dir=/tmp/dev"});
  ASSERT_TRUE(result.line) << result.error;
  EXPECT_EQ(result.line->home, "/srv/talvero");
  EXPECT_EQ(result.line->uiHost, "0.0.0.0");
  EXPECT_EQ(result.line->uiPort, 8080);
  EXPECT_EQ(result.line->devDir, "/tmp/dev");

  const auto defaults = Parse({"--service"});
  EXPECT_EQ(defaults.line->home, "");
  EXPECT_EQ(defaults.line->uiHost, "127.0.0.1");
  EXPECT_EQ(defaults.line->uiPort, 33666);
  EXPECT_EQ(defaults.line->devDir, "/dev");
}

TEST(CommandLine, RefusesWhatItDoesNotKnow) {
  // Long options need two dashes, so "service" and "-SERVICE" are unknown. A missing or empty
  // value, a port outside 1 to 65535 or an empty host is refused. So are two mode switches,
  // -SILENT alone, --print-unit or --service-user outside install, and --check-config with any
  // other mode.
  const std::vector<std::vector<std::string_view>> refused = {
      {"--frobnicate"},
      {"service"},
      {"-SERVICE"},
      {"--home"},
      {"--home="},
      {"--ui", "localhost"},
      {"--ui", "localhost:0"},
      {"--ui", "localhost:65536"},
      {"--ui", ":80"},
      {"-INSTALL", "-UNINSTALL"},
      {"-SILENT"},
      {"--service", "--monitor"},
      {"--print-unit"},
      {"-UNINSTALL", "--print-unit"},
      {"--service", "--service-user", "talvero"},
      {"-INSTALL", "--service-user"},
      {"--check-config", "--service"},
      {"--monitor", "--check-config"},
      {"--check-config", "-INSTALL"},
      {"--check-config", "-UNINSTALL"},
  };
  for (const auto& args : refused) {
    const auto result = Parse(args);
    EXPECT_FALSE(result.line) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(result.error.empty());
  }
}

// A value left out is named as such, not taken from the option after it.
TEST(CommandLine, AnOptionWhereAValueShouldBeIsAValueLeftOut) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  };
  // An argument that begins with two dashes is taken as the next option, so the error names the
  // option that lacks a value instead of misreading the later one.
  const Case cases[] = {
      {{"--home", "--monitor"}, "--home needs a value"},
      {{"-INSTALL", "--print-unit", "--service-user", "--home", "/x"},
       "--service-user needs a value"},
      {{"--service", "--station", "--station-silence", "5"}, "--station needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const auto result = Parse(c.args);
    EXPECT_FALSE(result.line);
    EXPECT_EQ(result.error, c.error);
  }
  // Such a value is given with "=".
  const auto home = Parse({"--monitor", "--home=--odd"});
  ASSERT_TRUE(home.line);
  EXPECT_EQ(home.line->home, "--odd");
}

TEST(CommandLine, PagesGoBeyondLoopbackOnlyOverHttps) {
  // Literal loopback addresses, such as ones under 127 and [::1], need no certificate in either
  // the default console mode or monitor mode.
  for (const std::string_view ui : {"127.0.0.1:1", "127.1.2.3:1", "[::1]:1"}) {
    SCOPED_TRACE(ui);
    EXPECT_TRUE(Parse({"--ui", ui}).line);
    EXPECT_TRUE(Parse({"--monitor", "--ui", ui}).line);
  }
  // Anything else, including the any-address, a name that merely starts like a loopback address
  // and a three-part dotted form, needs --ui-cert and --ui-key, and the refusal says so.
  for (const std::string_view ui : {"192.168.1.5:8443", "0.0.0.0:1", "127.0.0.1.example:1",
                                    "127.0.0:1", "ui.example:443", "[::]:1"}) {
    SCOPED_TRACE(ui);
    for (const std::vector<std::string_view>& args :
         {std::vector<std::string_view>{"--ui", ui},
          std::vector<std::string_view>{"--monitor", "--ui", ui}}) {
      const auto refused = Parse(args);
      EXPECT_FALSE(refused.line);
      EXPECT_NE(refused.error.find("--ui-cert FILE --ui-key FILE"), std::string::npos)
          << refused.error;
      EXPECT_NE(refused.error.find("HTTPS"), std::string::npos);
    }
    // The certificate is given as a separate argument and the key after '=', so both forms are
    // covered.
    const auto served =
        Parse({"--monitor", "--ui", ui, "--ui-cert", "/etc/c.pem", "--ui-key=/etc/k.pem"});
    ASSERT_TRUE(served.line) << served.error;
    EXPECT_EQ(served.line->uiCertificate, "/etc/c.pem");
    EXPECT_EQ(served.line->uiPrivateKey, "/etc/k.pem");
  }
  // A name may stand for several loopback addresses, and only one would be
  // bound: another user could listen on the other one and take the token.
  for (const std::string_view ui : {"localhost:1", "LOCALHOST:1", "ip6-localhost:1"}) {
    SCOPED_TRACE(ui);
    const auto refused = Parse({"--monitor", "--ui", ui});
    EXPECT_FALSE(refused.line);
    EXPECT_TRUE(
        Parse({"--monitor", "--ui", ui, "--ui-cert", "/etc/c.pem", "--ui-key=/etc/k.pem"}).line);
  }
  // For a loopback name, the refusal points to the literal address as the way to serve without a
  // certificate.
  EXPECT_NE(Parse({"--ui", "localhost:1"}).error.find("--ui 127.0.0.1:PORT"), std::string::npos);
  // The service host serves no pages.
  EXPECT_TRUE(Parse({"--service", "--ui", "192.168.1.5:1"}).line);
  // A relative file is taken from where the program was started.
  EXPECT_EQ(Parse({"--ui-cert", "c.pem", "--ui-key", "k.pem"}).line->uiCertificate,
            (std::filesystem::current_path() / "c.pem").string());
  // A certificate without its key, or a key without its certificate, is refused even on the
  // default loopback address.
  EXPECT_FALSE(Parse({"--ui-cert", "c.pem"}).line);
  EXPECT_FALSE(Parse({"--ui-key", "k.pem"}).line);
}

TEST(CommandLine, VersionIsTheProgramNameAndItsRelease) {
  // The version line is the program name, a dotted release number and a newline.
  EXPECT_TRUE(std::regex_match(VersionText(), std::regex("talvero [0-9]+(\\.[0-9]+)*\n")))
      << VersionText();
}

TEST(CommandLine, ReadsTheMetricsAndStationAddresses) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<NetAddress> metrics;
    std::optional<NetAddress> station;
  };
  const Case cases[] = {
      {{"--service"}, std::nullopt, std::nullopt},
      {{"--service", "--metrics", "127.0.0.1:9100"}, NetAddress{"127.0.0.1", 9100}, std::nullopt},
      {{"--monitor", "--metrics=:9100"}, NetAddress{"127.0.0.1", 9100}, std::nullopt},
      {{"--service", "--metrics", "[::1]:65535"}, NetAddress{"[::1]", 65535}, std::nullopt},
      {{"--service", "--metrics", "metrics-host.example:1"},
       NetAddress{"metrics-host.example", 1},
       std::nullopt},
      {{"--service", "--station", "tcp:127.0.0.1:5000"},
       std::nullopt,
       NetAddress{"127.0.0.1", 5000}},
      {{"--monitor", "--station=tcp:automation.local:10001", "--metrics", "0.0.0.0:9100"},
       NetAddress{"0.0.0.0", 9100},
       NetAddress{"automation.local", 10001}},
  };
  for (const auto& c : cases) {
    const auto result = Parse(c.args);
    ASSERT_TRUE(result.line) << result.error;
    EXPECT_EQ(result.line->metrics, c.metrics) << c.args.back();
    EXPECT_EQ(result.line->stationTcp, c.station) << c.args.back();
  }
}

TEST(CommandLine, TheStationBackupIsATcpInputOrASerialPort) {
  struct Case {
    std::string_view value;
    std::optional<StationBackup> backup;  // nothing: refused
    std::string_view error;               // a part of the refusal
  };
  // The backup takes tcp:HOST:PORT or serial:NAME, in lower case only; names such as ../etc/passwd
  // and /dev/ttyS1 are refused, while pts/3 is kept.
  const Case cases[] = {
      {"tcp:127.0.0.1:5001", StationBackup{NetAddress{"127.0.0.1", 5001}, {}}, {}},
      {"tcp:[::1]:65535", StationBackup{NetAddress{"[::1]", 65535}, {}}, {}},
      {"serial:COM2", StationBackup{std::nullopt, "COM2"}, {}},
      {"serial:ttyUSB1", StationBackup{std::nullopt, "ttyUSB1"}, {}},
      {"serial:pts/3", StationBackup{std::nullopt, "pts/3"}, {}},
      {"udp:127.0.0.1:5001", std::nullopt, "takes tcp:HOST:PORT or serial:NAME"},
      {"COM2", std::nullopt, "takes tcp:HOST:PORT or serial:NAME"},
      {"TCP:127.0.0.1:5001", std::nullopt, "takes tcp:HOST:PORT or serial:NAME"},
      {"tcp:127.0.0.1:0", std::nullopt, "a port of 1 to 65535"},
      {"tcp:127.0.0.1:65536", std::nullopt, "a port of 1 to 65535"},
      {"tcp:127.0.0.1", std::nullopt, "a port of 1 to 65535"},
      {"tcp::5001", std::nullopt, "needs a host"},
      {"serial:", std::nullopt, "needs a port name"},
      {"serial:../etc/passwd", std::nullopt, "names no serial port"},
      {"serial:/dev/ttyS1", std::nullopt, "names no serial port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The value is joined with '=' so it stays one argument whatever its text.
    const std::string arg = "--station-backup=" + std::string(c.value);
    const CommandLineResult result = ParseCommandLine({"--service", arg});
    ASSERT_EQ(result.line.has_value(), c.backup.has_value()) << result.error;
    if (!c.backup) {
      EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
      continue;
    }
    EXPECT_EQ(result.line->stationBackup, c.backup);
    // What the service's command line carries reads back the same.
    const std::vector<std::string> carried = ReceiverOptionArgs(*result.line);
    std::vector<std::string_view> again{"--service"};
    again.insert(again.end(), carried.begin(), carried.end());
    const CommandLineResult reread = ParseCommandLine(again);
    ASSERT_TRUE(reread.line) << reread.error;
    EXPECT_EQ(reread.line->stationBackup, c.backup);
  }
  // The output of --station itself is no backup.
  const CommandLineResult same = ParseCommandLine(
      {"--service", "--station", "tcp:127.0.0.1:5001", "--station-backup", "tcp:127.0.0.1:5001"});
  // A backup equal to the --station address is refused, and the error names --station-backup.
  EXPECT_FALSE(same.line);
  EXPECT_NE(same.error.find("--station-backup"), std::string::npos) << same.error;
  // --station-backup with no value is refused as well.
  EXPECT_FALSE(ParseCommandLine({"--service", "--station-backup"}).line);
}

TEST(CommandLine, TheStationSilenceIsWholeSecondsUpToADay) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<int> seconds;  // nothing: refused
  };
  // The default is 60 seconds; whole numbers from 0 to 86400 are taken, with no sign, fraction or
  // unit.
  const Case cases[] = {
      {{"--service"}, 60},
      {{"--service", "--station-silence", "0"}, 0},
      {{"--service", "--station-silence=120"}, 120},
      {{"--service", "--station-silence", "86400"}, 86400},
      {{"--service", "--station-silence", "86401"}, std::nullopt},
      {{"--service", "--station-silence", "-5"}, std::nullopt},
      {{"--service", "--station-silence", "1.5"}, std::nullopt},
      {{"--service", "--station-silence", "60s"}, std::nullopt},
      {{"--service", "--station-silence"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = ParseCommandLine(c.args);
    ASSERT_EQ(result.line.has_value(), c.seconds.has_value()) << c.args.back();
    if (c.seconds) {
      EXPECT_EQ(result.line->stationSilenceSeconds, *c.seconds) << c.args.back();
    } else {
      EXPECT_NE(result.error.find("--station-silence"), std::string::npos) << result.error;
    }
  }
}

TEST(CommandLine, TheStationQueueLimitIsANumberOfLines) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<size_t> lines;  // nothing: refused
  };
  // The default is 100000 lines; the limit runs from 1 to 100000000 in digits only, so 0 and
  // exponent form are refused.
  const Case cases[] = {
      {{"--service"}, 100'000},
      {{"--service", "--station-queue-limit", "1"}, 1},
      {{"--service", "--station-queue-limit=3000000"}, 3'000'000},
      {{"--service", "--station-queue-limit", "100000000"}, 100'000'000},
      {{"--service", "--station-queue-limit", "100000001"}, std::nullopt},
      {{"--service", "--station-queue-limit", "0"}, std::nullopt},
      {{"--service", "--station-queue-limit", "1e6"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = ParseCommandLine(c.args);
    ASSERT_EQ(result.line.has_value(), c.lines.has_value()) << c.args.back();
    if (c.lines) {
      EXPECT_EQ(result.line->stationQueueLimit, *c.lines) << c.args.back();
    } else {
      EXPECT_NE(result.error.find("--station-queue-limit"), std::string::npos) << result.error;
    }
  }
}

TEST(CommandLine, ThePanelsPortIsOffUntilGivenAndCarriedIntoTheService) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<uint16_t> port;
    bool taken;
  };
  // There is no port unless one is given; the port must be 1 to 65535, in digits only.
  const Case cases[] = {
      {{"--service"}, std::nullopt, true},
      {{"--service", "--dc09-port", "3061"}, 3061, true},
      {{"--monitor", "--dc09-port=65535"}, 65535, true},
      {{"--service", "--dc09-port", "0"}, std::nullopt, false},
      {{"--service", "--dc09-port", "65536"}, std::nullopt, false},
      {{"--service", "--dc09-port", "30x"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = ParseCommandLine(c.args);
    ASSERT_EQ(result.line.has_value(), c.taken) << c.args.back();
    if (!c.taken) {
      EXPECT_NE(result.error.find("--dc09-port"), std::string::npos) << result.error;
      continue;
    }
    EXPECT_EQ(result.line->dc09Port, c.port) << c.args.back();
    const std::vector<std::string> carried = ReceiverOptionArgs(*result.line);
    // The port option is carried only when a port was set.
    const bool carriedPort =
        std::find(carried.begin(), carried.end(), "--dc09-port") != carried.end();
    EXPECT_EQ(carriedPort, c.port.has_value());
    if (c.port) {
      // Relies on the port option and its value being the first two items ReceiverOptionArgs
      // returns for this line.
      EXPECT_EQ(ParseCommandLine({"--service", carried[0], carried[1]}).line->dc09Port, c.port);
    }
  }
}

TEST(CommandLine, ANodeNameGoesWithAStoreAndIsCarriedIntoTheService) {
  struct Case {
    std::vector<std::string_view> args;
    std::string node;  // empty: refused
  };
  // The store value holds spaces and '=' but stays one argument after "--store=".
  const std::string_view store = "--store=host=db1,db2 dbname=talvero";
  // Names of up to 32 characters such as these are taken. 33 characters, an empty name, a space or
  // ';' is refused, and so is --node without --store.
  const Case cases[] = {
      {{"--service", store, "--node", "a"}, "a"},
      {{"--monitor", store, "--node=db-1.site_2"}, "db-1.site_2"},
      {{"--service", store, "--node", "abcdefghijklmnopqrstuvwxyz012345"},
       "abcdefghijklmnopqrstuvwxyz012345"},
      {{"--service", store, "--node", "abcdefghijklmnopqrstuvwxyz0123456"}, ""},
      {{"--service", store, "--node", ""}, ""},
      {{"--service", store, "--node", "node a"}, ""},
      {{"--service", store, "--node", "a;b"}, ""},
      {{"--service", "--node", "a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CommandLineResult result = ParseCommandLine(c.args);
    // An empty expected node marks a case that must be refused.
    ASSERT_EQ(result.line.has_value(), !c.node.empty()) << result.error;
    if (c.node.empty()) {
      EXPECT_NE(result.error.find("--node"), std::string::npos) << result.error;
      continue;
    }
    EXPECT_EQ(result.line->node, c.node);
    const std::vector<std::string> carried = ReceiverOptionArgs(*result.line);
    // The carried list holds --node followed directly by its value.
    const auto at = std::find(carried.begin(), carried.end(), "--node");
    ASSERT_NE(at, carried.end());
    EXPECT_EQ(*(at + 1), c.node);
  }
}

TEST(CommandLine, TheLogRetentionIsDaysAndMegabytes) {
  struct Case {
    std::vector<std::string_view> args;
    bool taken;
    int days;
    uint64_t megabytes;
  };
  // The defaults are 90 days and 50000 MB. 36501 days, a negative count, 1000000001 MB and a unit
  // suffix are refused, and 0 is allowed for both.
  const Case cases[] = {
      {{"--service"}, true, 90, 50'000},
      {{"--service", "--log-keep-days", "0", "--log-keep-mb=0"}, true, 0, 0},
      {{"--monitor", "--log-keep-days=365", "--log-keep-mb", "2000"}, true, 365, 2000},
      {{"--service", "--log-keep-days", "36501"}, false, 0, 0},
      {{"--service", "--log-keep-days", "-1"}, false, 0, 0},
      {{"--service", "--log-keep-mb", "1000000001"}, false, 0, 0},
      {{"--service", "--log-keep-mb", "5G"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    const CommandLineResult result = ParseCommandLine(c.args);
    ASSERT_EQ(result.line.has_value(), c.taken) << c.args.back();
    if (c.taken) {
      EXPECT_EQ(LogRetentionOf(*result.line).keepDays, c.days);
      // Megabytes become bytes at 1024 × 1024 each, so 2000 gives 2097152000. The uint64_t field
      // keeps 50000 MB, which is past 32 bits, from overflowing.
      EXPECT_EQ(LogRetentionOf(*result.line).keepBytes, c.megabytes * 1024 * 1024);
    } else {
      EXPECT_NE(result.error.find("--log-keep-"), std::string::npos) << result.error;
    }
  }
}

TEST(CommandLine, AnAddressReadsBackFromItsText) {
  // NetAddressText and ParseNetAddress undo each other for IPv4, bracketed IPv6 and names, and the
  // same text parses as a station after "tcp:".
  for (const NetAddress& address : {NetAddress{"127.0.0.1", 9100}, NetAddress{"[::1]", 1},
                                    NetAddress{"automation.local", 65535}}) {
    EXPECT_EQ(ParseNetAddress(NetAddressText(address), ""), address);
    EXPECT_EQ(ParseStationAddress("tcp:" + NetAddressText(address)), address);
  }
}

TEST(CommandLine, RefusesAddressesThatAreNotHostAndPort) {
  // Besides range and form, IPv6 without brackets, empty brackets, and a space or symbols in the
  // host are refused, and --station needs the lowercase tcp: prefix.
  const std::vector<std::vector<std::string_view>> refused = {
      {"--metrics", "127.0.0.1"},
      {"--metrics", "127.0.0.1:"},
      {"--metrics", "127.0.0.1:0"},
      {"--metrics", "127.0.0.1:65536"},
      {"--metrics", "127.0.0.1:99999999999"},
      {"--metrics", "127.0.0.1:-1"},
      {"--metrics", "127.0.0.1:80x"},
      {"--metrics", "local host:9100"},
      {"--metrics", "::1:9100"},
      {"--metrics", "[]:9100"},
      {"--metrics", "@#!:9100"},
      {"--metrics="},
      {"--metrics"},
      {"--station", "127.0.0.1:5000"},
      {"--station", "udp:127.0.0.1:5000"},
      {"--station", "TCP:127.0.0.1:5000"},
      {"--station", "serial:COM1"},
      {"--station", "tcp:127.0.0.1"},
      {"--station", "tcp::5000"},
      {"--station", "tcp:127.0.0.1:0"},
      {"--station", "tcp:127.0.0.1:65536"},
      {"--station", "tcp:"},
      {"--station", "\x01\x02"},
  };
  for (const auto& args : refused) {
    const auto result = Parse(args);
    EXPECT_FALSE(result.line) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    // The error must name the option. For "--metrics=", the text before '=' is searched for; for a
    // bare option, find returns npos, so substr keeps the whole string.
    EXPECT_NE(result.error.find(args[0].substr(0, args[0].find('='))), std::string::npos)
        << result.error;
  }
}

TEST(CommandLine, ABadAddressEndsTheProgramWithTheUsageAndCode2) {
  // Each bad value makes RunProgram print the usage on stderr and return 2.
  for (const char* option : {"--metrics=localhost", "--station=tcp:localhost:0", "--station=com1",
                             "--metrics=:70000", "--ui=192.168.1.5:8443"}) {
    std::string program = "talvero";
    std::string mode = "--monitor";
    std::string bad = option;
    // argv needs writable char buffers and a null end, as main receives them; argc counts 3 and
    // leaves out the terminator.
    char* argv[] = {program.data(), mode.data(), bad.data(), nullptr};
    ::testing::internal::CaptureStderr();
    const int code = RunProgram(3, argv);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2) << option;
    EXPECT_NE(printed.find("Usage:"), std::string::npos) << printed;
  }
}

TEST(CommandLine, InstallCanPrintTheUnitForAGivenUser) {
  // --print-unit and --service-user go with -INSTALL only; a plain -INSTALL leaves them off and
  // empty.
  const auto result =
      Parse({"-INSTALL", "--print-unit", "--service-user", "talvero", "--home", "/var/lib/t"});
  ASSERT_TRUE(result.line) << result.error;
  EXPECT_EQ(result.line->mode, RunMode::Install);
  EXPECT_TRUE(result.line->printUnit);
  EXPECT_EQ(result.line->serviceUser, "talvero");
  EXPECT_FALSE(Parse({"-INSTALL"}).line->printUnit);
  EXPECT_EQ(Parse({"-INSTALL"}).line->serviceUser, "");
}

TEST(CommandLine, UsageNamesEveryOption) {
  // Some entries include their placeholders, so the usage must show FILE, HOST:PORT and NAME
  // exactly as written here.
  const std::string usage = UsageText("talvero");
  for (const char* option :
       {"--home", "--ui", "--ui-cert FILE --ui-key FILE", "--dev-dir", "--metrics HOST:PORT",
        "--station tcp:HOST:PORT", "--service", "--monitor", "--print-unit", "--service-user NAME",
        "--check-config"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace talvero
