#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "station/line_journal.hpp"

namespace talvero::testing {

// The journal calls as the station link makes them ("+line", "+disk line",
// "read n", "-", "keep again"); refuses lines while `refuse` holds. Lines added on disk
// only are held in onDisk until read back. As a feeding journal (feeds) it
// holds every line there, and the test hands them to the queue (LinesFed). The calls are built by
// appending: g++ 12 at -O3 takes "literal" + std::string for an overlapping copy
// (-Werror=restrict, GCC bug 105329).
struct RecordingLineJournal final : LineJournal {
  LineKept Added(std::string_view line) override {
    calls.push_back(std::string("+").append(line));
    return LineKept{!refuse, nullptr};
  }
  LineKept AddedOnDiskOnly(std::string_view line) override {
    calls.push_back(std::string("+disk ").append(line));
    onDisk.emplace_back(line);
    return LineKept{!refuse, nullptr};
  }
  std::vector<StationLine> ReadBack(size_t count) override {
    calls.push_back("read " + std::to_string(count));
    std::vector<StationLine> lines(onDisk.begin(), onDisk.begin() + static_cast<long>(count));
    onDisk.erase(onDisk.begin(), onDisk.begin() + static_cast<long>(count));
    return lines;
  }
  size_t LinesOnDiskOnly() const override { return onDisk.size(); }
  void Removed() override { calls.push_back("-"); }
  LineKept KeepAgain() override {
    calls.push_back("keep again");
    return LineKept{!refuse, nullptr};
  }

  bool Feeds() const override { return feeds; }
  bool Refusing() const override { return refusing; }

  // The lines removed so far.
  long Removals() const { return std::count(calls.begin(), calls.end(), "-"); }

  std::vector<StationLine> onDisk;
  std::vector<std::string> calls;
  bool refuse = false;
  // A journal shared by a pair: the lines come back through ReadBack only.
  bool feeds = false;
  // A store out of reach: alarms are refused before they are added.
  bool refusing = false;
};

}  // namespace talvero::testing
