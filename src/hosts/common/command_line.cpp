/*
 * Turns the program's arguments into a CommandLine or a refusal text, and turns a parsed line back
 * into the receiver's option arguments. ParseCommandLine reads each argument in turn: registration
 * switches and flags set booleans, and every other argument must be one of kValueOptions, taking
 * its value after '=' or from the next argument. Each value is checked and stored as it is read.
 * After the loop, the combinations are checked, the mode is chosen by a fixed priority, and in the
 * page-serving modes a --ui address that is not numeric loopback needs a certificate and key.
 * LogRetentionOf gives the log limits in bytes.
 */
#include "hosts/common/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>

#include "base/decimal.hpp"
#include "store/pg_connection.hpp"

namespace talvero {
namespace {

// The options that take a value, as "--name VALUE" or "--name=VALUE".
constexpr std::array<std::string_view, 16> kValueOptions = {"--home",
                                                            "--ui",
                                                            "--dev-dir",
                                                            "--metrics",
                                                            "--station",
                                                            "--station-backup",
                                                            "--station-silence",
                                                            "--station-queue-limit",
                                                            "--log-keep-days",
                                                            "--log-keep-mb",
                                                            "--ui-cert",
                                                            "--ui-key",
                                                            "--service-user",
                                                            "--store",
                                                            "--node",
                                                            "--dc09-port"};

// Each byte goes through unsigned char, because std::toupper needs a value that an unsigned char
// can hold.
std::string Upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// "-INSTALL", "/install" and the like: the switch name in upper case, or empty.
std::string RegistrationSwitch(std::string_view arg) {
  // Either '-' or '/' may lead, and a double dash is left to the long options, so "-install" and
  // "/Install" match but "--install" does not.
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/') || arg.starts_with("--")) {
    return {};
  }
  const std::string name = Upper(arg.substr(1));
  return name == "INSTALL" || name == "UNINSTALL" || name == "SILENT" ? name : std::string{};
}

bool ParseHostPort(std::string_view text, CommandLine& line) {
  // The last colon splits host from port, so a bracketed IPv6 host keeps its own colons:
  // "[::1]:8080" gives host "[::1]" and port 8080, while ":8080" has no host and is refused.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    return false;
  }
  const std::string_view port = text.substr(colon + 1);
  const std::optional<unsigned> value = ParseDecimal<unsigned>(port);
  // Port 0 and anything above 65535 are refused, as is a value that ParseDecimal cannot read.
  if (!value || *value == 0 || *value > 65535) {
    return false;
  }
  line.uiHost = std::string(text.substr(0, colon));
  line.uiPort = static_cast<uint16_t>(*value);
  return true;
}

std::optional<int> ParseSeconds(std::string_view text) {
  const std::optional<unsigned> value = ParseDecimal<unsigned>(text);
  // The range is 0 to 86400 seconds, one day at most; 0 is accepted.
  if (!value || *value > 86400) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

// Addresses only this machine can reach: what may be served without TLS. A
// name is none of them: "localhost" stands for 127.0.0.1 and ::1, only one of
// them would be bound, and a browser that tries the other first gives the
// page's token to whoever listens there.
// Node names go into log lines and the store's rows: short, and nothing to quote.
bool IsNodeName(std::string_view name) {
  // Bytes go through unsigned char for std::isalnum; an empty name and a 33-character name are
  // both refused.
  return !name.empty() && name.size() <= 32 &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_';
         });
}

bool IsLoopback(std::string_view host) {
  // The brackets are taken off, so "[::1]" as ParseHostPort leaves it matches just as "::1" does.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "::1") {
    return true;
  }
  // 127.0.0.0/8, written as four decimal parts.
  if (!host.starts_with("127.")) {
    return false;
  }
  int parts = 0;
  for (std::string_view rest = host; !rest.empty(); ++parts) {
    const size_t dot = rest.find('.');
    const std::optional<unsigned> part = ParseDecimal<unsigned>(rest.substr(0, dot));
    if (!part || *part > 255) {
      return false;
    }
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    // A trailing dot would end the loop with an empty rest and look complete, so it is refused
    // here: "127.0.0.1." fails.
    if (dot != std::string_view::npos && rest.empty()) {
      return false;
    }
  }
  return parts == 4;
}

