/*
 * Keeps the unit records in a fixed-size database file, or in a UnitRecordStore handed in instead,
 * mirrored by an in-memory image. ConnDB creates a zero-filled version-2 file when none is there,
 * and ReadExistDB opens and locks the file and picks the record count from its size.
 * ReadDB_and_FillU_onStartUp then loads the records into tables_.UnitTable, renumbering a
 * version-1 file's units and replacing that file whole. After the load each change goes through
 * WriteAt, which updates the image, notes the changed bytes of each record and, unless writes are
 * held, has WriteHeld pass them to the file or the store. UnitFileImage reads a file into a
 * version-2 image without opening it as the database.
 */
#include "engine/unit_database.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/guard.hpp"
#include "base/safe_file.hpp"
#include "engine/filter_text.hpp"
#include "engine/unit_record.hpp"
#include "protocol/unit_id.hpp"

namespace talvero {
namespace {

// The texts of the two hosts where they differ.
struct DbTexts {
  std::string_view noDb;
  std::string_view createFailed;
  std::string_view connectFailed;
  std::string_view badSize;
};

// TextsOf picks the desktop set for HostKind::Desktop and this one for any other host.
constexpr DbTexts kDesktopTexts{
    "No DB found. Creating new database ..",
    "ERROR creating new DB. Application will not run.",
    "ERROR connecting to DB. Application will not run.",
    "ERROR!! Database size is invalid. Please repair or delete database (Talvero.db) and "
    "launch the application again",
};
constexpr DbTexts kServiceTexts{
    "No DB find. Creating new database ..",
    "ERROR creating new DB. Service will not run.",
    "ERROR connecting to DB. Service will not run.",
    "ERROR!! Database size is invalid. Please repair or delete database (Talvero.db) and "
    "launch the service again.",
};

// Logged once, when ReadExistDB accepts a file of the version-1 size.
constexpr std::string_view kUpgradeText =
    "Loading Database (max 10000 units). Updating to Database v2 (max 65535 units)...";

const DbTexts& TextsOf(HostKind host) {
  return host == HostKind::Desktop ? kDesktopTexts : kServiceTexts;
}

// Closes a descriptor unless it was handed on.
class FileCloser {
 public:
  // Owns the descriptor from here on; -1 means there is nothing to close.
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Hands the descriptor on and leaves -1, so the destructor closes nothing.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string ErrnoText(int error) {
  return FileErrorText(error);
}

bool FileMissing(const std::string& path) {
  // Any lstat failure other than ENOENT, a refused permission for one, counts as present, so
  // ConnDB then tries to open the file instead of creating one.
  struct stat info {};
  // A link in the file's place is there: opening it is refused below.
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

void WriteAll(int fd, uint64_t offset, const void* data, size_t size, const std::string& path) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // pwrite writes at an absolute offset, so the file position is never used; short writes
    // continue from where they stopped.
    const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Zero bytes written is an error too, so the loop can't run forever.
    if (written <= 0) {
      throw std::runtime_error(fmt::format("Write error on \"{}\": {}", path,
                                           written < 0 ? ErrnoText(errno) : "nothing written"));
    }
    bytes += written;
    size -= static_cast<size_t>(written);
    offset += static_cast<uint64_t>(written);
  }
}

void ReadAll(int fd, std::vector<uint8_t>& buffer, const std::string& path) {
  size_t done = 0;
  while (done < buffer.size()) {
    // Reads from offset 0 until the buffer is full; bytes past its size are never read.
    const ssize_t got =
        ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      throw std::runtime_error(fmt::format("Read error on \"{}\": {}", path,
                                           got < 0 ? ErrnoText(errno) : "the file is too short"));
    }
    done += static_cast<size_t>(got);
  }
}

// The version-2 unit of a version-1 record: the decimal digits of the index
// read as hexadecimal (10 -> 0x0010, 9999 -> 0x9999).
uint16_t Version2Unit(size_t index) {
  // Each decimal digit of the index becomes one nibble, lowest first: 1234 puts 4, 3, 2, 1 at
  // shifts 0, 4, 8, 12, giving 0x1234.
  unsigned unit = 0;
  for (unsigned shift = 0; index > 0; shift += 4, index /= 10) {
    unit |= static_cast<unsigned>(index % 10) << shift;
  }
  return static_cast<uint16_t>(unit);
}

uint64_t RecordOffset(uint16_t unit) {
  // No bounds check: the caller gives a unit that lies inside the image or file.
  return static_cast<uint64_t>(unit) * kUnitRecordSize;
}

}  // namespace

