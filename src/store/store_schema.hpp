#pragma once

#include "store/pg_connection.hpp"

namespace talvero {

// The version of the store's tables this program writes. A store of an older
// version is upgraded in one transaction; one of a newer or unknown version is
// refused, never changed.
inline constexpr int kStoreSchemaVersion = 2;

// Makes the tables when there are none, upgrades them when they are older,
// and checks their version; throws StoreError naming both versions when it
// cannot use them. Receivers that start together take turns (a lock of the
// transaction), so the tables are made once. Rows of a version-1 store go to
// the receiver of that number.
void PrepareStoreSchema(PgConnection& connection, int receiver);

// Checks only, changes nothing: the tables are of this program's version.
void CheckStoreSchema(PgConnection& connection);

}  // namespace talvero
