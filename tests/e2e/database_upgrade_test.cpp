// The real service host upgrading a 10,000-unit database, killed at many
// points of the upgrade: each time the file on disk is the old one or the
// whole new one, never a mixture with records under wrong unit numbers.
#include <csignal>
#include <string>
#include <thread>

#include "e2e/service_fixture.hpp"

namespace talvero::e2e {
namespace {

constexpr size_t kRecordSize = 40;
constexpr size_t kVersion1Units = 10'000;
constexpr size_t kVersion2Units = 65'536;

// Every record in use, and each one tells which it is (its IMEI field).
std::string Version1File() {
  std::string file(kVersion1Units * kRecordSize, '\0');
  for (size_t index = 0; index < kVersion1Units; ++index) {
    char* record = file.data() + index * kRecordSize;
    record[0] = 1;
    for (size_t byte = 0; byte < 8; ++byte) {
      record[5 + byte] = static_cast<char>((350'000'000'000'000 + index) >> (8 * byte));
    }
  }
  return file;
}

// The same records where an upgrade puts them: the unit whose hexadecimal
// digits are the old index's decimal digits.
std::string Version2File(const std::string& version1) {
  std::string file(kVersion2Units * kRecordSize, '\0');
  for (size_t index = 0; index < kVersion1Units; ++index) {
    const size_t unit = std::stoul(std::to_string(index), nullptr, 16);
    file.replace(unit * kRecordSize, kRecordSize, version1, index * kRecordSize, kRecordSize);
  }
  return file;
}

TEST_F(ServiceHost, AnUpgradeKilledAtAnyPointLeavesTheOldDatabaseOrTheWholeNewOne) {
  UseSettings(0);
  const std::string oldFile = Version1File();
  const std::string newFile = Version2File(oldFile);
  const auto db = Home() / "Talvero.db";

  // How long a start takes to the end of the upgrade on this machine now.
  WriteFile(db, oldFile);
  const auto started = std::chrono::steady_clock::now();
  auto receiver = Start();
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::file_size(db) == newFile.size(); },
                        std::chrono::milliseconds(30000)));
  const auto upgraded = std::chrono::steady_clock::now() - started;
  receiver->Signal(SIGKILL);
  ASSERT_TRUE(receiver->WaitExit());
  ASSERT_TRUE(ReadFile(db) == newFile);

  // Kills close together around that moment, where the upgrade runs (one at
  // the start as well).
  // The sanitized build runs every start several times slower: fewer kill
  // points there keep the test within its time on a busy machine.
#ifdef TALVERO_SANITIZED
  constexpr int kSteps = 6;
#else
  constexpr int kSteps = 18;
#endif
  for (int step = 0; step < kSteps; ++step) {
    const auto delay = step == 0 ? upgraded * 0 : upgraded * (27 + step * 17 / (kSteps - 1)) / 40;
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
    WriteFile(db, oldFile);
    receiver = Start();
    std::this_thread::sleep_for(delay);
    receiver->Signal(SIGKILL);
    ASSERT_TRUE(receiver->WaitExit());
    const std::string found = ReadFile(db);
    ASSERT_TRUE(found == oldFile || found == newFile)
        << "a database of " << found.size() << " bytes, neither the old one nor the new one";
  }

  // The next start after a kill upgrades whatever it finds. The log holds the
  // earlier starts' lines too: this start listens once its own line is there.
  const auto listenLines = [&] {
    const std::string log = AllMsgLog();
    size_t lines = 0;
    for (size_t at = log.find("Server Listen UDP Port"); at != std::string::npos;
         at = log.find("Server Listen UDP Port", at + 1)) {
      ++lines;
    }
    return lines;
  };
  const size_t listenedBefore = listenLines();
  receiver = Start();
  ASSERT_TRUE(
      WaitUntil([&] { return listenLines() > listenedBefore; }, std::chrono::milliseconds(30000)));
  EXPECT_TRUE(ReadFile(db) == newFile);
  EXPECT_NE(ImpMsgLog().find("Updating to Database v2 (max 65535 units)..."), std::string::npos);
  receiver->Signal(SIGTERM);
  EXPECT_EQ(receiver->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
