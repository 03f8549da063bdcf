/*
 * Tests the file of lines set aside after refusals. Keep appends one CRLF-ended text line per
 * RefusedLine, giving the set-aside time, the quoted line, the queue time or "unknown", and the
 * NAK count with the first and last NAK times. A last line left unfinished in the file is ended
 * before the new one is written. A path through a symbolic link or into a missing folder makes
 * Keep throw.
 */
#include "station/refused_line_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_time.hpp"

namespace talvero {
namespace {

using testing::At;
using testing::ReadFile;
using testing::WriteFile;

// setAsideAt equals lastNakAt here, so the expected text repeats 15:40:02.
RefusedLine Refused(const StationLine& line) {
  return RefusedLine{.line = line,
                     .setAsideAt = At(2026, 12, 13, 15, 40, 2),
                     .queuedAt = At(2026, 12, 13, 15, 38, 58),
                     .firstNakAt = At(2026, 12, 13, 15, 39, 0),
                     .lastNakAt = At(2026, 12, 13, 15, 40, 2),
                     .naks = 15};
}

TEST(RefusedLineFile, EachLineIsAppendedAsOneTextLine) {
  testing::TempDir dir;
  RefusedLineFile file(dir.path() / "Talvero_refused.log");
  file.Keep(Refused("5077 181234E13001005"));
  RefusedLine unknownQueue = Refused("5077 181234E13001006");
  // A default TDateTime is written as "queued unknown" instead of a date.
  unknownQueue.queuedAt = TDateTime{};
  file.Keep(unknownQueue);
  EXPECT_EQ(ReadFile(dir.path() / "Talvero_refused.log"),
            "2026-12-13 15:40:02 set aside \"5077 181234E13001005\" queued 2026-12-13 15:38:58, "
            "NAKs 15 from 2026-12-13 15:39:00 to 2026-12-13 15:40:02\r\n"
            "2026-12-13 15:40:02 set aside \"5077 181234E13001006\" queued unknown, "
            "NAKs 15 from 2026-12-13 15:39:00 to 2026-12-13 15:40:02\r\n");
  // Name gives the file name alone, without its folder.
  EXPECT_EQ(file.Name(), "Talvero_refused.log");
}

TEST(RefusedLineFile, ALineTornByAKilledWriterIsEndedBeforeTheNextOne) {
  const std::string line =
      "2026-12-13 15:40:02 set aside \"5077 181234E13001005\" queued 2026-12-13 15:38:58, "
      "NAKs 15 from 2026-12-13 15:39:00 to 2026-12-13 15:40:02\r\n";
  // A held tail with no line end gets "\r\n", a tail ending in "\r" gets only "\n", and a whole
  // line gets nothing.
  const struct {
    std::string held;
    std::string kept;
  } cases[] = {
      {"2026-12-13 15:39:00 set aside \"5077", "2026-12-13 15:39:00 set aside \"5077\r\n"},
      {"whole\r", "whole\r\n"},
      {"whole\r\n", "whole\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    testing::TempDir dir;
    WriteFile(dir.path() / "Talvero_refused.log", c.held);
    RefusedLineFile file(dir.path() / "Talvero_refused.log");
    file.Keep(Refused("5077 181234E13001005"));
    EXPECT_EQ(ReadFile(dir.path() / "Talvero_refused.log"), c.kept + line);
  }
}

TEST(RefusedLineFile, AFileThatCannotBeWrittenThrows) {
  testing::TempDir dir;
  // "elsewhere" is the link's target; its content "x" is checked at the end to show nothing went
  // through the link.
  WriteFile(dir.path() / "elsewhere", "x");
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / "linked.log");
  const std::filesystem::path cases[] = {
      dir.path() / "linked.log",         // never written through a link
      dir.path() / "missing" / "x.log",  // no such folder
  };
  for (const auto& path : cases) {
    RefusedLineFile file(path);
    // The constructor does not throw; the failure shows only when Keep writes.
    EXPECT_THROW(file.Keep(Refused("5077 181234E13001005")), std::exception) << path;
  }
  EXPECT_EQ(ReadFile(dir.path() / "elsewhere"), "x");
}

}  // namespace
}  // namespace talvero