// The result holds no CommandLine, only the error text.
CommandLineResult Refuse(std::string error) {
  return {std::nullopt, std::move(error)};
}

}  // namespace

// Returns the CommandLine with an empty error, or no CommandLine and the first problem found;
// arguments are checked in order, so the first bad argument is the one reported.
CommandLineResult ParseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine line;
  bool install = false;
  bool uninstall = false;
  bool service = false;
  bool monitor = false;
  bool help = false;
  bool version = false;
  bool checkConfig = false;

  // Registration switches and then the flags are matched before the value options; a flag seen
  // twice simply stays set.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    const std::string registration = RegistrationSwitch(arg);
    if (!registration.empty()) {
      // The |= lets several switches add up: "-INSTALL -SILENT" sets both install and silent.
      install |= registration == "INSTALL";
      uninstall |= registration == "UNINSTALL";
      line.silent |= registration == "SILENT";
      continue;
    }
    if (arg == "--service") {
      service = true;
      continue;
    }
    if (arg == "--monitor") {
      monitor = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      help = true;
      continue;
    }
    if (arg == "--version") {
      version = true;
      continue;
    }
    if (arg == "--check-config") {
      checkConfig = true;
      continue;
    }
    if (arg == "--print-unit") {
      line.printUnit = true;
      continue;
    }
    // Options with a value: "--name VALUE" or "--name=VALUE".
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // The '=' form applies only to arguments that start with "--"; anything else, such as "-x", is
    // looked up whole and refused as unknown.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (std::ranges::find(kValueOptions, name) == kValueOptions.end()) {
      return Refuse(fmt::format("unknown option \"{}\"", arg));
    }
    if (!value) {
      // An option where the value should be means the value was left out
      // ("--home --monitor"); a value that begins so is given as --name=VALUE.
      if (i + 1 >= args.size() || args[i + 1].starts_with("--")) {
        return Refuse(fmt::format("{} needs a value", name));
      }
      // The next argument is consumed here, so the loop does not read it again as an option of its
      // own.
      value = args[++i];
    }
    // "--home=" gives an empty value, which is refused just like a missing one.
    if (value->empty()) {
      return Refuse(fmt::format("{} needs a value", name));
    }
    // Each option overwrites what an earlier copy of it stored, so the last one given counts.
    if (name == "--home") {
      line.home = std::string(*value);
    } else if (name == "--service-user") {
      line.serviceUser = std::string(*value);
    } else if (name == "--dev-dir") {
      line.devDir = std::string(*value);
    } else if (name == "--ui-cert") {
      // Absolute now: the hosts change their working folder before they read it.
      line.uiCertificate = std::filesystem::absolute(*value).string();
    } else if (name == "--ui-key") {
      line.uiPrivateKey = std::filesystem::absolute(*value).string();
    } else if (name == "--metrics") {
      // The second argument is the host used when the value leaves the host empty, as the usage
      // text says.
      line.metrics = ParseNetAddress(*value, "127.0.0.1");
      if (!line.metrics) {
        return Refuse(
            fmt::format("--metrics takes HOST:PORT with a port of 1 to 65535, not \"{}\"", *value));
      }
    } else if (name == "--station") {
      line.stationTcp = ParseStationAddress(*value);
      if (!line.stationTcp) {
        return Refuse(fmt::format(
            "--station takes tcp:HOST:PORT with a port of 1 to 65535, not \"{}\"", *value));
      }
    } else if (name == "--station-backup") {
      // The refusal text comes from ParseStationBackup itself.
      StationBackupParse backup = ParseStationBackup(*value);
      if (!backup.backup) {
        return Refuse(std::move(backup.error));
      }
      line.stationBackup = std::move(backup.backup);
    } else if (name == "--store") {
      // The text that ConnectionStringProblem returns is put after the option's name in the
      // refusal.
      if (const std::optional<std::string> problem = ConnectionStringProblem(std::string(*value))) {
        return Refuse(fmt::format("--store takes a libpq connection string: {}", *problem));
      }
      line.store = std::string(*value);
    } else if (name == "--node") {
      if (!IsNodeName(*value)) {
        return Refuse(fmt::format(
            "--node takes a name of 1 to 32 letters, digits, '.', '-' or '_', not \"{}\"", *value));
      }
      line.node = std::string(*value);
    } else if (name == "--station-silence") {
      const std::optional<int> seconds = ParseSeconds(*value);
      if (!seconds) {
        return Refuse(fmt::format(
            "--station-silence takes whole seconds from 0 to 86400, not \"{}\"", *value));
      }
      line.stationSilenceSeconds = *seconds;
    } else if (name == "--station-queue-limit") {
      const std::optional<size_t> lines = ParseDecimal<size_t>(*value);
      if (!lines || *lines == 0 || *lines > CommandLine::kMaxStationQueueLimit) {
        return Refuse(
            fmt::format("--station-queue-limit takes a number of lines from 1 to {}, not \"{}\"",
                        CommandLine::kMaxStationQueueLimit, *value));
      }
      line.stationQueueLimit = *lines;
    } else if (name == "--dc09-port") {
      const std::optional<unsigned> port = ParseDecimal<unsigned>(*value);
      if (!port || *port == 0 || *port > 65535) {
        return Refuse(fmt::format("--dc09-port takes a port of 1 to 65535, not \"{}\"", *value));
      }
      line.dc09Port = static_cast<uint16_t>(*port);
    } else if (name == "--log-keep-days") {
      const std::optional<unsigned> days = ParseDecimal<unsigned>(*value);
      // 36,500 days is about a century; 0 is allowed, and the usage text reads it as no limit.
      if (!days || *days > 36'500) {
        return Refuse(fmt::format(
            "--log-keep-days takes a number of days from 0 to 36500, not \"{}\"", *value));
      }
      line.logKeepDays = static_cast<int>(*days);
    } else if (name == "--log-keep-mb") {
      const std::optional<uint64_t> megabytes = ParseDecimal<uint64_t>(*value);
      // The cap keeps LogRetentionOf's byte count below about 1.05e15, well inside a 64-bit value.
      if (!megabytes || *megabytes > 1'000'000'000) {
        return Refuse(fmt::format(
            "--log-keep-mb takes a number of megabytes from 0 to 1000000000, not \"{}\"", *value));
      }
      line.logKeepMegabytes = *megabytes;
    } else if (!ParseHostPort(*value, line)) {
      return Refuse(
          fmt::format("--ui takes HOST:PORT with a port of 1 to 65535, not \"{}\"", *value));
    }
  }

  // The pair checks below need the whole argument list, so they run after the loop.
  if (install && uninstall) {
    return Refuse("-INSTALL and -UNINSTALL exclude each other");
  }
  // -SILENT without either registration switch is refused, not ignored.
  if (line.silent && !install && !uninstall) {
    return Refuse("-SILENT goes with -INSTALL or -UNINSTALL");
  }
  // --print-unit and --service-user need -INSTALL; with -UNINSTALL alone they are refused too.
  if ((line.printUnit || !line.serviceUser.empty()) && !install) {
    return Refuse("--print-unit and --service-user go with -INSTALL");
  }
  if (service && monitor) {
    return Refuse("--service and --monitor exclude each other");
  }
  // --check-config refuses every mode switch but may come with --help or --version, which then win
  // by the order below.
  if (checkConfig && (install || uninstall || service || monitor)) {
    return Refuse("--check-config only reads: it goes without a mode");
  }
  // The first mode in this order wins: --help, then --version, --check-config, -INSTALL,
  // -UNINSTALL, --service and --monitor; with none of them, mode keeps CommandLine's default. So
  // "--help --service" gives Help.
  if (help) {
    line.mode = RunMode::Help;
  } else if (version) {
    line.mode = RunMode::Version;
  } else if (checkConfig) {
    line.mode = RunMode::CheckConfig;
  } else if (install) {
    line.mode = RunMode::Install;
  } else if (uninstall) {
    line.mode = RunMode::Uninstall;
  } else if (service) {
    line.mode = RunMode::Service;
  } else if (monitor) {
    line.mode = RunMode::Monitor;
  }
  // A serial backup passes, and so does a TCP backup when no --station was given; only a TCP
  // address equal to --station is refused.
  if (line.stationBackup && line.stationBackup->tcp && line.stationBackup->tcp == line.stationTcp) {
    return Refuse("--station-backup names the output of --station: it must be another one");
  }
  // --node without --store is refused; --store alone is accepted with an empty node.
  if (!line.node.empty() && line.store.empty()) {
    return Refuse("--node names this receiver in a pair that shares a store: it goes with --store");
  }
  // Giving one without the other is refused: HTTPS needs both the certificate and the key.
  if (line.uiCertificate.empty() != line.uiPrivateKey.empty()) {
    return Refuse("--ui-cert and --ui-key go together: the certificate and its private key");
  }
  // The address checks below apply only to the console and monitor modes; the other modes pass
  // with any --ui.
  const bool servesPages = line.mode == RunMode::Console || line.mode == RunMode::Monitor;
  // "localhost" is refused before IsLoopback, which would also refuse it, so that the message can
  // give the reason this name is a risk.
  if (servesPages && line.uiCertificate.empty() && line.uiHost == "localhost") {
    return Refuse(
        "--ui localhost: the name stands for 127.0.0.1 and [::1], and another user of this "
        "machine could listen on the one not bound and receive the page's access token; give "
        "the address, --ui 127.0.0.1:PORT or --ui [::1]:PORT");
  }
  if (servesPages && line.uiCertificate.empty() && !IsLoopback(line.uiHost)) {
    return Refuse(fmt::format(
        "--ui {}: the pages can disarm alarm systems, and over plain HTTP anyone on the network "
        "could read the access token and the admin password; serve them on another address "
        "only over HTTPS, with --ui-cert FILE --ui-key FILE (a certificate and its private "
        "key, PEM), or keep --ui on 127.0.0.1",
        line.uiHost));
  }
  return {line, {}};
}

