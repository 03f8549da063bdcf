#include "hosts/monitor/status_strip.hpp"

#include <fmt/format.h>

#include "log/time_text.hpp"

namespace talvero {

nlohmann::json StatusStrip::Update(const ReceiverHealth& health, TDateTime now) {
  nlohmann::json parts = nlohmann::json::array();
  std::string alert;
  const auto part = [&](const std::string& key, const std::string& text, bool fault) {
    nlohmann::json shown{{"key", key}, {"text", text}, {"fault", fault}};
    if (fault) {
      shown["since"] = since_.try_emplace(key, TimeStampText(now)).first->second;
      if (alert.empty()) {
        alert = text;
      }
    } else {
      since_.erase(key);
    }
    parts.push_back(std::move(shown));
  };
  part("receiving",
       health.notReceiving.empty() ? fmt::format("Receiving alarms on port {}", health.port)
                                   : "NOT RECEIVING ALARMS: " + health.notReceiving,
       !health.notReceiving.empty());
  part("output", "Station output " + OutputText(health),
       !health.outputOpen || health.outputSilent || health.onBackup);
  part("lines", "Lines for the monitoring software: " + LinesWaitingText(health), false);
  if (health.pair) {
    part("pair", PairText(*health.pair), PairFault(*health.pair));
  }
  if (!health.nacking.empty()) {
    part("nack", "NEW ALARMS ANSWERED WITH NACK: " + health.nacking, true);
  } else {
    since_.erase("nack");
  }
  return {{"type", "status"}, {"parts", std::move(parts)}, {"alert", alert}};
}

}  // namespace talvero
