/*
 * Builds and checks the units' own frames for a load run. Next seals each frame with the unit's
 * number, its nextFrameID and the optional key. Check decodes an answer with the same key and
 * matches it against the frame the unit awaits. TCP answers are cut with TakeFrame.
 */
#include "unit_sim/unit_traffic.hpp"

#include "common/system_frame.hpp"
#include "protocol/frame_types.hpp"
#include "unit_sim/sim_units.hpp"
#include "unit_sim/unit_frames.hpp"

namespace talvero {

std::string UnitTraffic::Next(SimUnit& unit) {
  const FrameSeal seal{unit.unitNr, unit.nextFrameID, options_.keyText};
  TDateTime now{};
  if (options_.kind == UnitFrameKind::AlarmEvent) {
    now = clock_.Now();
    // Without a given account, each AlarmEvent carries its sender's unitText, written into the
    // shared copy fields_.
    if (!options_.accountGiven) {
      fields_.account = unit.unitText;
    }
  }
  return BuildUnitFrame(options_.kind, fields_, seal, now, log_);
}

LoadTraffic::Verdict UnitTraffic::Check(SimUnit& unit, std::string_view bytes) {
  const SystemFrame answer = DecodeSystemFrame(bytes, options_.keyText, log_);
  if (!unit.awaiting || !AnswersFrame(answer, unit.unitNr, unit.AwaitedFrameID())) {
    return Verdict::Stray;
  }
  if (answer.IsNack()) {
    return Verdict::Nack;
  }
  return answer.type == static_cast<uint8_t>(DeviceFrameType::Ack) ? Verdict::Ack
                                                                   : Verdict::Unexpected;
}

std::optional<std::string> UnitTraffic::Cut(std::string& stream) {
  return TakeFrame(stream);
}

std::string UnitTraffic::Name() const {
  return std::string(KindName(options_.kind));
}

}  // namespace talvero
