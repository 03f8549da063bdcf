/*
 * Entry point of talvero-unit. It dispatches on the first argument: "dc09" goes to the
 * standard-panel parser and its send or load path, and anything else goes to the unit parser. Both
 * parsers end in Help, a single send, or a load run. A load run uses the shared LoadRun driven by
 * PanelTraffic or UnitTraffic. Exit codes are 2 for a UsageError and 0 for help. After a run the
 * result decides the code, and any other exception gives 1.
 */
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/usage_error.hpp"
#include "panel_sim/panel_exchange.hpp"
#include "panel_sim/panel_options.hpp"
#include "panel_sim/panel_traffic.hpp"
#include "platform/open_file_limit.hpp"
#include "platform/system_clock.hpp"
#include "unit_sim/capturing_logger.hpp"
#include "unit_sim/load_report.hpp"
#include "unit_sim/load_run.hpp"
#include "unit_sim/send_report.hpp"
#include "unit_sim/single_shot.hpp"
#include "unit_sim/unit_options.hpp"
#include "unit_sim/unit_traffic.hpp"

namespace talvero {
namespace {

int RunSend(const UnitOptions& options) {
  CapturingLogger log;
  const std::string frame = BuildUnitFrame(
      options.kind, options.fields, FrameSeal{options.unitNr, options.frameID, options.keyText},
      SystemClock().Now(), log);
  // With --json, nothing is streamed to stdout during the exchange, so the output is only the JSON
  // line below.
  const SendResult result = SendOneFrame(options, frame, options.json ? nullptr : stdout);
  if (options.json) {
    fmt::print("{}\n", SendResultJson(options, result));
  } else if (!result.error.empty()) {
    fmt::print(stderr, "talvero-unit: {}\n", result.error);
  }
  return SendExitCode(options.kind, result);
}

int RunLoad(const UnitOptions& options, LoadTraffic& traffic) {
  // Every simulated unit holds a socket; units beyond the limit fail to connect and are counted.
  const std::optional<OpenFileLimit> limit = RaiseOpenFileLimit();
  if (!limit) {
    throw std::system_error(errno, std::generic_category(), "getrlimit");
  }
  // 16 descriptors are left as headroom beyond one socket per unit; the run still goes ahead with
  // only a warning.
  if (options.units + 16 > limit->soft) {
    fmt::print(stderr, "talvero-unit: only {} open files allowed; some of {} units will fail\n",
               limit->soft, options.units);
  }
  boost::asio::io_context io;
  LoadRun run(io, options, traffic);
  run.Start();
  // Runs until LoadRun::Finish has cancelled its timers and signals and closed every unit, so no
  // work remains.
  io.run();
  const LoadSummary summary = run.Summary();
  fmt::print("{}", options.json ? LoadSummaryJson(summary) + "\n" : LoadSummaryText(summary));
  // Success only needs one connected unit, whatever the answers were.
  return summary.connected == 0 ? 1 : 0;
}

// talvero-unit dc09 ...: a standard panel.
int RunPanel(const std::vector<std::string>& args) {
  PanelOptions options;
  try {
    options = ParsePanelArgs(args);
  } catch (const UsageError& e) {
    // Exceptions other than UsageError escape to main's handler and give exit code 1 instead of 2.
    fmt::print(stderr, "talvero-unit: {}\n\n{}", e.what(), PanelUsage());
    return 2;
  }
  if (options.run.mode == UnitMode::Help) {
    fmt::print("{}", PanelUsage());
    return 0;
  }
  if (options.run.mode == UnitMode::Load) {
    PanelTraffic traffic(options);
    return RunLoad(options.run, traffic);
  }
  const PanelResult result = SendPanelMessage(options, options.run.json ? nullptr : stdout);
  if (options.run.json) {
    fmt::print("{}\n", PanelResultJson(options, result));
  }
  return PanelExitCode(result);
}

}  // namespace
}  // namespace talvero

int main(int argc, char** argv) {
  using namespace talvero;
  // The panel words skip argv[1] itself; any exception from RunPanel, parsing included, is caught
  // here.
  if (argc > 1 && std::string_view(argv[1]) == "dc09") {
    try {
      return RunPanel(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      fmt::print(stderr, "talvero-unit: {}\n", e.what());
      return 1;
    }
  }
  UnitOptions options;
  try {
    options = ParseUnitArgs(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    fmt::print(stderr, "talvero-unit: {}\n\n{}", e.what(), UnitUsage());
    return 2;
  }
  if (options.mode == UnitMode::Help) {
    fmt::print("{}", UnitUsage());
    return 0;
  }
  try {
    if (options.mode == UnitMode::Load) {
      UnitTraffic traffic(options);
      return RunLoad(options, traffic);
    }
    return RunSend(options);
  } catch (const std::exception& e) {
    fmt::print(stderr, "talvero-unit: {}\n", e.what());
    return 1;
  }
}