UnitDatabase::UnitDatabase(UnitTables& tables, Logger& log, Options options)
    : tables_(tables), log_(log), options_(std::move(options)) {}

UnitDatabase::~UnitDatabase() {
  CloseFile();
}

// The image, pending ranges and change list go with the file, so nothing of an earlier database
// carries over to the next.
void UnitDatabase::CloseFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  recordsToLoad_ = 0;
  image_.clear();
  pending_.clear();
  changed_.clear();
}

// connected stays false when any step fails or throws inside Guarded.
bool UnitDatabase::ConnDB() {
  bool connected = false;
  Guarded(log_, "ConnDB", [&] {
    const DbTexts& texts = TextsOf(options_.host);
    // Only a missing file is created; a present file of a wrong size is reported by ReadExistDB,
    // never replaced.
    if (FileMissing(options_.path)) {
      log_.LogAllMsg(texts.noDb);
      if (!CreateNewDB()) {
        log_.LogErrorText(texts.createFailed);
        return;
      }
      log_.LogAllMsg("New database created");
    }
    log_.LogAllMsg("Connecting to existing database .. ");
    if (!ReadExistDB()) {
      log_.LogErrorText(texts.connectFailed);
      return;
    }
    log_.LogAllMsg("Connected to database");
    connected = true;
  });
  return connected;
}

bool UnitDatabase::CreateNewDB() {
  return Guarded(log_, "CreateNewDB", [&] {
    // Only ever called for a missing file: never truncate one that appeared
    // meanwhile, it may be another engine's live database.
    const int fd = OpenForWriting(options_.path, O_WRONLY | O_CREAT | O_EXCL).Release();
    if (fd < 0) {
      throw std::runtime_error(
          fmt::format("Cannot create file \"{}\". {}", options_.path, ErrnoText(errno)));
    }
    FileCloser closer(fd);
    try {
      // Every record of a new file starts as zeros.
      const std::vector<uint8_t> zeros(kVersion2FileSize);
      WriteAll(fd, 0, zeros.data(), zeros.size(), options_.path);
      // Released first so the closer doesn't close it again; close's own error is checked because
      // a failed write may show only there.
      if (::close(closer.Release()) != 0) {
        throw std::runtime_error(
            fmt::format("Write error on \"{}\": {}", options_.path, ErrnoText(errno)));
      }
    } catch (...) {
      // A half-written file would be refused for its size at every later start.
      ::unlink(options_.path.c_str());
      throw;
    }
  });
}

bool UnitDatabase::ReadExistDB() {
  // Any earlier file and image are dropped first, so a failed open leaves the database closed.
  CloseFile();
  bool accepted = false;
  Guarded(log_, "ReadExistDB", [&] {
    const int fd = OpenForWriting(options_.path, O_RDWR).Release();
    if (fd < 0) {
      throw std::runtime_error(
          fmt::format("Cannot open file \"{}\". {}", options_.path, ErrnoText(errno)));
    }
    FileCloser closer(fd);
    // Non-blocking, so another process holding the lock gives "in use" at once instead of a wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      throw std::runtime_error(fmt::format(
          "Cannot open file \"{}\". {}", options_.path,
          error == EWOULDBLOCK ? "The file is in use by another process" : ErrnoText(error)));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      throw std::runtime_error(
          fmt::format("Cannot open file \"{}\". {}", options_.path, ErrnoText(errno)));
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    // Only the two exact sizes are taken, and the size alone decides how many records LoadRecords
    // reads.
    if (size == kVersion2FileSize) {
      recordsToLoad_ = kVersion2RecordCount;
    } else if (size == kVersion1FileSize) {
      recordsToLoad_ = kVersion1RecordCount;
      log_.LogImpMsg(kUpgradeText);
    } else {
      // A wrong size is logged and gives false without throwing; the closer closes the descriptor.
      log_.LogErrorText(TextsOf(options_.host).badSize);
      return;
    }
    // The descriptor is kept only after every check has passed.
    fd_ = closer.Release();
    accepted = true;
  });
  return accepted;
}

bool UnitDatabase::ReadDB_and_FillU_onStartUp(const CommTrLimit& defaults) {
  return Guarded(log_, "ReadDB_and_FillU_onStartUp", [&] { LoadRecords(defaults); });
}

