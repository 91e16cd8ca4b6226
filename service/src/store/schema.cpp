/*
 * Builds and upgrades the SQLite database from an ordered list of SQL scripts, with the number in
 * the file's user_version field deciding which script comes next. The migration loop opens a write
 * transaction, reads that number, runs the script at that index, stores the number plus one and
 * commits, until the target is reached. Script and number share a transaction, so a failure leaves
 * the file at the last version it completed. The length of the list is itself the newest version,
 * so the two cannot drift apart.
 */
#include "store/schema.hpp"

#include <array>
#include <string>

namespace kelvo::service {

namespace {

// migrations[n] takes the schema from version n to version n + 1. Released steps never change; a new
// version appends a step.
constexpr std::array migrations = {
    R"sql(
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY,
    login TEXT NOT NULL UNIQUE COLLATE NOCASE,
    name TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL,
    paid_until INTEGER,
    extra_until INTEGER,
    house_owner INTEGER NOT NULL DEFAULT 0 CHECK (house_owner IN (0, 1)),
    referral_code TEXT NOT NULL UNIQUE COLLATE NOCASE,
    referrer_id INTEGER REFERENCES accounts (id),
    created_at INTEGER NOT NULL
);
CREATE UNIQUE INDEX accounts_one_house_owner ON accounts (house_owner) WHERE house_owner = 1;
CREATE INDEX accounts_referrer ON accounts (referrer_id);

CREATE TABLE tokens (
    hash TEXT PRIMARY KEY CHECK (length(hash) = 64),
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX tokens_account ON tokens (account_id);

CREATE TABLE collections (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE,
    owner_id INTEGER NOT NULL REFERENCES accounts (id),
    name TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX collections_owner ON collections (owner_id);

CREATE TABLE tracks (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE CHECK (id NOT LIKE 'local-%' AND id NOT LIKE 'tarvine-%'),
    collection_id TEXT NOT NULL REFERENCES collections (id),
    filename TEXT NOT NULL,
    title TEXT NOT NULL,
    artist TEXT NOT NULL,
    protected INTEGER NOT NULL CHECK (protected IN (0, 1)),
    allow_download INTEGER NOT NULL CHECK (allow_download IN (0, 1)),
    bytes INTEGER NOT NULL CHECK (bytes >= 0),
    sha256 TEXT NOT NULL CHECK (length(sha256) = 64),
    votes INTEGER NOT NULL DEFAULT 0,
    hidden INTEGER NOT NULL DEFAULT 0 CHECK (hidden IN (0, 1)),
    created_at INTEGER NOT NULL,
    expires_at INTEGER
);
CREATE INDEX tracks_collection ON tracks (collection_id);
CREATE INDEX tracks_sha256 ON tracks (sha256);
CREATE INDEX tracks_expiry ON tracks (expires_at) WHERE expires_at IS NOT NULL;

CREATE TABLE votes (
    account_id INTEGER NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    track_seq INTEGER NOT NULL REFERENCES tracks (seq) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, track_seq)
) WITHOUT ROWID;
CREATE INDEX votes_track ON votes (track_seq);

CREATE TABLE pin_scopes (
    scope TEXT PRIMARY KEY,
    version INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE orders (
    seq INTEGER PRIMARY KEY,
    id TEXT NOT NULL UNIQUE CHECK (length(id) >= 8),
    account_id INTEGER NOT NULL REFERENCES accounts (id),
    product TEXT NOT NULL,
    period TEXT NOT NULL CHECK (period IN ('month', 'year')),
    provider TEXT NOT NULL,
    amount INTEGER NOT NULL,
    currency TEXT NOT NULL,
    referral_reward INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL CHECK (status IN ('pending', 'paid', 'rejected', 'cancelled')),
    created_at INTEGER NOT NULL,
    decided_at INTEGER
);
CREATE INDEX orders_account ON orders (account_id);

CREATE TABLE referral_rewards (
    seq INTEGER PRIMARY KEY,
    partner_id INTEGER NOT NULL REFERENCES accounts (id),
    order_id TEXT NOT NULL UNIQUE REFERENCES orders (id),
    amount INTEGER NOT NULL,
    status TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE INDEX referral_rewards_partner ON referral_rewards (partner_id);
)sql",
    R"sql(
-- A writer, in whichever process, claims a digest before it looks for or writes that content's file, and lets go
-- once a track names it. A digest that loses its last track or claim is listed as released until its file is gone.
CREATE TABLE audio_claims (
    id INTEGER PRIMARY KEY,
    sha256 TEXT NOT NULL CHECK (length(sha256) = 64),
    holder TEXT NOT NULL,
    taken_at INTEGER NOT NULL
);
CREATE INDEX audio_claims_sha256 ON audio_claims (sha256);

CREATE TABLE released_audio (
    sha256 TEXT PRIMARY KEY CHECK (length(sha256) = 64)
) WITHOUT ROWID;

CREATE TRIGGER tracks_release_audio AFTER DELETE ON tracks
WHEN NOT EXISTS (SELECT 1 FROM tracks WHERE sha256 = OLD.sha256)
BEGIN
    INSERT OR IGNORE INTO released_audio (sha256) VALUES (OLD.sha256);
END;
CREATE TRIGGER tracks_release_replaced_audio AFTER UPDATE OF sha256 ON tracks
WHEN OLD.sha256 <> NEW.sha256 AND NOT EXISTS (SELECT 1 FROM tracks WHERE sha256 = OLD.sha256)
BEGIN
    INSERT OR IGNORE INTO released_audio (sha256) VALUES (OLD.sha256);
END;
CREATE TRIGGER audio_claims_release_audio AFTER DELETE ON audio_claims
WHEN NOT EXISTS (SELECT 1 FROM tracks WHERE sha256 = OLD.sha256)
    AND NOT EXISTS (SELECT 1 FROM audio_claims WHERE sha256 = OLD.sha256)
BEGIN
    INSERT OR IGNORE INTO released_audio (sha256) VALUES (OLD.sha256);
END;
)sql",
    R"sql(
-- What the sign-in throttle counts, shared by every process on the database. Failed sign-ins: one row per login and
-- address, gone an hour after its last failure; registrations: one row each, gone once out of their window.
CREATE TABLE sign_in_failures (
    login TEXT NOT NULL COLLATE NOCASE,
    address TEXT NOT NULL,
    failures INTEGER NOT NULL CHECK (failures > 0),
    last_at_ms INTEGER NOT NULL,
    PRIMARY KEY (login, address)
) WITHOUT ROWID;
CREATE INDEX sign_in_failures_last ON sign_in_failures (last_at_ms);

CREATE TABLE registrations (
    address TEXT NOT NULL,
    at_ms INTEGER NOT NULL
);
CREATE INDEX registrations_address ON registrations (address, at_ms);
)sql",
};

// A database just created answers 0, SQLite's initial user_version, which makes migrations[0] its
// first step. The answer can be relied on while the caller holds the write transaction; read
// outside one, it could be overtaken by another process before it is used.
Result<int> schema_version(sqlite::Connection& connection)
{
    auto query = KELVO_TRY(connection.query("PRAGMA user_version"));
    KELVO_TRY(query.step());
    // SQLite keeps user_version as a signed 32-bit number, so the narrowing loses nothing. The
    // query ends with this return, which resets its statement before the caller goes on to change
    // tables.
    return static_cast<int>(query.integer(0));
}

} // namespace

