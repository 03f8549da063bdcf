#pragma once

// The real talvero --service on a temporary home with its lines going to real
// talvero-station --listen processes over TCP: the fixture of the end-to-end
// tests of the station outputs and the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/receiver_input.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero::e2e {

class TcpStationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Home());
    std::filesystem::create_directories(home_.path() / "dev");
    testing::WriteFile(Home() / "Talvero.ini", SettingsFile(port_));
  }

  std::filesystem::path Home() const { return home_.path() / "home"; }

  std::unique_ptr<Receiver> StartStation(uint16_t port, const std::string& output,
                                         const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), options.begin(), options.end());
    auto station = std::make_unique<Receiver>(TALVERO_STATION_EXE, args, home_.path() / output);
    EXPECT_TRUE(WaitUntil([&] { return Seen(output).find("Listening on") != std::string::npos; }));
    return station;
  }

  // What a station printed: every line it received, before it answered it.
  std::string Seen(const std::string& output) const {
    const auto path = home_.path() / output;
    return std::filesystem::exists(path) ? testing::ReadFile(path) : std::string();
  }

  std::string ImpMsgLog() const {
    const auto path = Home() / "Log_Service" / "Imp_msg.log";
    return std::filesystem::exists(path) ? testing::ReadFile(path) : std::string();
  }

  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  // The address of a station output on port, as --station takes it.
  static std::string Station(uint16_t port) { return "tcp:127.0.0.1:" + std::to_string(port); }

  testing::TempDir home_;
  uint16_t port_ = FreePort();
};

}  // namespace talvero::e2e
