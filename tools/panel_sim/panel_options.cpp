/*
 * Turns the words after "dc09" into PanelOptions for one standard-panel message, or for a load run
 * of many panels, and renders the account of each load panel. ParsePanelArgs reads the words in
 * order, checks each value as it comes, and records every option word it saw. After the loop it
 * uses that record to reject options of the other mode and pairs that exclude each other. It then
 * copies the sequence into the run settings and, for load, derives the numeric first account and
 * its width, which PanelAccount formats per panel index. Every refusal is a UsageError carrying
 * the reason.
 */
#include "panel_sim/panel_options.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "common/arg_reader.hpp"
#include "common/usage_error.hpp"
#include "dc09/message.hpp"

namespace talvero {
namespace {

// Printed by PanelUsage, both for --help and after the reason of any UsageError.
constexpr std::string_view kUsage =
    R"(Usage: talvero-unit dc09 [options]        send one message as a standard panel (SIA DC-09)
       talvero-unit dc09 load [options]   many panels, one account each, to measure the receiver

Connection:
  --host ADDR          IPv4 address of the receiver (127.0.0.1)
  --port N             the receiver's --dc09-port (33667)
  --tcp | --udp        transport (--tcp)
  --timeout S          seconds to wait for the connection and for each answer (3)
Message:
  --id ID              SIA-DCS, ADM-CID or NULL (SIA-DCS)
  --account HEX        account, 3 to 16 hexadecimal characters (1234); load: the first
  --key KEY            encrypt with this key (32/48/64 hexadecimal digits, or 16/24/32
                       characters); the answer must be an *ACK that decrypts
  --receiver HEX       the R field (left out when not given)
  --line HEX           the L field (left out when not given)
  --seq N              sequence number 0..9999 (1); load: each panel's first
  --events TEXT        the data after "#acct|" (SIA-DCS: Nri1/BA001; ADM-CID: 1130 01 001)
  --zone N             the zone of the default events (1); load: counts up with each message
  --offset S           seconds added to the message's time: beyond -40..+20 gets a NAK
  --no-time            a plain message without its time
Load mode:
  --accounts N         panels, each with its own connection and account (100)
  --rate R | --max     messages per second over all panels, or as fast as answers come (--max)
  --duration S         seconds of sending (10)
Output:
  --json               print one JSON object instead of text
  --help               this text

An ACK must echo the sequence, the R and L fields and the account. Exit code: 0 for
such an ACK (load: some panel connected); 1 for NAK, DUH, a wrong answer, a time-out
or a failure; 2 for bad arguments.
)";

// After parsing, options in one of these lists are refused in the other mode, so "load --zone 3"
// and "--rate 5" without "load" both fail.
constexpr std::string_view kSendOnly[] = {"--zone", "--events"};
constexpr std::string_view kLoadOnly[] = {"--accounts", "--rate", "--max", "--duration"};

// Each character goes through unsigned char, because std::toupper on a negative char value is
// undefined; this lets --id accept any case, e.g. "sia-dcs" becomes "SIA-DCS".
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Accepts 1 to most hexadecimal digits and returns the text unchanged, keeping its case; the R and
// L fields use most = 6.
std::string Hex(std::string_view option, const std::string& value, size_t most) {
  if (value.empty() || value.size() > most || !dc09::IsHexText(value)) {
    throw UsageError(
        fmt::format("{} must be 1 to {} hexadecimal digits, not \"{}\"", option, most, value));
  }
  return value;
}

}  // namespace

