// Writes a station journal of COUNT waiting alarm lines, distinct and in
// order, with the records the receiver writes: the home of a receiver whose
// monitoring software has been silent for a long outage.
//
//   talvero-journal-fill PATH COUNT
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "station/journal_records.hpp"
#include "station/station_line.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: talvero-journal-fill PATH COUNT\n");
    return 2;
  }
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  std::string block;
  for (unsigned long n = 0; n < count; ++n) {
    char account[8];
    char zone[8];
    std::snprintf(account, sizeof account, "%04lX", n % 0x10000);
    std::snprintf(zone, sizeof zone, "%03lu", n % 1000);
    block += talvero::LineRecord(n + 1, talvero::AlarmEventLine(7, 7, account, "E130", "01", zone));
    if (block.size() > (1u << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
  out.close();
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
