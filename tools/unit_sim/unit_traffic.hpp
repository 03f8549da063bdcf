#pragma once

#include "platform/system_clock.hpp"
#include "unit_sim/capturing_logger.hpp"
#include "unit_sim/load_traffic.hpp"
#include "unit_sim/unit_options.hpp"

namespace talvero {

// The units' own frames: Ping or AlarmEvent, each unit with its number and
// FrameIDs, its account its unit number unless one is given.
class UnitTraffic final : public LoadTraffic {
 public:
  explicit UnitTraffic(const UnitOptions& options) : options_(options), fields_(options.fields) {}

  std::string Next(SimUnit& unit) override;
  Verdict Check(SimUnit& unit, std::string_view answer) override;
  std::optional<std::string> Cut(std::string& stream) override;
  std::string Name() const override;
  bool Encrypted() const override { return options_.keyText.has_value(); }

 private:
  const UnitOptions& options_;
  UnitFrameFields fields_;
  SystemClock clock_;
  CapturingLogger log_;
};

}  // namespace talvero