// The three scripts above lead from version 0 to 3, so this answers 3; appending a fourth makes it
// 4 with no other edit.
int current_schema_version() { return static_cast<int>(migrations.size()); }

Result<void> migrate(sqlite::Connection& connection) { return migrate(connection, current_schema_version()); }

// For a new file and a target of 3, the passes read 0, 1 and 2, run the script at that index and
// store 1, 2 and 3; a fourth pass reads 3 and returns. If the last script fails, its own changes
// are rolled back and the file stays at version 2, from which a later call resumes.
Result<void> migrate(sqlite::Connection& connection, int up_to)
{
    // No counter is kept between passes: the file alone says how far it has got. If another
    // process applied the first step while this one waited for the write lock, this pass reads 1
    // and goes on with migrations[1].
    for (;;) {
        // The version is read inside the write transaction: two processes opening an old file at once
        // apply each step once.
        auto transaction = KELVO_TRY(sqlite::Transaction::begin(connection, sqlite::TransactionKind::write));
        int version = KELVO_TRY(schema_version(connection));
        // This comes before the comparison with up_to, so a file from a newer build is refused
        // even when the target is low. A negative number, which the signed field can hold, is
        // refused too and never becomes an index. Returning here destroys the open transaction,
        // which rolls it back.
        if (version < 0 || version > current_schema_version())
            return make_error("the database has schema version " + std::to_string(version) + "; this build knows up to "
                + std::to_string(current_schema_version()));
        // A file already past up_to counts as success and is left as it is, since there are no
        // steps downwards. The commit has no changes to store; it ends the transaction and
        // releases the write lock.
        if (version >= up_to)
            return transaction.commit();
        // A script holds many statements, which execute() runs in turn, stopping at the first that
        // fails. The early return then undoes the ones before it, so no half-built version is left
        // behind.
        KELVO_TRY(connection.execute(migrations[static_cast<std::size_t>(version)]));
        // PRAGMA takes no parameters; the number is ours.
        KELVO_TRY(connection.execute(("PRAGMA user_version = " + std::to_string(version + 1)).c_str()));
        // The commit has to come before the next pass, because SQLite does not nest BEGIN. It also
        // makes this step permanent whatever happens to later ones.
        KELVO_TRY(transaction.commit());
    }
}

} // namespace kelvo::service
