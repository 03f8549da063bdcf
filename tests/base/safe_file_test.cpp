/*
 * Tests the file helpers that open, replace and read files without following a symbolic link that
 * stands in the file's own place or in place of a folder below a given base. Each test works in a
 * fresh temporary folder with a home folder and, outside it, a target file holding "precious".
 * Links that point at the target show that nothing is ever written through them. Failures surface
 * in two ways. OpenForWriting, OpenBelow and OpenFolderBelow give a false FileDescriptor with
 * errno set. ReplaceFileWith and the reading helpers throw std::system_error, whose text ends with
 * FileErrorText of the code.
 */
#include "base/safe_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/text_file.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

namespace fs = std::filesystem;

// A file outside the folder that a link planted in the folder points at: it
// must stay as it is.
class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    WriteFile(target(), "precious");
  }

  fs::path home() const { return dir_.path() / "home"; }
  fs::path target() const { return dir_.path() / "target"; }

  // Runs in the home folder as working folder, as the hosts do.
  struct InFolder {
    // The working folder is process-wide, so this changes it for every thread until the destructor
    // puts the saved folder back.
    explicit InFolder(const fs::path& folder) : before(fs::current_path()) {
      fs::current_path(folder);
    }
    ~InFolder() { fs::current_path(before); }
    fs::path before;
  };

  TempDir dir_;
};