bool UnitDatabase::FillFromStore(UnitRecordStore& store, std::vector<uint8_t> records,
                                 const CommTrLimit& defaults) {
  return Guarded(log_, "ReadDB_and_FillU_onStartUp", [&] {
    // The store must give a whole version-2 image; a version-1 one is not upgraded here.
    if (records.size() != kVersion2FileSize) {
      throw std::logic_error("The store gave a unit table of the wrong size");
    }
    // Any open file is closed, so from now on WriteHeld passes the changes to the store.
    CloseFile();
    store_ = &store;
    recordsToLoad_ = kVersion2RecordCount;
    TakeRecords(records, kVersion2RecordCount, defaults);
  });
}

void UnitDatabase::TakeStoredRecord(uint16_t unit, UnitRecordView record,
                                    const CommTrLimit& defaults) {
  // Ignored before FillFromStore has built the image.
  if (store_ == nullptr || image_.size() != kVersion2FileSize) {
    return;
  }
  // Copied into the image without WriteAt, so a record the store reports is never written back to
  // it.
  std::copy(record.begin(), record.end(), image_.begin() + RecordOffset(unit));
  TUnitStruct& slot = tables_.UnitTable[unit];
  if (RecordInUse(record)) {
    LoadRecord(record, slot);
    UpdateFilterText(unit);
  } else if (slot.Active != 0) {
    const TDateTime lastRecvTime = slot.LastRecvTime;
    slot = TUnitStruct{};
    slot.LastRecvTime = lastRecvTime;
    tables_.CommTrLimits[unit] = defaults;
  }
  if (IsDesktop() && options_.observer != nullptr) {
    options_.observer->UnitChanged(unit);
  }
}

void UnitDatabase::LoadRecords(const CommTrLimit& defaults) {
  if (fd_ < 0) {
    throw std::runtime_error("The database is not open");
  }
  // Set by ReadExistDB; after a failed or missing open it is 0 and fd_ is -1, which the check
  // above refuses.
  const size_t count = recordsToLoad_;
  std::vector<uint8_t> records(count * kUnitRecordSize);
  ReadAll(fd_, records, options_.path);
  TakeRecords(records, count, defaults);
}

void UnitDatabase::TakeRecords(const std::vector<uint8_t>& records, size_t count,
                               const CommTrLimit& defaults) {
  const bool version1 = count == kVersion1RecordCount;
  image_.clear();

  // The thresholds come before any change to the file, so that a saved
  // thresholds file that cannot be read leaves a version-1 file as it was.
  std::fill(tables_.CommTrLimits.begin(), tables_.CommTrLimits.end(), defaults);
  if (options_.loadCommTrData) {
    options_.loadCommTrData();
  }

  // The records' moves below go through WriteAt and keep the image true.
  image_ = records;
  // A version-1 image is padded with zeros to the version-2 size before any record moves.
  image_.resize(kVersion2FileSize);
  pending_.assign(kUnitCount, Pending{});

  const auto takeRecord = [&](size_t index) {
    const UnitRecordView record(records.data() + index * kUnitRecordSize, kUnitRecordSize);
    const auto from = static_cast<uint16_t>(index);
    // An unused record only resets its thresholds; its table slot is left as it is.
    if (!RecordInUse(record)) {
      tables_.CommTrLimits[from] = defaults;
      return;
    }
    // Example: index 25 of a version-1 file becomes unit 0x0025, which is 37.
    const uint16_t unit = version1 ? Version2Unit(index) : from;
    LoadRecord(record, tables_.UnitTable[unit]);
    if (unit != from) {
      // With holding_ set this changes only the image; the thresholds follow the record before
      // DeleteUnit resets the old slot's.
      WriteAt(RecordOffset(unit), record.data(), record.size());
      tables_.CommTrLimits[unit] = tables_.CommTrLimits[from];
      DeleteUnit(from, defaults);
    }
    UpdateFilterText(unit);
    if (IsDesktop() && options_.observer != nullptr) {
      options_.observer->UnitChanged(unit);
    }
  };

  if (version1) {
    // The moves are made in the image alone, which then replaces the file
    // whole: a crash during the upgrade leaves the old file or the new one,
    // never a file of the new size with records under wrong numbers.
    holding_ = true;
    // The new number is never below the old one and grows with it, so going
    // down never clears or overwrites a record already moved.
    for (size_t index = count; index-- > 0;) {
      takeRecord(index);
    }
    holding_ = false;
    // What was held is dropped, not written, since ReplaceFileWithImage writes the whole image at
    // once.
    changed_.clear();
    pending_.assign(kUnitCount, Pending{});
    // The slots a version-1 file never had drop saved thresholds too.
    for (size_t unit = count; unit < kUnitCount; ++unit) {
      // Slots from the version-1 count up that took a moved record keep its thresholds: index 5000
      // moved to unit 0x5000 keeps them, an empty slot does not.
      if (tables_.UnitTable[unit].Active != 1) {
        tables_.CommTrLimits[unit] = defaults;
      }
    }
    ReplaceFileWithImage();
    // The open file now has the version-2 size, so a later LoadRecords reads it whole.
    recordsToLoad_ = kVersion2RecordCount;
  } else {
    // A version-2 file loads in place, so no record moves and nothing is written back.
    for (size_t index = 0; index < count; ++index) {
      takeRecord(index);
    }
  }
}

