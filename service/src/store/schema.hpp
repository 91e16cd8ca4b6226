#pragma once

#include "base/result.hpp"
#include "store/sqlite.hpp"

namespace kelvo::service {

// The schema version this build writes (PRAGMA user_version).
int current_schema_version();

// Brings the database up to the current schema, one version per transaction. A file written by a newer
// build is refused rather than changed.
Result<void> migrate(sqlite::Connection& connection);
// Brings it up to version `up_to` only: a database as an earlier build left it, to test the next steps on.
Result<void> migrate(sqlite::Connection& connection, int up_to);

} // namespace kelvo::service
