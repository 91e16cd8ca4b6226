#pragma once

#include "base/result.hpp"
#include "store/postgres.hpp"

namespace kelvo::service {

// The PostgreSQL schema version this build writes (the row of kelvo_schema).
int current_postgres_schema_version();

// Brings the database up to the current schema, one version per transaction, under an advisory lock, so
// instances starting at once apply each step once. A database written by a newer build is refused.
Result<void> migrate(postgres::Connection& connection);
// Brings it up to version `up_to` only: a database as an earlier build left it, to test the next steps on.
Result<void> migrate(postgres::Connection& connection, int up_to);

} // namespace kelvo::service
