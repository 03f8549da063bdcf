#pragma once

#include "panel_sim/panel_options.hpp"
#include "platform/system_clock.hpp"
#include "unit_sim/load_traffic.hpp"

namespace talvero {

// Standard panels' messages for a load run: the panel at index i speaks for
// the i-th account, numbers its messages from --seq (its nextFrameID) and
// counts its zone up with them, so every event makes a line of its own.
class PanelTraffic final : public LoadTraffic {
 public:
  explicit PanelTraffic(const PanelOptions& options) : options_(options) {}

  std::string Next(SimUnit& unit) override;
  Verdict Check(SimUnit& unit, std::string_view answer) override;
  std::optional<std::string> Cut(std::string& stream) override;
  std::string Name() const override { return options_.spec.id; }
  bool Encrypted() const override { return options_.spec.key.has_value(); }

 private:
  PanelSpec SpecOf(const SimUnit& unit) const;

  const PanelOptions& options_;
  UtcClock clock_;
};

// Cuts the next message (LF ... CR) from the front of a stream; bytes before
// an LF are dropped.
std::optional<std::string> CutPanelMessage(std::string& stream);

}  // namespace talvero