TEST_F(SafeFileTest, AFileIsCreatedAndWrittenWhereNoLinkStands) {
  FileDescriptor fd = OpenForWriting(home() / "a.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_TRUE(fd);
  ASSERT_EQ(::write(fd.Get(), "line", 4), 4);
  EXPECT_EQ(ReadFile(home() / "a.log"), "line");
  // The descriptor is no longer non-blocking, and goes with the process's programs.
  EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(SafeFileTest, ALinkInTheFilesPlaceIsRefusedAndItsTargetStays) {
  fs::create_symlink(target(), home() / "a.log");
  // Each open mode is tried: appending with create, read-write, truncating, and exclusive create.
  // An exclusive create fails with EEXIST on any existing name, a link included, which is why
  // either errno is accepted.
  for (const int flags :
       {O_WRONLY | O_CREAT | O_APPEND, O_RDWR, O_WRONLY | O_TRUNC, O_WRONLY | O_CREAT | O_EXCL}) {
    SCOPED_TRACE(flags);
    errno = 0;
    const FileDescriptor fd = OpenForWriting(home() / "a.log", flags);
    EXPECT_FALSE(fd);
    EXPECT_TRUE(errno == ELOOP || errno == EEXIST) << errno;
  }
  EXPECT_EQ(ReadFile(target()), "precious");
  EXPECT_EQ(FileErrorText(ELOOP), "A symbolic link stands in its place, which is not followed");
}

TEST_F(SafeFileTest, ALinkInPlaceOfAFolderBelowTheBaseIsRefused) {
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, home() / "Log");
  errno = 0;
  // Here the link stands for a folder below the base, not for the base itself. Opening is refused
  // with ELOOP, and nothing lands in elsewhere, even though createFolders is set.
  EXPECT_FALSE(OpenBelow(home(), "Log/2024-03-07.log", O_WRONLY | O_CREAT | O_APPEND, 0644, true));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(OpenFolderBelow(home(), "Log", true));
  EXPECT_FALSE(OpenFolderBelow(home(), "Log/All msg", true));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(SafeFileTest, TheBaseItselfIsFollowedAndMissingFoldersBelowItAreMade) {
  const fs::path linkedHome = dir_.path() / "linked";
  // Only the base may be reached through a link. The two missing folders below it are made because
  // the last argument asks for that.
  fs::create_symlink(home(), linkedHome);
  FileDescriptor fd =
      OpenBelow(linkedHome, "Log_Service/All msg/x.log", O_WRONLY | O_CREAT | O_APPEND, 0644, true);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(fs::is_regular_file(home() / "Log_Service" / "All msg" / "x.log"));
  // Without createFolders a missing folder is missing.
  errno = 0;
  EXPECT_FALSE(OpenBelow(home(), "Log/x.log", O_WRONLY | O_CREAT, 0644, false));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SafeFileTest, ARelativePathIsCheckedFromTheWorkingFolderDown) {
  // A relative path has no separate base, so every part of it is checked from the working folder
  // down. The Resources link inside home is refused like any other link in place of a folder.
  InFolder inHome(home());
  fs::create_symlink(dir_.path(), home() / "Resources");
  errno = 0;
  EXPECT_FALSE(OpenForWriting("Resources/target", O_WRONLY | O_TRUNC));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_THROW(ReplaceFileWith("Resources/target", "overwritten"), std::system_error);
  EXPECT_EQ(ReadFile(target()), "precious");
}

TEST_F(SafeFileTest, AFifoOrAFolderInTheFilesPlaceIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo((home() / "fifo").c_str(), 0644), 0);
  errno = 0;
  // No reader: it would block for ever without O_NONBLOCK.
  EXPECT_FALSE(OpenForWriting(home() / "fifo", O_WRONLY | O_CREAT | O_APPEND));
  // Opening a FIFO for writing with O_NONBLOCK and no reader fails with ENXIO.
  EXPECT_EQ(errno, ENXIO);
  // With a reader present, the FIFO could be opened. ENXIO is still expected, so anything that is
  // not a regular file is reported under that code, whose text is checked below.
  const int reader = ::open((home() / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  errno = 0;
  EXPECT_FALSE(OpenForWriting(home() / "fifo", O_WRONLY));
  EXPECT_EQ(errno, ENXIO);
  ::close(reader);
  EXPECT_EQ(FileErrorText(ENXIO), "Not a regular file");
  fs::create_directory(home() / "folder");
  EXPECT_FALSE(OpenForWriting(home() / "folder", O_WRONLY));
}

TEST_F(SafeFileTest, ReplacingAFileNeverWritesThroughALink) {
  const fs::path file = home() / "Talvero.ini";
  fs::path fresh = file;
  fresh += ".tmp";

  // A link in place of the temporary file is removed as a link: the file is written.
  fs::create_symlink(target(), fresh);
  ReplaceFileWith(file, "settings");
  EXPECT_EQ(ReadFile(file), "settings");
  // After a successful replace, not even a link is left under the temporary name.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
  EXPECT_EQ(ReadFile(target()), "precious");

  // A link in place of the file is refused: the link and its target stay.
  fs::remove(file);
  fs::create_symlink(target(), file);
  try {
    ReplaceFileWith(file, "settings");
    ADD_FAILURE() << "written through a link";
  } catch (const std::system_error& e) {
    // The error carries ELOOP, and its text is "cannot write ", then the path, then
    // FileErrorText(ELOOP).
    EXPECT_EQ(e.code().value(), ELOOP);
    EXPECT_EQ(std::string(e.what()), "cannot write " + file.string() +
                                         ": A symbolic link stands in its place, which is not "
                                         "followed");
  }
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(target()), "precious");
  // The refused attempt also leaves no temporary file behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(fresh)));
}

TEST_F(SafeFileTest, ALeftOverTemporaryFileIsReplacedAndAFolderThereFailsTheWrite) {
  const fs::path file = home() / "bin.ini";
  // A stale .tmp file is overwritten rather than treated as an obstacle. A folder under that name
  // cannot be overwritten, so the second replace throws and the existing file keeps "new".
  WriteFile(home() / "bin.ini.tmp", "left over by a crash");
  ReplaceFileWith(file, "new");
  EXPECT_EQ(ReadFile(file), "new");
  fs::create_directory(home() / "bin.ini.tmp");
  EXPECT_THROW(ReplaceFileWith(file, "newer"), std::system_error);
  EXPECT_EQ(ReadFile(file), "new");
}

TEST_F(SafeFileTest, AFileIsReadAsARegularFileOnly) {
  WriteFile(home() / "corvane.chm", "help");
  EXPECT_EQ(ReadRegularFile(home() / "corvane.chm"), "help");
  fs::create_symlink(target(), home() / "corvane_ru.chm");
  EXPECT_THROW(ReadRegularFile(home() / "corvane_ru.chm"), std::system_error);
  ASSERT_EQ(::mkfifo((home() / "fifo").c_str(), 0644), 0);
  EXPECT_THROW(ReadRegularFile(home() / "fifo"), std::system_error);
  EXPECT_THROW(ReadRegularFile(home() / "missing"), std::system_error);
}

TEST_F(SafeFileTest, AFileWithAnotherNameIsReadButNeverWritten) {
  const fs::path file = home() / "Talvero_station.jnl";
  // A hard link gives the target a second name. Writing is refused with EMLINK because it would
  // change what the other name holds too. Reading is allowed.
  ASSERT_EQ(::link(target().c_str(), file.c_str()), 0);
  errno = 0;
  EXPECT_FALSE(OpenForWriting(file, O_WRONLY | O_APPEND));
  EXPECT_EQ(errno, EMLINK);
  EXPECT_FALSE(OpenForWriting(file, O_RDWR | O_CREAT));
  EXPECT_EQ(ReadFile(target()), "precious");
  EXPECT_EQ(ReadRegularFile(file), "precious");
  // Replacing gives the name a file of its own; the other name keeps the old one.
  ReplaceFileWith(file, "journal");
  EXPECT_EQ(ReadFile(file), "journal");
  EXPECT_EQ(ReadFile(target()), "precious");
}

TEST_F(SafeFileTest, CreatedFilesHaveTheirModeWhateverTheUmaskAndTheGroupsInASharedFolder) {
  // The umask 022 would clear group write, yet the shared folder's files are expected at 0660, so
  // the created mode does not depend on the umask. In the setgid 02770 folder both modes give
  // group read-write. In home, kSecretFileMode gives 0600 and kRecordFileMode gives 0640.
  const mode_t umaskBefore = ::umask(022);
  const fs::path shared = home() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 02770), 0);
  struct Case {
    fs::path folder;
    mode_t mode;
    mode_t expected;
  };
  const Case cases[] = {
      {home(), kSecretFileMode, 0600},
      {home(), kRecordFileMode, 0640},
      {shared, kSecretFileMode, 0660},
      {shared, kRecordFileMode, 0660},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string() + " " + std::to_string(c.mode));
    // n gives each case its own pair of names, so every file is newly created with that case's
    // mode.
    const fs::path appended = c.folder / ("a" + std::to_string(n));
    const fs::path replaced = c.folder / ("r" + std::to_string(n++));
    ASSERT_TRUE(OpenForWriting(appended, O_WRONLY | O_CREAT | O_APPEND, c.mode));
    ReplaceFileWith(replaced, "x", c.mode);
    EXPECT_EQ(fs::status(appended).permissions(), fs::perms(c.expected));
    EXPECT_EQ(fs::status(replaced).permissions(), fs::perms(c.expected));
  }
  // A folder made below a shared one is shared too, and never listed by others.
  ASSERT_TRUE(OpenBelow(home(), "Log/a.log", O_WRONLY | O_CREAT, kRecordFileMode, true));
  ASSERT_TRUE(OpenBelow(shared, "Log/a.log", O_WRONLY | O_CREAT, kRecordFileMode, true));
  // A folder made under home gets 0750, with no bits for others. Under the shared folder it gets
  // 02770, keeping the setgid bit and group write.
  EXPECT_EQ(fs::status(home() / "Log").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(shared / "Log").permissions(), fs::perms(02770));
  ::umask(umaskBefore);
}

TEST_F(SafeFileTest, AWholeFileIsReadOnlyFromARegularFileAndAFifoNeverHoldsTheReader) {
  WriteFile(home() / "Talvero.ini", "settings");
  EXPECT_EQ(ReadWholeFile(home() / "Talvero.ini"), "settings");
  ASSERT_EQ(::mkfifo((home() / "bin.ini").c_str(), 0644), 0);
  try {
    // The FIFO has no writer, so a plain blocking open for reading would wait for ever. The
    // expected message shows it is refused at once as "Not a regular file".
    ReadWholeFile(home() / "bin.ini");
    ADD_FAILURE() << "a FIFO was read";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot open " + (home() / "bin.ini").string() + ": Not a regular file");
  }
  fs::create_symlink(target(), home() / "ctdata.dat");
  // A link in the file's place is refused for reading too, though it points at a regular file.
  EXPECT_THROW(ReadWholeFile(home() / "ctdata.dat"), std::system_error);
}

}  // namespace
}  // namespace talvero