std::string UsageText(std::string_view program) {
  // {0} in the text is the program name, given once and used on each usage line.
  return fmt::format(
      "Usage: {0} [--service | --monitor] [options]\n"
      "       {0} -INSTALL | -UNINSTALL [-SILENT] [options]\n"
      "       {0} --check-config [options]\n"
      "\n"
      "  (no mode)        the service console, served as a web page\n"
      "  --service        run the receiver as the service host, in the foreground\n"
      "  --monitor        run the receiver with the operator monitor (web UI)\n"
      "  -INSTALL         register the systemd unit TalveroService.service\n"
      "  -UNINSTALL       remove the systemd unit\n"
      "  -SILENT          with -INSTALL or -UNINSTALL: print nothing on success\n"
      "  --check-config   read the settings and every file a start of the service\n"
      "                   reads, say what the start would do, change nothing; exit\n"
      "                   code 1 when something is wrong\n"
      "  --print-unit     with -INSTALL: print the unit it would write, change nothing\n"
      "                   (for a home and user still to be made: they are not checked)\n"
      "  --service-user NAME\n"
      "                   with -INSTALL: run the service as this account (default:\n"
      "                   the owner of the home folder; root's folder: root)\n"
      "\n"
      "Options:\n"
      "  --home DIR       the folder of Talvero.db, Talvero.ini and the logs\n"
      "                   (default: the folder of the executable; the package's\n"
      "                   /usr/lib/talvero/talvero: /var/lib/talvero)\n"
      "  --ui HOST:PORT   where the web UI listens (default 127.0.0.1:33666); a\n"
      "                   name or an address other than a numeric loopback one\n"
      "                   (127.x.x.x, [::1]) needs --ui-cert and --ui-key\n"
      "  --ui-cert FILE --ui-key FILE\n"
      "                   serve the web UI over HTTPS with this certificate (PEM,\n"
      "                   with its chain) and its private key (PEM)\n"
      "  --dev-dir DIR    where serial devices are looked up (default /dev)\n"
      "  --metrics HOST:PORT\n"
      "                   serve Prometheus metrics at http://HOST:PORT/metrics\n"
      "                   (off by default; an empty HOST is 127.0.0.1)\n"
      "  --station tcp:HOST:PORT\n"
      "                   send the station lines to the monitoring software over\n"
      "                   TCP instead of the serial port SerialPort\n"
      "  --station-backup tcp:HOST:PORT | serial:NAME\n"
      "                   a second way to the monitoring software: the station lines\n"
      "                   go there while the first is lost or silent (off by default)\n"
      "  --station-silence SECONDS\n"
      "                   report the monitoring software silent in Imp_msg when a\n"
      "                   line waits that long unanswered (default 60; 0: never)\n"
      "  --station-queue-limit LINES\n"
      "                   answer new alarms with Nack while that many station lines\n"
      "                   wait (default 100000)\n"
      "  --store CONNINFO keep the waiting station lines and the unit records in this\n"
      "                   PostgreSQL database (a libpq connection string, several\n"
      "                   hosts allowed; the password in a passfile, not here)\n"
      "                   instead of Talvero_station.jnl and Talvero.db; the first\n"
      "                   start takes over what those files hold\n"
      "  --node NAME      with --store: this receiver is the node NAME of a pair; the\n"
      "                   receivers of one ReceiverNumber share the store, and the\n"
      "                   one holding its lease writes to the monitoring software\n"
      "  --dc09-port PORT receive standard panels (SIA DC-09) over TCP and UDP on\n"
      "                   this port, keys in Talvero_dc09.ini (off by default)\n"
      "  --log-keep-days DAYS, --log-keep-mb MEGABYTES\n"
      "                   how long the daily All msg files are kept (default 90 days\n"
      "                   and 50000 MB; 0: no limit); days that are over are gzipped\n"
      "  --help           print this text\n"
      "  --version        print the program's version\n",
      program);
}

