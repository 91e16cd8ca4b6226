/*
 * Builds the service's PostgreSQL schema from an ordered list of SQL steps and records in the
 * database how many have been applied. The two-argument migrate hands the connection to a loop
 * that opens a transaction, takes the advisory lock, reads the stored version, runs the one step
 * that starts there, stores the new version and commits. The loop ends at the requested version or
 * with an error, and migrate then rolls back whatever transaction was left open. Part of what the
 * store relies on lives in the SQL itself: unique indexes on folded text, check constraints, and
 * triggers that list audio whose last track or claim has gone.
 */
#include "store/postgres_schema.hpp"

#include <array>
#include <string>

namespace kelvo::service {

namespace {

// migrations[n] takes the schema from version n to version n + 1. Released steps never change; a new
// version appends a step. Logins and referral codes compare ignoring ASCII letter case only, as the
// embedded backend does, whatever the database's locale.
constexpr std::array migrations = {
    R"sql(
CREATE FUNCTION kelvo_fold(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    RETURN translate($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz');

CREATE TABLE accounts (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    login text NOT NULL,
    name text NOT NULL,
    password_hash text NOT NULL,
    role text NOT NULL,
    paid_until bigint,
    extra_until bigint,
    house_owner boolean NOT NULL DEFAULT false,
    referral_code text NOT NULL,
    referrer_id bigint REFERENCES accounts (id),
    created_at bigint NOT NULL
);
CREATE UNIQUE INDEX accounts_login ON accounts (kelvo_fold(login));
CREATE UNIQUE INDEX accounts_referral_code ON accounts (kelvo_fold(referral_code));
CREATE UNIQUE INDEX accounts_one_house_owner ON accounts (house_owner) WHERE house_owner;
CREATE INDEX accounts_referrer ON accounts (referrer_id);

CREATE TABLE tokens (
    hash text PRIMARY KEY CHECK (length(hash) = 64),
    account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    created_at bigint NOT NULL
);
CREATE INDEX tokens_account ON tokens (account_id);

CREATE TABLE collections (
    seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    id text NOT NULL UNIQUE,
    owner_id bigint NOT NULL REFERENCES accounts (id),
    name text NOT NULL,
    created_at bigint NOT NULL
);
CREATE INDEX collections_owner ON collections (owner_id);

CREATE TABLE tracks (
    seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    id text NOT NULL UNIQUE CHECK (id NOT LIKE 'local-%' AND id NOT LIKE 'tarvine-%'),
    collection_id text NOT NULL REFERENCES collections (id),
    filename text NOT NULL,
    title text NOT NULL,
    artist text NOT NULL,
    protected boolean NOT NULL,
    allow_download boolean NOT NULL,
    bytes bigint NOT NULL CHECK (bytes >= 0),
    sha256 text NOT NULL CHECK (length(sha256) = 64),
    votes bigint NOT NULL DEFAULT 0,
    hidden boolean NOT NULL DEFAULT false,
    created_at bigint NOT NULL,
    expires_at bigint
);
CREATE INDEX tracks_collection ON tracks (collection_id);
CREATE INDEX tracks_sha256 ON tracks (sha256);
CREATE INDEX tracks_expiry ON tracks (expires_at) WHERE expires_at IS NOT NULL;

CREATE TABLE votes (
    account_id bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
    track_seq bigint NOT NULL REFERENCES tracks (seq) ON DELETE CASCADE,
    created_at bigint NOT NULL,
    PRIMARY KEY (account_id, track_seq)
);
CREATE INDEX votes_track ON votes (track_seq);

CREATE TABLE pin_scopes (
    scope text PRIMARY KEY,
    version bigint NOT NULL
);

CREATE TABLE orders (
    seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    id text NOT NULL UNIQUE CHECK (length(id) >= 8),
    account_id bigint NOT NULL REFERENCES accounts (id),
    product text NOT NULL,
    period text NOT NULL CHECK (period IN ('month', 'year')),
    provider text NOT NULL,
    amount bigint NOT NULL,
    currency text NOT NULL,
    referral_reward bigint NOT NULL DEFAULT 0,
    status text NOT NULL CHECK (status IN ('pending', 'paid', 'rejected', 'cancelled')),
    created_at bigint NOT NULL,
    decided_at bigint
);
CREATE INDEX orders_account ON orders (account_id);

CREATE TABLE referral_rewards (
    seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    partner_id bigint NOT NULL REFERENCES accounts (id),
    order_id text NOT NULL UNIQUE REFERENCES orders (id),
    amount bigint NOT NULL,
    status text NOT NULL,
    created_at bigint NOT NULL
);
CREATE INDEX referral_rewards_partner ON referral_rewards (partner_id);
)sql",
    R"sql(
-- A writer, in whichever process, claims a digest before it looks for or writes that content's file, and lets go
-- once a track names it. A digest that loses its last track or claim is listed as released until its file is gone.
CREATE TABLE audio_claims (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    sha256 text NOT NULL CHECK (length(sha256) = 64),
    holder text NOT NULL,
    taken_at bigint NOT NULL
);
CREATE INDEX audio_claims_sha256 ON audio_claims (sha256);

CREATE TABLE released_audio (
    sha256 text PRIMARY KEY CHECK (length(sha256) = 64)
);

-- Row triggers run at the end of their statement, so a statement that removes several tracks of one content
-- sees them all gone.
CREATE FUNCTION kelvo_release_track_audio() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF (TG_OP = 'DELETE' OR OLD.sha256 <> NEW.sha256)
        AND NOT EXISTS (SELECT 1 FROM tracks WHERE sha256 = OLD.sha256) THEN
        INSERT INTO released_audio (sha256) VALUES (OLD.sha256) ON CONFLICT DO NOTHING;
    END IF;
    RETURN NULL;
END;
$$;
CREATE TRIGGER tracks_release_audio AFTER DELETE OR UPDATE OF sha256 ON tracks
    FOR EACH ROW EXECUTE FUNCTION kelvo_release_track_audio();

CREATE FUNCTION kelvo_release_claimed_audio() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    IF NOT EXISTS (SELECT 1 FROM tracks WHERE sha256 = OLD.sha256)
        AND NOT EXISTS (SELECT 1 FROM audio_claims WHERE sha256 = OLD.sha256) THEN
        INSERT INTO released_audio (sha256) VALUES (OLD.sha256) ON CONFLICT DO NOTHING;
    END IF;
    RETURN NULL;
END;
$$;
CREATE TRIGGER audio_claims_release_audio AFTER DELETE ON audio_claims
    FOR EACH ROW EXECUTE FUNCTION kelvo_release_claimed_audio();
)sql",
    R"sql(
-- What the sign-in throttle counts, shared by every instance. Failed sign-ins: one row per login (folded) and
-- address, gone an hour after its last failure; registrations: one row each, gone once out of their window.
CREATE TABLE sign_in_failures (
    login text NOT NULL,
    address text NOT NULL,
    failures bigint NOT NULL CHECK (failures > 0),
    last_at_ms bigint NOT NULL,
    PRIMARY KEY (login, address)
);
CREATE INDEX sign_in_failures_last ON sign_in_failures (last_at_ms);

CREATE TABLE registrations (
    address text NOT NULL,
    at_ms bigint NOT NULL
);
CREATE INDEX registrations_address ON registrations (address, at_ms);
)sql",
};

// Any fixed number: every instance of the service takes the same lock while it migrates.
constexpr auto migration_lock = "SELECT pg_advisory_xact_lock(7316804852201)";

// Reads the stored version, creating the table and its row on a fresh database. The caller must
// already hold the migration lock: without it, two instances could both find the table empty and
// insert a row each, which the check further down refuses.
Result<int> schema_version(postgres::Connection& connection)
{
    KELVO_TRY(connection.execute("CREATE TABLE IF NOT EXISTS kelvo_schema (version integer NOT NULL)"));
    auto rows = KELVO_TRY(connection.query("SELECT version FROM kelvo_schema"));
    if (rows.size() == 0) {
        // This runs in the caller's transaction, so the zero row is committed together with the
        // first step or undone with it.
        KELVO_TRY(connection.change("INSERT INTO kelvo_schema (version) VALUES (0)"));
        return 0;
    }
    // No constraint keeps the table to one row, and with two there is no telling which version the
    // schema really has, so nothing is migrated.
    if (rows.size() > 1)
        return make_error("the database's kelvo_schema table has more than one row");
    return static_cast<int>(rows.integer(0, 0));
}

// Returns with its transaction still open when a statement fails or the version is refused; the
// caller has to roll back. Steps committed in earlier turns stay, so a later run resumes from the
// last version reached.
Result<void> migrate_in_transaction(postgres::Connection& connection, int up_to)
{
    for (;;) {
        KELVO_TRY(connection.execute("BEGIN"));
        // The lock belongs to the transaction and goes with its COMMIT or ROLLBACK, so each turn
        // takes it again. Another instance may have applied a step between two turns, which is why
        // the version is read afresh after the lock is held and not carried over from the previous
        // turn.
        KELVO_TRY(connection.execute(migration_lock));
        const int version = KELVO_TRY(schema_version(connection));
        // A version equal to the number of steps is valid and means nothing is left to run. With
        // three steps, 0 to 3 pass, while 4 or -1 is refused before it can be used as an index.
        if (version < 0 || version > current_postgres_schema_version())
            return make_error("the database has schema version " + std::to_string(version) + "; this build knows up to "
                + std::to_string(current_postgres_schema_version()));
        // Committing matters even when no step ran: it keeps a kelvo_schema table that was just
        // created, and it releases the lock for the next instance.
        if (version >= up_to)
            return connection.execute("COMMIT");
        // At version 1 this runs migrations[1], which adds the audio claims, and the row then
        // becomes 2. PostgreSQL can roll back table, index, function and trigger creation, so a
        // step that fails halfway leaves nothing behind.
        KELVO_TRY(connection.execute(migrations[static_cast<std::size_t>(version)]));
        // Stored in the same transaction as the step, so the number and the actual tables cannot
        // disagree after a crash.
        KELVO_TRY(connection.change("UPDATE kelvo_schema SET version = $1", version + 1));
        KELVO_TRY(connection.execute("COMMIT"));
    }
}

} // namespace

// Step n leads to version n + 1, so the number of steps is also the newest version.
int current_postgres_schema_version() { return static_cast<int>(migrations.size()); }

Result<void> migrate(postgres::Connection& connection)
{
    return migrate(connection, current_postgres_schema_version());
}

Result<void> migrate(postgres::Connection& connection, int up_to)
{
    // On failure the rollback ends the open transaction, which also releases the advisory lock.
    // The result keeps the error that stopped the migration.
    auto migrated = migrate_in_transaction(connection, up_to);
    if (!migrated.ok())
        connection.rollback();
    return migrated;
}

} // namespace kelvo::service