PanelOptions ParsePanelArgs(const std::vector<std::string>& args) {
  PanelOptions o;
  // Defaults before any word is read: Send mode, and unitNr 0, so LoadRun numbers its units 0, 1,
  // 2 and PanelTraffic::SpecOf can use a unit's number directly as its PanelAccount index.
  o.run.port = 33667;
  o.run.mode = UnitMode::Send;
  o.run.frameID = 1;
  o.run.unitNr = 0;
  // Every option word in the order given, duplicates included; the checks after the loop rely on
  // it.
  std::vector<std::string> seen;
  ArgReader reader(args);
  while (!reader.Done()) {
    const std::string word = reader.Next();
    if (!ArgReader::IsOption(word)) {
      // "load" is accepted only once and only before any option; any other bare word, or a
      // repeated "load", is an error.
      if (word != "load" || !seen.empty() || o.run.mode == UnitMode::Load) {
        throw UsageError(fmt::format("unexpected argument \"{}\"", word));
      }
      o.run.mode = UnitMode::Load;
      continue;
    }
    seen.push_back(word);
    // --help returns at once and skips the checks after the loop, though options before it must
    // already have parsed.
    if (word == "--help") {
      o.run.mode = UnitMode::Help;
      return o;
    } else if (word == "--host") {
      o.run.host = reader.Value(word);
    } else if (word == "--port") {
      o.run.port = static_cast<uint16_t>(ParseInteger(reader.Value(word), 1, 65535, word));
    } else if (word == "--tcp" || word == "--udp") {
      reader.NoValue(word);
      // If both --tcp and --udp appear, the later one wins here, but the check after the loop then
      // refuses the pair.
      o.run.transport = word == "--tcp" ? UnitTransport::Tcp : UnitTransport::Udp;
    } else if (word == "--timeout") {
      o.run.timeoutSeconds = ParseNumber(reader.Value(word), 0.001, 3600, word);
    } else if (word == "--id") {
      const std::string id = Upper(reader.Value(word));
      if (id != "SIA-DCS" && id != "ADM-CID" && id != "NULL") {
        throw UsageError(fmt::format("--id is SIA-DCS, ADM-CID or NULL, not \"{}\"", id));
      }
      o.spec.id = id;
    } else if (word == "--account") {
      const std::string account = reader.Value(word);
      if (account.size() < 3 || account.size() > 16 || !dc09::IsHexText(account)) {
        throw UsageError(
            fmt::format("--account must be 3 to 16 hexadecimal characters, not \"{}\"", account));
      }
      o.spec.account = account;
    } else if (word == "--key") {
      const std::string key = reader.Value(word);
      // KeyOfText yields an empty key for text of neither accepted form, which is refused just
      // below.
      o.spec.key = dc09::KeyOfText(key);
      if (!o.spec.key) {
        throw UsageError(
            "--key must be 32, 48 or 64 hexadecimal digits or 16, 24 or 32 "
            "characters");
      }
    } else if (word == "--receiver") {
      o.spec.receiver = Hex(word, reader.Value(word), 6);
    } else if (word == "--line") {
      o.spec.line = Hex(word, reader.Value(word), 6);
    } else if (word == "--seq") {
      o.sequence = static_cast<uint16_t>(ParseInteger(reader.Value(word), 0, 9999, word));
    } else if (word == "--events") {
      o.events = reader.Value(word);
    } else if (word == "--zone") {
      o.zone = static_cast<int>(ParseInteger(reader.Value(word), 0, 9999, word));
    } else if (word == "--offset") {
      // The range is wide on purpose for testing; whether the receiver NAKs the time is left to
      // the receiver.
      o.spec.offsetSeconds = ParseInteger(reader.Value(word), -86'400'000, 86'400'000, word);
    } else if (word == "--no-time") {
      reader.NoValue(word);
      o.spec.timestamp = false;
    } else if (word == "--accounts") {
      o.run.units = static_cast<size_t>(ParseInteger(reader.Value(word), 1, 65536, word));
    } else if (word == "--rate") {
      o.run.rate = ParseNumber(reader.Value(word), 0.001, 10'000'000, word);
    } else if (word == "--max") {
      reader.NoValue(word);
      // An empty rate means LoadRun builds no pacer and each panel sends again as soon as its
      // answer comes.
      o.run.rate.reset();
    } else if (word == "--duration") {
      o.run.durationSeconds = ParseNumber(reader.Value(word), 0.001, 86'400, word);
    } else if (word == "--json") {
      reader.NoValue(word);
      o.run.json = true;
    } else {
      throw UsageError(fmt::format("unknown option {}", word));
    }
  }
  // Mode is known once "load" is read, but the per-mode check runs over the recorded words here,
  // after the loop.
  for (const std::string& option : seen) {
    if (o.run.mode == UnitMode::Load && Contains(kSendOnly, option)) {
      throw UsageError(fmt::format("{} does not belong to load mode", option));
    }
    if (o.run.mode == UnitMode::Send && Contains(kLoadOnly, option)) {
      throw UsageError(fmt::format("{} belongs to load mode only", option));
    }
  }
  if (Contains(seen, "--tcp") && Contains(seen, "--udp")) {
    throw UsageError("--tcp and --udp exclude each other");
  }
  if (Contains(seen, "--rate") && Contains(seen, "--max")) {
    throw UsageError("--rate and --max exclude each other");
  }
  // The key and --no-time can come in either order, so this pair is checked only after every word
  // is read.
  if (o.spec.key && !o.spec.timestamp) {
    throw UsageError("an encrypted message always carries its time: --no-time is for plain ones");
  }
  // LoadRun starts every unit's nextFrameID from frameID, so each load panel's first message
  // carries --seq; e.g. --seq 7 makes every panel begin at 7.
  o.run.frameID = o.sequence;
  if (o.run.mode == UnitMode::Load) {
    o.accountWidth = o.spec.account.size();
    // --account was checked to be 3 to 16 hexadecimal characters, so std::stoull reads it in base
    // 16 and the value fits in 64 bits.
    o.firstAccount = std::stoull(o.spec.account, nullptr, 16);
    // The accounts may grow wider than the first one, but they must stay within 16 characters;
    // e.g. "FFF" with 3 panels gives FFF, 1000 and 1001, which is accepted.
    const std::string last = PanelAccount(o, o.run.units - 1);
    if (last.size() > std::max<size_t>(o.accountWidth, 16)) {
      throw UsageError(
          fmt::format("{} accounts from {} go beyond 16 characters", o.run.units, o.spec.account));
    }
  }
  return o;
}

std::string_view PanelUsage() {
  return kUsage;
}

std::string PanelAccount(const PanelOptions& options, size_t index) {
  // Uppercase hexadecimal, zero-padded to the first account's width; e.g. first 0x00FF in width 4
  // with index 1 gives "0100", and 0x1234 with index 5 gives "1239".
  return fmt::format(FMT_COMPILE("{:0{}X}"), options.firstAccount + index, options.accountWidth);
}

}  // namespace talvero
