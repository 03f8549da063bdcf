/*
 * Adapts standard-panel messages to the load runner. Each message uses the options' spec with the
 * unit's own account. It is built from the unit's current nextFrameID and the UTC clock. Each
 * answer is checked against that spec and the awaited sequence, and its kind is mapped to the
 * runner's verdicts. CutPanelMessage splits a TCP byte stream into LF…CR messages.
 */
#include "panel_sim/panel_traffic.hpp"

#include "unit_sim/sim_units.hpp"

namespace talvero {

PanelSpec PanelTraffic::SpecOf(const SimUnit& unit) const {
  PanelSpec spec = options_.spec;
  spec.account = PanelAccount(options_, unit.unitNr);
  return spec;
}

std::string PanelTraffic::Next(SimUnit& unit) {
  const uint16_t sequence = unit.nextFrameID;
  // This is called before SendFrom increments nextFrameID, so the message carries the current
  // number; the events get that number reduced modulo 10000.
  return PanelMessage(SpecOf(unit), sequence, PanelEvents(options_.spec.id, sequence % 10000),
                      clock_.Now());
}

LoadTraffic::Verdict PanelTraffic::Check(SimUnit& unit, std::string_view answer) {
  switch (CheckPanelAnswer(answer, SpecOf(unit), unit.AwaitedFrameID()).kind) {
    case PanelAnswerKind::Ack:
      return Verdict::Ack;
    case PanelAnswerKind::Nak:
      return Verdict::Nack;
    case PanelAnswerKind::Duh:
      return Verdict::Refused;
    // An answer that CheckPanelAnswer rejects becomes Stray, which LoadRun::OnFrame counts as a
    // bad answer.
    case PanelAnswerKind::Bad:
      break;
  }
  return Verdict::Stray;
}

std::optional<std::string> PanelTraffic::Cut(std::string& stream) {
  return CutPanelMessage(stream);
}

// Example: stream "xx\nABC\r\nD" returns "\nABC\r" and leaves "\nD". With no LF everything is
// dropped; with an LF but no CR, the bytes from the LF on stay for the next read.
std::optional<std::string> CutPanelMessage(std::string& stream) {
  const size_t start = stream.find('\n');
  if (start == std::string::npos) {
    stream.clear();
    return std::nullopt;
  }
  const size_t end = stream.find('\r', start);
  if (end == std::string::npos) {
    stream.erase(0, start);
    return std::nullopt;
  }
  std::string message = stream.substr(start, end + 1 - start);
  stream.erase(0, end + 1);
  return message;
}

}  // namespace talvero