// The options come back as separate strings, name then value, never in the "--name=VALUE" form.
std::vector<std::string> ReceiverOptionArgs(const CommandLine& line) {
  // Only options that differ from their defaults are written; --home, --ui, --ui-cert, --ui-key
  // and --service-user are not among them.
  std::vector<std::string> args;
  // The path is made absolute, and lexically_normal drops "." and ".." parts: "x/../tty" typed in
  // /srv becomes "/srv/tty".
  if (line.devDir != kDefaultDevDir) {
    // Where it was typed, not below the service's working folder.
    args.insert(args.end(),
                {"--dev-dir", std::filesystem::absolute(line.devDir).lexically_normal().string()});
  }
  if (line.metrics) {
    args.insert(args.end(), {"--metrics", NetAddressText(*line.metrics)});
  }
  if (line.stationTcp) {
    args.insert(args.end(), {"--station", "tcp:" + NetAddressText(*line.stationTcp)});
  }
  if (line.stationBackup) {
    args.insert(args.end(), {"--station-backup", StationBackupText(*line.stationBackup)});
  }
  if (line.stationSilenceSeconds != CommandLine::kDefaultStationSilenceSeconds) {
    args.insert(args.end(), {"--station-silence", std::to_string(line.stationSilenceSeconds)});
  }
  if (line.stationQueueLimit != CommandLine::kDefaultStationQueueLimit) {
    args.insert(args.end(), {"--station-queue-limit", std::to_string(line.stationQueueLimit)});
  }
  if (!line.store.empty()) {
    args.insert(args.end(), {"--store", line.store});
  }
  if (!line.node.empty()) {
    args.insert(args.end(), {"--node", line.node});
  }
  // This is written only when dc09Port holds a port.
  if (line.dc09Port) {
    args.insert(args.end(), {"--dc09-port", std::to_string(*line.dc09Port)});
  }
  if (line.logKeepDays != CommandLine::kDefaultLogKeepDays) {
    args.insert(args.end(), {"--log-keep-days", std::to_string(line.logKeepDays)});
  }
  if (line.logKeepMegabytes != CommandLine::kDefaultLogKeepMegabytes) {
    args.insert(args.end(), {"--log-keep-mb", std::to_string(line.logKeepMegabytes)});
  }
  return args;
}

RetentionLimits LogRetentionOf(const CommandLine& line) {
  // A megabyte here is 2^20 bytes: 50000 MB gives 52,428,800,000 bytes, and 0 stays 0.
  return {line.logKeepDays, line.logKeepMegabytes * 1024 * 1024};
}

}  // namespace talvero