void UnitDatabase::ReplaceFileWithImage() {
  // Beside the database, so the rename stays within one folder and replaces the old file in one
  // step.
  const std::string fresh = options_.path + ".upgrade";
  ::unlink(fresh.c_str());  // one a crash left behind
  const int fd = OpenForWriting(fresh, O_RDWR | O_CREAT | O_EXCL).Release();
  if (fd < 0) {
    throw std::runtime_error(fmt::format("Cannot create file \"{}\". {}", fresh, ErrnoText(errno)));
  }
  FileCloser closer(fd);
  try {
    // Locked before its name is the database's, so no other engine takes it meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      throw std::runtime_error(fmt::format("Cannot lock file \"{}\". {}", fresh, ErrnoText(errno)));
    }
    WriteAll(fd, 0, image_.data(), image_.size(), fresh);
    // The data reaches the disk before the rename, so the database's name never points at
    // half-written records.
    if (::fdatasync(fd) != 0) {
      throw std::runtime_error(fmt::format("Write error on \"{}\": {}", fresh, ErrnoText(errno)));
    }
    if (::rename(fresh.c_str(), options_.path.c_str()) != 0) {
      throw std::runtime_error(fmt::format("Cannot rename \"{}\" to \"{}\". {}", fresh,
                                           options_.path, ErrnoText(errno)));
    }
  } catch (...) {
    ::unlink(fresh.c_str());
    throw;
  }
  // The new name must outlive a power cut as well.
  const std::string folder = std::filesystem::path(options_.path).parent_path().string();
  const int folderFd =
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The folder sync is best effort: a folder that can't be opened or synced is not an error.
  if (folderFd >= 0) {
    (void)::fsync(folderFd);
    ::close(folderFd);
  }
  ::close(fd_);  // the old file, gone from the folder with the rename
  // The new file keeps the lock taken above.
  fd_ = closer.Release();
}

void UnitDatabase::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (!IsOpen()) {
    throw std::runtime_error("The database is not open");
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Past the image means no load has happened yet: with a store this is an error, with a file the
  // bytes go straight to it.
  if (offset + size > image_.size()) {
    if (store_ != nullptr) {
      throw std::runtime_error("The unit records are not loaded yet");
    }
    // Before the load there is no image to hold the bytes in.
    WriteAll(fd_, offset, data, size, options_.path);
    return;
  }
  // The offset gives the record and the place inside it; a write must stay within that one record.
  const auto unit = static_cast<uint16_t>(offset / kUnitRecordSize);
  const size_t begin = offset % kUnitRecordSize;
  if (begin + size > kUnitRecordSize) {
    throw std::logic_error("A database write crosses its record's end");
  }
  Pending& pending = pending_[unit];
  const auto at = image_.begin() + static_cast<ptrdiff_t>(offset);
  const bool same = std::equal(bytes, bytes + size, at);
  // Bytes equal to the image with nothing pending need no write; with a range already pending the
  // flush still runs.
  if (same && pending.begin == pending.end) {
    return;
  }
  std::copy(bytes, bytes + size, at);
  // One span per record: writing bytes 2 to 4 and then 10 to 12 leaves 2 to 12 pending, rewriting
  // the bytes between.
  if (pending.begin == pending.end) {
    pending = {static_cast<uint8_t>(begin), static_cast<uint8_t>(begin + size)};
  } else {
    pending.begin = std::min(pending.begin, static_cast<uint8_t>(begin));
    pending.end = std::max(pending.end, static_cast<uint8_t>(begin + size));
  }
  // Each unit is listed once, in the order of its first change.
  if (std::find(changed_.begin(), changed_.end(), unit) == changed_.end()) {
    changed_.push_back(unit);
  }
  // holding_ is set only during the version-1 upgrade, so at any other time the change is flushed
  // at once.
  if (!holding_) {
    WriteHeld();
  }
}

