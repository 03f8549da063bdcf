#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "station/refused_line.hpp"

namespace talvero {

// In the home folder, beside the station journal.
inline constexpr std::string_view kRefusedLineFileName = "Talvero_refused.log";

// The set-aside lines, one text line each (ended by CR LF), appended and
// synced before the line may leave the journal. Opened for each line, never
// through a link: lines are set aside seldom.
class RefusedLineFile final : public RefusedLineStore {
 public:
  explicit RefusedLineFile(std::filesystem::path path) : path_(std::move(path)) {}

  void Keep(const RefusedLine& refused) override;
  std::string Name() const override { return path_.filename().string(); }

 private:
  const std::filesystem::path path_;
};

}  // namespace talvero
