// The database's layout and its forward migrations, counted in PRAGMA user_version.
#pragma once

#include "app/store/database.h"

namespace dabori::store_detail {

inline constexpr int SCHEMA_VERSION = 2;

// The connection's settings (WAL, full sync) and every migration from the file's version
// up to ours, each in one transaction. Throws DbError; a file of a newer version than ours
// is refused as one we cannot use.
void prepare_schema(Database& db);

// The layout of one version alone, for a test that makes an old file.
void create_version(Database& db, int version);

}  // namespace dabori::store_detail