void UnitDatabase::WriteHeld() {
  std::exception_ptr failure;
  for (const uint16_t unit : changed_) {
    Pending& pending = pending_[unit];
    // The store always gets the whole record, while the file gets only the pending span.
    if (store_ != nullptr) {
      store_->RecordChanged(unit,
                            UnitRecordView(image_.data() + RecordOffset(unit), kUnitRecordSize));
      pending = {};
      continue;
    }
    const uint64_t offset = RecordOffset(unit) + pending.begin;
    try {
      WriteAll(fd_, offset, image_.data() + offset, pending.end - pending.begin, options_.path);
      pending = {};
    } catch (const std::exception&) {
      // The bytes stay pending: the record's next change writes them again.
      if (!failure) {
        failure = std::current_exception();
      }
    }
  }
  // The list is cleared even after a failure, and the first failure is thrown only once every
  // record has been tried.
  changed_.clear();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void UnitDatabase::WriteUnitField(uint16_t unit, UnitField field) {
  // UnitFieldBytes gives the field's place inside the record and its bytes, so only that field is
  // written.
  const FieldBytes bytes = UnitFieldBytes(tables_.UnitTable[unit], field);
  WriteAt(RecordOffset(unit) + bytes.offset, bytes.bytes.data(), bytes.size);
}

void UnitDatabase::UpdateFilterText(uint16_t unit) {
  // Only the desktop's grid filters by it. On the service host the texts of a
  // full table would hold some 7 MB that nothing reads.
  if (!IsDesktop()) {
    return;
  }
  TUnitStruct& slot = tables_.UnitTable[unit];
  BuildFilterText(unit, slot, slot.FilterText);
}

void UnitDatabase::DeleteUnit(uint16_t unit, const CommTrLimit& defaults) {
  TUnitStruct& slot = tables_.UnitTable[unit];
  // Only the time of the last frame outlives the unit's deletion.
  const TDateTime lastRecvTime = slot.LastRecvTime;
  slot = TUnitStruct{};
  slot.LastRecvTime = lastRecvTime;
  tables_.CommTrLimits[unit] = defaults;
  static constexpr std::array<uint8_t, kUnitRecordSize> kZeroRecord{};
  // Zeros through WriteAt, so the deletion reaches the image and then the file or store like any
  // other change.
  WriteAt(RecordOffset(unit), kZeroRecord.data(), kZeroRecord.size());
}

std::optional<std::vector<uint8_t>> UnitFileImage(const std::string& path) {
  // A missing file gives nullopt; a file that can't be opened or has another size throws.
  if (FileMissing(path)) {
    return std::nullopt;
  }
  const FileDescriptor file = OpenForReading(path);
  if (!file) {
    throw std::runtime_error(fmt::format("Cannot open file \"{}\". {}", path, ErrnoText(errno)));
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) {
    throw std::runtime_error(fmt::format("Cannot open file \"{}\". {}", path, ErrnoText(errno)));
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size != kVersion2FileSize && size != kVersion1FileSize) {
    throw std::runtime_error(
        fmt::format("\"{}\" has {} bytes, neither a unit database of 65536 records nor one of "
                    "10000",
                    path, size));
  }
  std::vector<uint8_t> records(size);
  ReadAll(file.Get(), records, path);
  if (size == kVersion2FileSize) {
    return records;
  }
  // The upgrade happens in memory alone: the file is left as it is and no lock is taken.
  std::vector<uint8_t> image(kVersion2FileSize, 0);
  // Going down never overwrites a record already moved (see LoadRecords).
  for (size_t index = kVersion1RecordCount; index-- > 0;) {
    const auto from = records.begin() + static_cast<ptrdiff_t>(index * kUnitRecordSize);
    // Unused records are skipped, so their new places stay zero.
    if (RecordInUse(UnitRecordView(&*from, kUnitRecordSize))) {
      std::copy(from, from + kUnitRecordSize,
                image.begin() + static_cast<ptrdiff_t>(RecordOffset(Version2Unit(index))));
    }
  }
  return image;
}

std::string UnitDatabase::FindFirstFreeUnitNr() {
  // Unit 0 is never offered; a free slot is marked Reserved so the next call offers another
  // number.
  for (size_t unit = 1; unit < kUnitCount; ++unit) {
    TUnitStruct& slot = tables_.UnitTable[unit];
    if (slot.Active == 0 && slot.Reserved == 0) {
      slot.Reserved = 1;
      return UnitText(static_cast<uint16_t>(unit));
    }
  }
  // Given when every slot from 1 up is active or reserved.
  return "FFFF";
}

}  // namespace talvero
