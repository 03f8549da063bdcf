/*
 * Exercises UnitDatabase when a UnitRecordStore replaces its file, and UnitFileImage, which reads
 * a unit file as a version-2 image. FillFromStore loads the unit table from an image the store
 * supplies. Each later write reaches the store's RecordChanged as the unit's complete record. A
 * missing file yields an empty result, a version-1 file is renumbered into the version-2 layout,
 * and any other size throws.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/unit_database.hpp"
#include "engine/unit_record.hpp"
#include "support/file_bytes.hpp"
#include "support/recording_logger.hpp"
#include "support/temp_dir.hpp"

// The unit records kept by a store in place of Talvero.db: loaded from the
// image it gives, every change handed on as the whole record, no file made.
namespace talvero {
namespace {

using testing::WriteFile;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Thresholds passed to loading and deleting.
constexpr CommTrLimit kDefaults{15, 60, 240};

// Keeps the last record handed over for each unit and counts every handover, so a test can tell
// one grouped change from several.
struct RecordingStore final : UnitRecordStore {
  // The view is copied at once because the test reads the bytes after the call returns.
  void RecordChanged(uint16_t unit, UnitRecordView record) override {
    records[unit] = Bytes(record.begin(), record.end());
    ++changes;
  }
  std::map<uint16_t, Bytes> records;
  int changes = 0;
};

struct Engine {
  // Only the path is set in the options, so the test can check that a store-backed database never
  // creates a file there.
  explicit Engine(const fs::path& path) : db(tables, log, Options(path)) {}
  static UnitDatabase::Options Options(const fs::path& path) {
    UnitDatabase::Options options;
    options.path = path.string();
    return options;
  }
  UnitTables tables;
  testing::RecordingLogger log;
  UnitDatabase db;
};

TEST(UnitDatabaseStore, LoadsTheStoresImageAndHandsEveryChangeOnWhole) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "Talvero.db";
  Engine engine(path);
  RecordingStore store;
  Bytes image(kVersion2FileSize);
  // Unit 0x12's record starts at 0x12 times the record size; an in-use byte of 1 is what makes the
  // load take it.
  image[0x0012 * kUnitRecordSize + record_offset::kInUse] = 1;
  image[0x0012 * kUnitRecordSize + record_offset::kPort] = 0x39;
  ASSERT_TRUE(engine.db.FillFromStore(store, image, kDefaults));
  EXPECT_EQ(engine.tables.UnitTable[0x0012].Active, 1);
  EXPECT_EQ(engine.tables.UnitTable[0x0012].Port, 0x39);
  // Loading from the store hands nothing back to it.
  EXPECT_EQ(store.changes, 0);

  engine.tables.UnitTable[0x0012].Account = "4321";
  engine.tables.UnitTable[0x0012].TrProto = TransportKind::Udp;
  // Both field writes inside this call must reach the store together, not as two separate changes.
  engine.db.WriteFieldsTogether([&] {
    engine.db.WriteUnitField(0x0012, UnitField::Account);
    engine.db.WriteUnitField(0x0012, UnitField::TrProto);
  });
  ASSERT_EQ(store.changes, 1);  // one record for the operation
  // Expected record: the image's slice for unit 0x12 with the account's four characters and the
  // transport byte, 2 for Udp, replaced.
  Bytes expected(image.begin() + 0x0012 * kUnitRecordSize,
                 image.begin() + 0x0013 * kUnitRecordSize);
  std::copy_n("4321", 4, expected.begin() + record_offset::kAccount);
  expected[record_offset::kTrProto] = 2;
  EXPECT_EQ(store.records[0x0012], expected);
  // A field that holds its value already costs nothing.
  engine.db.WriteUnitField(0x0012, UnitField::Account);
  EXPECT_EQ(store.changes, 1);

  // Deleting hands on an all-zero record for the unit and still creates no file at the path.
  engine.db.DeleteUnit(0x0012, kDefaults);
  EXPECT_EQ(store.records[0x0012], Bytes(kUnitRecordSize));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(engine.log.entries.empty());
}

TEST(UnitDatabaseStore, AnImageOfTheWrongSizeIsRefused) {
  testing::TempDir dir;
  Engine engine(dir.path() / "Talvero.db");
  RecordingStore store;
  // An image of the version-1 size is refused, and the error is logged under the startup loader's
  // name.
  EXPECT_FALSE(engine.db.FillFromStore(store, Bytes(kVersion1FileSize), kDefaults));
  EXPECT_EQ(engine.log.ErrNames(), std::vector<std::string>{"ReadDB_and_FillU_onStartUp"});
}

TEST(UnitFileImage, GivesAVersion2ImageOfEitherLayoutAndRefusesOtherSizes) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "Talvero.db";
  // With no file at the path the result is empty, not an exception.
  EXPECT_FALSE(UnitFileImage(path.string()));

  Bytes version1(kVersion1FileSize);
  // Indexes 9, 10, 16 and 17 move to units 0x09, 0x10, 0x16 and 0x17, their decimal digits read as
  // hexadecimal; record 10's level byte moves with it.
  version1[9 * kUnitRecordSize] = 1;
  version1[10 * kUnitRecordSize] = 1;
  version1[10 * kUnitRecordSize + record_offset::kGsmLevel] = '3';
  version1[16 * kUnitRecordSize] = 1;
  version1[17 * kUnitRecordSize] = 2;  // not in use
  WriteFile(path, version1);
  const auto image = UnitFileImage(path.string());
  ASSERT_TRUE(image);
  ASSERT_EQ(image->size(), kVersion2FileSize);
  const auto inUse = [&](uint16_t unit) { return (*image)[unit * kUnitRecordSize]; };
  EXPECT_EQ(inUse(0x0009), 1);
  EXPECT_EQ(inUse(0x0010), 1);
  EXPECT_EQ((*image)[0x0010 * kUnitRecordSize + record_offset::kGsmLevel], '3');
  EXPECT_EQ(inUse(0x0016), 1);
  // Unit 10 stays empty, since record 10 moved to 0x10 and no record moved into 10.
  EXPECT_EQ(inUse(10), 0);
  EXPECT_EQ(inUse(0x0017), 0);

  Bytes version2(kVersion2FileSize);
  version2[0xFFFF * kUnitRecordSize] = 1;
  WriteFile(path, version2);
  EXPECT_EQ(UnitFileImage(path.string()), version2);

  // One byte over the version-2 size fits neither layout, so it throws.
  WriteFile(path, Bytes(kVersion2FileSize + 1));
  EXPECT_THROW(UnitFileImage(path.string()), std::runtime_error);
}

}  // namespace
}  // namespace talvero
