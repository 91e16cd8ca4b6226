/*
 * Keeps accounts, collections, tracks, votes, orders, pin versions, audio claims and sign-in
 * counts in PostgreSQL behind the Store interface. Methods borrow a connection from one small pool
 * and take one of two paths: transaction, where several checks, reads or writes must hold
 * together, and statement, where none is needed around the work. Query results pass through
 * converters that read each row by column position. An expected refusal travels as an ordinary
 * answer and a failure as an error; a serialization failure runs the transaction body again, so
 * bodies keep their working state local. The schema is migrated before the store is built.
 */
#include "base/hex.hpp"
#include "store/postgres.hpp"
#include "store/postgres_schema.hpp"
#include "store/store.hpp"
#include "store/store_values.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <random>
#include <span>
#include <thread>
#include <type_traits>

namespace kelvo::service {

namespace {

using postgres::Connection;
using postgres::Row;
using postgres::Rows;
using namespace store_values;

// A few connections: the routes' worker threads and the expiry sweeper share them.
constexpr std::size_t pool_size = 4;
// A write that lost a race with another instance's write runs again, this many times at most.
constexpr int transaction_attempts = 10;

// Flags are read as 0 or 1, as the embedded backend keeps them, so both read rows alike (store_values.hpp).
constexpr auto account_columns = "a.id, a.login, a.name, a.password_hash, a.role, a.paid_until, a.extra_until, "
                                 "a.house_owner::int, a.referral_code, a.referrer_id, a.created_at";
// The columns are read by position, so their order has to agree with track_from. The t. prefix
// obliges each query that uses the list to name the table t.
constexpr auto track_columns = "t.id, t.collection_id, t.filename, t.title, t.artist, t.protected::int, "
                               "t.allow_download::int, t.bytes, t.sha256, t.votes, t.created_at, t.expires_at";

// Converter for queries whose first column is the one integer wanted, such as an id or a version.
std::int64_t integer_from(const Row& row) { return row.integer(0); }
std::string text_from(const Row& row) { return row.text(0); }

// Converts every row in order. The element type comes from what convert returns; the Row with
// index 0 in the decltype is never evaluated, so an empty result is fine and gives an empty
// vector.
template <typename Convert> auto all_rows(const Rows& rows, Convert convert)
{
    std::vector<std::decay_t<decltype(convert(Row { rows, 0 }))>> values;
    values.reserve(static_cast<std::size_t>(rows.size()));
    for (int i = 0; i < rows.size(); ++i)
        values.push_back(convert(Row { rows, i }));
    return values;
}

// Converts the first row, or gives an empty optional when there is none. Further rows are ignored,
// so a query that can match several needs an order of its own.
template <typename Convert> auto first_row(const Rows& rows, Convert convert)
{
    using Value = std::decay_t<decltype(convert(Row { rows, 0 }))>;
    return rows.size() == 0 ? std::optional<Value> {} : std::optional<Value> { convert(Row { rows, 0 }) };
}

// 64 bits of FNV-1a: a snapshot's text folded into the change stamp.
std::int64_t folded(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    // Reading bytes as unsigned char keeps values above 127 from being sign-extended into the
    // upper bits. The multiplication wraps modulo 2^64, which is how the hash is defined.
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ULL;
    // The same 64 bits seen as signed, so the result can be negative.
    return static_cast<std::int64_t>(hash);
}

template <typename T> struct ResultValue;
template <typename T> struct ResultValue<Result<T>> {
    using type = T;
};

// Chooses the isolation level in transaction; a body run with read gets a READ ONLY transaction,
// in which PostgreSQL refuses changes to the tables.
enum class Access { read, write };

class PostgresStore final : public Store {
public:
    explicit PostgresStore(std::string uri)
        : m_pool(std::move(uri), pool_size)
    {
    }

    // Checks in a fixed order, so a request with several faults gets the first refusal: login
    // taken, house owner exists, unknown referrer code. Checks and inserts share one serializable
    // transaction, and the unique indexes on accounts enforce the same login, code and house owner
    // rules in the database.
    Result<Outcome<Account, AccountRefusal>> create_account(const NewAccount& fresh, Time now) override
    {
        using Answer = Outcome<Account, AccountRefusal>;
        return transaction(Access::write, [&](Connection& db) -> Result<Answer> {
            if (KELVO_TRY(db.query("SELECT 1 FROM accounts WHERE kelvo_fold(login) = kelvo_fold($1)", fresh.login))
                    .size()
                != 0)
                return Answer { AccountRefusal::login_taken };
            const bool house_owner = fresh.kind == AccountKind::house_owner;
            if (house_owner && KELVO_TRY(db.query("SELECT 1 FROM accounts WHERE house_owner")).size() != 0)
                return Answer { AccountRefusal::house_owner_exists };
            std::optional<AccountId> referrer;
            // An empty code means nobody referred the account, and the column stays null. A code
            // that matches no account refuses the registration instead of being dropped.
            if (!fresh.referrer_code.empty()) {
                referrer = first_row(KELVO_TRY(db.query("SELECT id FROM accounts WHERE kelvo_fold(referral_code) = "
                                                        "kelvo_fold($1)",
                                         fresh.referrer_code)),
                    integer_from);
                if (!referrer)
                    return Answer { AccountRefusal::unknown_referrer_code };
            }
            // The lookup folds case because the unique index does: a code differing from an
            // existing one in letter case alone would pass an exact comparison and then fail the
            // insert.
            const auto code
                = KELVO_TRY(unused_id(db, "SELECT 1 FROM accounts WHERE kelvo_fold(referral_code) = kelvo_fold($1)", "",
                    referral_letters, referral_code_length));
            // Built once, on the first call. The table is named a in the INSERT so that the shared
            // column list also works after RETURNING.
            static const std::string insert
                = std::string("INSERT INTO accounts AS a (login, name, password_hash, role, house_owner, "
                              "referral_code, referrer_id, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) "
                              "RETURNING ")
                + account_columns;
            // RETURNING hands back the row as stored, including the id the database generated,
            // without a second query.
            auto account
                = first_row(KELVO_TRY(db.query(insert.c_str(), fresh.login, fresh.name, fresh.password_hash,
                                house_owner ? owner_role : free_plan, house_owner, code, referrer, seconds(now))),
                    account_from);
            if (!account)
                return make_error("the new account cannot be read back");
            // The house collection has a fixed id and is created in the same transaction as its
            // owner, so a failure here leaves neither of them.
            if (house_owner) {
                KELVO_TRY(db.change("INSERT INTO collections (id, owner_id, name, created_at) VALUES ($1, $2, $3, $4)",
                    house_collection_id, account->id, house_collection_name, seconds(now)));
            }
            return Answer { std::move(*account) };
        });
    }

    // Matches without regard to ASCII letter case. The condition uses the same expression as the
    // accounts_login index, so PostgreSQL can answer from that index, and its uniqueness means one
    // row at most.
    Result<std::optional<Account>> find_account_by_login(std::string_view login) override
    {
        static const std::string sql
            = std::string("SELECT ") + account_columns + " FROM accounts a WHERE kelvo_fold(a.login) = kelvo_fold($1)";
        return read_first(sql.c_str(), account_from, login);
    }

    // Changes the password and signs the account out everywhere by deleting its tokens, both or
    // neither. An unknown login gives false and changes nothing.
    Result<bool> set_password_hash(std::string_view login, std::string_view password_hash) override
    {
        return transaction(Access::write, [&](Connection& db) -> Result<bool> {
            // RETURNING id serves two purposes: no row means no such login, and the id is what the
            // token deletion needs.
            auto account = first_row(KELVO_TRY(db.query("UPDATE accounts SET password_hash = $1 WHERE "
                                                        "kelvo_fold(login) = kelvo_fold($2) RETURNING id",
                                         password_hash, login)),
                integer_from);
            if (!account)
                return false;
            KELVO_TRY(db.change("DELETE FROM tokens WHERE account_id = $1", *account));
            return true;
        });
    }

    // The partial unique index accounts_one_house_owner allows one row with the flag set, so there
    // is no choice to make between several.
    Result<std::optional<Account>> house_owner() override
    {
        static const std::string sql
            = std::string("SELECT ") + account_columns + " FROM accounts a WHERE a.house_owner";
        return read_first(sql.c_str(), account_from);
    }

    Result<void> add_token(AccountId account, std::string_view token_hash, Time now) override
    {
        // The table's own check covers the length alone; this one also insists on lower-case hex
        // digits, and fails before a connection is taken.
        if (!is_lower_hex(token_hash, 64))
            return make_error("a token hash must be 64 lower-case hex digits");
        return transaction(Access::write, [&](Connection& db) -> Result<void> {
            KELVO_TRY(db.change("INSERT INTO tokens (hash, account_id, created_at) VALUES ($1, $2, $3)", token_hash,
                account, seconds(now)));
            return {};
        });
    }

    // Goes from the token's hash to its account in one join. A hash that is not stored gives an
    // empty optional, not an error.
    Result<std::optional<Account>> account_for_token_hash(std::string_view token_hash) override
    {
        static const std::string sql = std::string("SELECT ") + account_columns
            + " FROM tokens t JOIN accounts a ON a.id = t.account_id WHERE t.hash = $1";
        return read_first(sql.c_str(), account_from, token_hash);
    }

    Result<Outcome<Collection, CollectionRefusal>> create_collection(
        AccountId owner, std::string_view name, std::optional<std::int64_t> most, Time now) override
    {
        using Answer = Outcome<Collection, CollectionRefusal>;
        return transaction(Access::write, [&](Connection& db) -> Result<Answer> {
            // Without a limit no count is made. The house collection does not count towards it:
            // with a limit of 3, an owner of the house collection and two others may add one more,
            // and the next request is refused.
            if (most) {
                auto count = KELVO_TRY(db.query(
                    "SELECT count(*) FROM collections WHERE owner_id = $1 AND id <> $2", owner, house_collection_id));
                if (count.integer(0, 0) >= *most)
                    return Answer { CollectionRefusal::too_many };
            }
            // The id is drawn after the limit check, so a refused request costs no search for an
            // unused one.
            auto id = KELVO_TRY(
                unused_id(db, "SELECT 1 FROM collections WHERE id = $1", "c", lower_hex_digits, collection_id_digits));
            KELVO_TRY(db.change("INSERT INTO collections (id, owner_id, name, created_at) VALUES ($1, $2, $3, $4)", id,
                owner, name, seconds(now)));
            return Answer { Collection { .id = id, .owner = owner, .name = std::string(name) } };
        });
    }

    // Sorted by seq, the generated key, because the random ids and the creation times in whole
    // seconds would not give a dependable order.
    Result<std::vector<Collection>> collections_of(AccountId owner) override
    {
        return read_all(
            "SELECT id, owner_id, name FROM collections WHERE owner_id = $1 ORDER BY seq", collection_from, owner);
    }

    Result<std::optional<Collection>> collection(std::string_view id) override
    {
        return read_first("SELECT id, owner_id, name FROM collections WHERE id = $1", collection_from, id);
    }

    // Refusals come in the order unknown collection, wrong owner, quota. The quota is counted and
    // the track inserted in one serializable transaction, so two uploads at once cannot both take
    // the last free space. Audio claims are not touched here: the uploader's claim is let go
    // separately, through release_audio_claim, once the track names the digest.
    Result<Outcome<Track, TrackRefusal>> add_track(
        AccountId uploader, const NewTrack& track, std::optional<Quota> quota, Time now) override
    {
        KELVO_TRY(check_audio(track.sha256, track.bytes));
        using Answer = Outcome<Track, TrackRefusal>;
        return transaction(Access::write, [&](Connection& db) -> Result<Answer> {
            auto owner
                = first_row(KELVO_TRY(db.query("SELECT owner_id FROM collections WHERE id = $1", track.collection_id)),
                    integer_from);
            if (!owner)
                return Answer { TrackRefusal::unknown_collection };
            if (*owner != uploader)
                return Answer { TrackRefusal::not_your_collection };
            if (quota) {
                auto used = KELVO_TRY(usage_of(db, uploader));
                // Landing exactly on the quota is allowed. With 90 of 100 bytes used, a track of
                // 10 bytes passes and one of 11 is refused; the number of tracks is held to its
                // limit in the same way.
                if (used.bytes + track.bytes > quota->bytes || used.tracks + 1 > quota->tracks)
                    return Answer { TrackRefusal::over_quota };
            }
            // The lookup has no condition on hidden, so the id of a hidden track is not handed out
            // again. A t followed by hex digits also meets the table's check on reserved prefixes:
            // tarvine- would need an r, which is no hex digit.
            auto id = KELVO_TRY(
                unused_id(db, "SELECT 1 FROM tracks WHERE id = $1", "t", lower_hex_digits, track_id_digits));
            // Votes and the hidden flag are left to the column defaults, zero and false.
            KELVO_TRY(db.change("INSERT INTO tracks (id, collection_id, filename, title, artist, protected, "
                                "allow_download, bytes, sha256, created_at, expires_at) "
                                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                id, track.collection_id, track.filename, track.title, track.artist, track.is_protected,
                track.allow_download, track.bytes, track.sha256, seconds(now), optional_seconds(track.expires)));
            // The answer is put together from the values just written, not read back.
            return Answer { added_track(id, track, now) };
        });
    }

    Result<Catalogue> catalogue() override
    {
        // One snapshot, so a track never names a collection the same answer lacks, and the stamp is the
        // snapshot's own.
        return transaction(Access::read, [&](Connection& db) -> Result<Catalogue> {
            Catalogue catalogue;
            // The first query of a REPEATABLE READ transaction fixes the snapshot that the later
            // ones use, so the three lists below are exactly what this stamp describes.
            catalogue.stamp = KELVO_TRY(current_stamp(db));
            static const std::string tracks
                = std::string("SELECT ") + track_columns + " FROM tracks t WHERE NOT t.hidden ORDER BY t.seq";
            catalogue.tracks = all_rows(KELVO_TRY(db.query(tracks.c_str())), track_from);
            catalogue.collections = all_rows(
                KELVO_TRY(db.query("SELECT id, owner_id, name FROM collections ORDER BY seq")), collection_from);
            // Hidden tracks are left out of the list above and reported here with just their id,
            // file name and protection flag.
            catalogue.hidden_house_tracks = all_rows(
                KELVO_TRY(db.query("SELECT id, filename, protected::int FROM tracks WHERE hidden ORDER BY seq")),
                hidden_track_from);
            return catalogue;
        });
    }

    // Costs one small query, so a caller can compare it with the stamp of a catalogue it holds
    // before asking for a whole new one.
    Result<ChangeStamp> change_stamp() override
    {
        return statement([&](Connection& db) { return current_stamp(db); });
    }

    // A hidden track is reported like one that does not exist.
    Result<std::optional<Track>> published_track(std::string_view id) override
    {
        static const std::string sql
            = std::string("SELECT ") + track_columns + " FROM tracks t WHERE t.id = $1 AND NOT t.hidden";
        return read_first(sql.c_str(), track_from, id);
    }

    Result<std::vector<Track>> tracks_of(AccountId owner) override
    {
        static const std::string sql = std::string("SELECT ") + track_columns
            + " FROM tracks t JOIN collections c ON c.id = t.collection_id WHERE c.owner_id = $1 AND NOT t.hidden "
              "ORDER BY t.seq";
        return read_all(sql.c_str(), track_from, owner);
    }

    // Uses the same sum as the quota check in add_track, so the figures shown and the figures
    // enforced agree.
    Result<Usage> usage(AccountId owner) override
    {
        return statement([&](Connection& db) { return usage_of(db, owner); });
    }

    // Counts one vote per account and track. An empty optional means that no visible track has
    // this id. On a track with 7 votes the first vote answers 8 with counted set; a repeat by the
    // same account answers 8 with counted false.
    Result<std::optional<Vote>> cast_vote(AccountId voter, std::string_view track_id, Time now) override
    {
        return transaction(Access::write, [&](Connection& db) -> Result<std::optional<Vote>> {
            auto track
                = first_row(KELVO_TRY(db.query("SELECT seq, votes FROM tracks WHERE id = $1 AND NOT hidden", track_id)),
                    [](const Row& row) {
                        return std::pair { row.integer(0), row.integer(1) };
                    });
            if (!track)
                return std::optional<Vote> {};
            auto [seq, total] = *track;
            // The primary key of votes decides whether this is a repeat: on a conflict nothing is
            // inserted and the number of changed rows is 0, so a second vote is no error.
            const bool counted
                = KELVO_TRY(db.change("INSERT INTO votes (account_id, track_seq, created_at) VALUES ($1, $2, $3) "
                                      "ON CONFLICT (account_id, track_seq) DO NOTHING",
                      voter, seq, seconds(now)))
                == 1;
            if (counted) {
                // The total is kept on the track beside the rows in votes, so listing tracks needs
                // no counting. Both writes commit together, which keeps a vote from being recorded
                // without being added.
                KELVO_TRY(db.change("UPDATE tracks SET votes = votes + 1 WHERE seq = $1", seq));
                ++total;
            }
            return std::optional { Vote { .total = total, .counted = counted } };
        });
    }

    // Withdraws the account's own track if the pin version it presents is still current. The
    // checks run in the order found, owned, pin version, so a stale version is reported only for a
    // track the account owns.
    Result<Withdrawal> withdraw_track(AccountId account, std::string_view track_id, std::int64_t pin_version) override
    {
        return transaction(Access::write, [&](Connection& db) -> Result<Withdrawal> {
            struct Found {
                std::int64_t seq;
                AccountId owner;
                bool house;
            };
            auto found = first_row(KELVO_TRY(db.query("SELECT t.seq, c.owner_id, t.collection_id = $1 "
                                                      "FROM tracks t JOIN collections c ON c.id = t.collection_id "
                                                      "WHERE t.id = $2 AND NOT t.hidden",
                                       house_collection_id, track_id)),
                [](const Row& row) {
                    return Found { row.integer(0), row.integer(1), row.boolean(2) };
                });
            if (!found)
                return Withdrawal::not_found;
            if (found->owner != account)
                return Withdrawal::not_yours;
            // The version is read inside the write transaction, so a reset that commits at the
            // same time cannot slip in between this comparison and the withdrawal.
            if (KELVO_TRY(pin_version_of(db, pin_scope_of(account))) != pin_version)
                return Withdrawal::stale_pin_version;
            // A house track keeps its row, which lets catalogue list it as hidden and keeps its
            // digest in use. Another track's row is deleted: its votes go by cascade, and the
            // trigger on tracks lists the digest as released if no other track names it.
            if (found->house)
                KELVO_TRY(db.change("UPDATE tracks SET hidden = true WHERE seq = $1", found->seq));
            else
                KELVO_TRY(db.change("DELETE FROM tracks WHERE seq = $1", found->seq));
            return Withdrawal::withdrawn;
        });
    }

    // Asks for neither an account nor a pin version, and touches tracks of the house collection
    // alone. A track that is already hidden gives not_found, as does a track of another
    // collection.
    Result<Withdrawal> hide_house_track(std::string_view track_id) override
    {
        return transaction(Access::write, [&](Connection& db) -> Result<Withdrawal> {
            auto changed = KELVO_TRY(
                db.change("UPDATE tracks SET hidden = true WHERE id = $1 AND collection_id = $2 AND NOT hidden",
                    track_id, house_collection_id));
            return changed == 1 ? Withdrawal::withdrawn : Withdrawal::not_found;
        });
    }

    // A track whose expiry equals now is already expired: with now at 500, expiries of 499 and 500
    // go and 501 stays. Answers with the number of rows deleted; their audio files are left for
    // remove_unused_audio, which finds the digests listed by the trigger.
    Result<std::int64_t> remove_expired_tracks(Time now) override
    {
        return transaction(Access::write, [&](Connection& db) {
            return db.change("DELETE FROM tracks WHERE expires_at IS NOT NULL AND expires_at <= $1", seconds(now));
        });
    }

    // Hidden tracks are included, since their rows still name the audio. The C collation sorts by
    // byte value whatever the database's locale, and DISTINCT gives a digest shared by several
    // tracks once.
    Result<std::vector<std::string>> referenced_audio() override
    {
        return read_all("SELECT DISTINCT sha256 COLLATE \"C\" FROM tracks ORDER BY 1", text_from);
    }

    // Hidden tracks can be changed too, as the update matches on the id alone. False means no
    // track has the id. Size and digest change together, so the usage sums follow the new audio.
    Result<bool> replace_track_audio(std::string_view track_id, std::string_view sha256, std::int64_t bytes) override
    {
        KELVO_TRY(check_audio(sha256, bytes));
        return transaction(Access::write, [&](Connection& db) -> Result<bool> {
            // The digest the track named before is released with the change if nothing else names it (a trigger).
            return KELVO_TRY(
                       db.change("UPDATE tracks SET sha256 = $1, bytes = $2 WHERE id = $3", sha256, bytes, track_id))
                == 1;
        });
    }

    Result<AudioClaim> claim_audio(std::string_view sha256, std::string_view holder, Time now) override
    {
        // A claim has no size, so zero is passed merely to satisfy the size check; the digest is
        // what is being tested.
        KELVO_TRY(check_audio(sha256, 0));
        return transaction(Access::write, [&](Connection& db) -> Result<AudioClaim> {
            // Each call adds a row of its own, even for a digest that is already claimed, so
            // holders do not share a claim and letting one go leaves the others. While
            // remove_unused_audio holds its lock on the table, this insert waits.
            auto id = KELVO_TRY(db.query("INSERT INTO audio_claims (sha256, holder, taken_at) VALUES ($1, $2, $3) "
                                         "RETURNING id",
                                    sha256, holder, seconds(now)))
                          .integer(0, 0);
            return AudioClaim { .id = id, .sha256 = std::string(sha256), .holder = std::string(holder), .taken = now };
        });
    }

    // An id that is no longer there deletes nothing and still succeeds, so releasing a claim twice
    // does no harm.
    Result<void> release_audio_claim(std::int64_t claim) override
    {
        return transaction(Access::write, [&](Connection& db) -> Result<void> {
            // A digest left without a track or another claim is released by a trigger in the same statement.
            KELVO_TRY(db.change("DELETE FROM audio_claims WHERE id = $1", claim));
            return {};
        });
    }

    // Returns the claims of every holder, oldest id first; holder and taken time are what a caller
    // has to tell one process's claims from another's.
    Result<std::vector<AudioClaim>> audio_claims() override
    {
        return read_all("SELECT id, sha256, holder, taken_at FROM audio_claims ORDER BY id", audio_claim_from);
    }

    // Removes the files of digests that neither a track nor a claim names, drawing on the released
    // list and the caller's candidates. The remover runs inside the transaction, so a
    // serialization failure can call it a second time for a digest whose file is already gone.
    Result<std::vector<std::string>> remove_unused_audio(
        std::span<const std::string> candidates, const AudioRemover& remove) override
    {
        struct Removal {
            std::vector<std::string> removed;
            std::optional<Error> failure; // a removal that failed ends the call; what went before it is kept
        };
        auto removal = KELVO_TRY(transaction(Access::write, [&](Connection& db) -> Result<Removal> {
            // The claims table is locked before the snapshot is taken and until the last removal: no instance can
            // claim a digest meanwhile, and one that claims it afterwards finds no file and writes its own.
            KELVO_TRY(db.execute("LOCK TABLE audio_claims IN EXCLUSIVE MODE"));
            auto digests = all_rows(KELVO_TRY(db.query("SELECT sha256 FROM released_audio")), text_from);
            // Candidates that are not well-formed digests are skipped without an error, so a stray
            // name among them does not stop the rest.
            std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(digests),
                [](const std::string& digest) { return is_lower_hex(digest, 64); });
            // A digest can be both released and a candidate. Sorting brings equal ones together
            // for unique, so each is checked and removed once per run.
            std::sort(digests.begin(), digests.end());
            digests.erase(std::unique(digests.begin(), digests.end()), digests.end());

            Removal done;
            for (const auto& digest : digests) {
                // A digest named again leaves the list: when its track or claim goes, it is released anew.
                const bool named = KELVO_TRY(db.query("SELECT 1 FROM tracks WHERE sha256 = $1 UNION ALL "
                                                      "SELECT 1 FROM audio_claims WHERE sha256 = $1",
                                                 digest))
                                       .size()
                    != 0;
                if (!named) {
                    // Returning done as an ordinary answer, not as an error, makes the transaction
                    // commit: digests handled earlier stay off the released list, while the
                    // failing one, if it was listed, stays on it for the next call.
                    if (auto gone = remove(digest); !gone.ok()) {
                        done.failure = std::move(gone).take_error();
                        return done;
                    }
                    done.removed.push_back(digest);
                }
                // Reached for digests still in use as well as for removed ones. For a candidate
                // that was never listed it deletes nothing.
                KELVO_TRY(db.change("DELETE FROM released_audio WHERE sha256 = $1", digest));
            }
            return done;
        }));
        // The failure kept inside the answer becomes the call's error here, after the commit. The
        // caller then gets the error and not the list of files removed before it.
        if (removal.failure)
            return std::move(*removal.failure);
        return std::move(removal.removed);
    }

    // Without an account the shared anonymous scope is used. A scope that was never reset has no
    // row and is reported at version 1, and asking for it does not create one.
    Result<PinScope> pin_scope_for(std::optional<AccountId> account) override
    {
        auto scope = account ? pin_scope_of(*account) : std::string(anonymous_pin_scope);
        auto version = KELVO_TRY(statement([&](Connection& db) { return pin_version_of(db, scope); }));
        return PinScope { .scope = std::move(scope), .version = version };
    }

    // Raises a scope's version, which makes withdraw_track refuse requests that carry the old one.
    // A scope name that cannot be read, or one for an account that does not exist, gives an empty
    // optional.
    Result<std::optional<PinScope>> bump_pin_version(std::string_view scope) override
    {
        return transaction(Access::write, [&](Connection& db) -> Result<std::optional<PinScope>> {
            const auto name = read_pin_scope(scope);
            if (!name)
                return std::optional<PinScope> {};
            // The pin_scopes table has no foreign key to accounts, so this query is what keeps
            // rows for nonexistent accounts out. A scope without an account skips it.
            if (name->account
                && KELVO_TRY(db.query("SELECT 1 FROM accounts WHERE id = $1", *name->account)).size() == 0)
                return std::optional<PinScope> {};
            // A scope without a row is at version 1, so its first reset makes 2.
            auto version = KELVO_TRY(db.query("INSERT INTO pin_scopes AS p (scope, version) VALUES ($1, 2) "
                                              "ON CONFLICT (scope) DO UPDATE SET version = p.version + 1 "
                                              "RETURNING version",
                                         scope))
                               .integer(0, 0);
            return std::optional { PinScope { .scope = std::string(scope), .version = version } };
        });
    }

    // Stores the order as pending and grants nothing yet. The price and the referral reward are
    // written into the order, so a later confirmation pays the reward set now, whatever the terms
    // are by then.
    Result<Order> create_order(const NewOrder& order, Time now) override
    {
        return transaction(Access::write, [&](Connection& db) -> Result<Order> {
            auto id
                = KELVO_TRY(unused_id(db, "SELECT 1 FROM orders WHERE id = $1", "", lower_hex_digits, order_id_digits));
            KELVO_TRY(db.change("INSERT INTO orders (id, account_id, product, period, provider, amount, currency, "
                                "referral_reward, status, created_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                id, order.account, order.product, period_name(order.period), order.provider, order.amount,
                order.currency, order.referral_reward, order_status_name(OrderStatus::pending), seconds(now)));
            return added_order(id, order, now);
        });
    }

    // Lists the newest order first. order_from can fail on a row, unlike the converters given to
    // all_rows, hence the loop of its own; the first row that cannot be converted fails the whole
    // call.
    Result<std::vector<Order>> orders_of(AccountId account) override
    {
        return statement([&](Connection& db) -> Result<std::vector<Order>> {
            auto rows
                = KELVO_TRY(db.query("SELECT id, account_id, product, period, provider, amount, currency, status, "
                                     "created_at FROM orders WHERE account_id = $1 ORDER BY seq DESC",
                    account));
            std::vector<Order> orders;
            orders.reserve(static_cast<std::size_t>(rows.size()));
            for (int i = 0; i < rows.size(); ++i)
                orders.push_back(KELVO_TRY(order_from(Row { rows, i })));
            return orders;
        });
    }

    // Passing the account limits the search to its own orders, so somebody else's order answers
    // not_found and its existence is not revealed. Confirming and rejecting pass none and reach
    // any order.
    Result<OrderChange> cancel_order(AccountId account, std::string_view order_id, Time now) override
    {
        return decide_order(order_id, account, OrderStatus::cancelled, now);
    }

    Result<OrderChange> confirm_order(std::string_view order_id, Time now) override
    {
        return decide_order(order_id, std::nullopt, OrderStatus::paid, now);
    }

    Result<OrderChange> reject_order(std::string_view order_id, Time now) override
    {
        return decide_order(order_id, std::nullopt, OrderStatus::rejected, now);
    }

    // Three queries in one read transaction, so the code, the number of invited accounts and the
    // rewards all come from the same moment.
    Result<Partner> partner_of(AccountId account) override
    {
        return transaction(Access::read, [&](Connection& db) -> Result<Partner> {
            auto code = first_row(
                KELVO_TRY(db.query("SELECT referral_code FROM accounts WHERE id = $1", account)), text_from);
            // An account without a row is an error here, not an empty answer; the method expects
            // the id of an existing account.
            if (!code)
                return make_error("no account " + std::to_string(account));
            auto invited = KELVO_TRY(db.query("SELECT count(*) FROM accounts WHERE referrer_id = $1", account));
            Partner partner { .code = std::move(*code), .invited = invited.integer(0, 0), .rewards = {} };
            partner.rewards = all_rows(
                KELVO_TRY(db.query(
                    "SELECT amount, status FROM referral_rewards WHERE partner_id = $1 ORDER BY seq", account)),
                [](const Row& row) { return Reward { .amount = row.integer(0), .status = row.text(1) }; });
            return partner;
        });
    }

    Result<void> record_sign_in_failure(
        std::string_view login, std::string_view address, PreciseTime now, PreciseTime forgotten_until) override
    {
        // One statement, whose upsert holds the row: two instances recording at once each add their failure.
        return statement([&](Connection& db) -> Result<void> {
            // A row whose last failure is at or before forgotten_until starts again at 1. With 4
            // failures, the last at 1000, a limit of 1000 gives 1 and a limit of 999 gives 5.
            // Taking the greater time keeps an instance whose clock runs behind from moving the
            // last failure back.
            KELVO_TRY(db.change("INSERT INTO sign_in_failures AS f (login, address, failures, last_at_ms) "
                                "VALUES (kelvo_fold($1), $2, 1, $3) ON CONFLICT (login, address) DO UPDATE SET "
                                "failures = CASE WHEN f.last_at_ms <= $4 THEN 1 ELSE f.failures + 1 END, "
                                "last_at_ms = greatest(f.last_at_ms, $3)",
                login, address, milliseconds(now), milliseconds(forgotten_until)));
            return {};
        });
    }

    // Returns the stored row even when its last failure is old enough to be forgotten; the time
    // comes with the count so that the caller can judge. An empty optional means no failure is
    // recorded for this login and address.
    Result<std::optional<SignInFailures>> sign_in_failures(std::string_view login, std::string_view address) override
    {
        return read_first("SELECT failures, last_at_ms FROM sign_in_failures WHERE login = kelvo_fold($1) AND "
                          "address = $2",
            sign_in_failures_from, login, address);
    }

    // Clears one login at one address; failures counted for the same login from other addresses
    // stay.
    Result<void> forget_sign_in_failures(std::string_view login, std::string_view address) override
    {
        return statement([&](Connection& db) -> Result<void> {
            KELVO_TRY(db.change(
                "DELETE FROM sign_in_failures WHERE login = kelvo_fold($1) AND address = $2", login, address));
            return {};
        });
    }

    // The answer reads the other way round from what one might expect: an empty optional means the
    // registration was admitted and recorded, and a time means it was refused.
    Result<std::optional<PreciseTime>> take_registration(
        std::string_view address, PreciseTime now, PreciseTime window_start, std::int64_t most) override
    {
        // SERIALIZABLE: of two instances counting the same address at once, one runs again and sees the other's row.
        return transaction(Access::write, [&](Connection& db) -> Result<std::optional<PreciseTime>> {
            // The window is open at its start: a registration made exactly at window_start no
            // longer counts. The minimum is fetched along with the count so that a refusal needs
            // no second query.
            auto counted = KELVO_TRY(db.query("SELECT count(*), min(at_ms) FROM registrations WHERE address = $1 "
                                              "AND at_ms > $2",
                address, milliseconds(window_start)));
            // With a limit of 3, two counted registrations let this one in, and three refuse it.
            // The time returned is that of the oldest one still counted, the first to leave the
            // window.
            if (counted.integer(0, 0) >= most)
                return std::optional { precise_time_from(counted.integer(0, 1)) };
            KELVO_TRY(
                db.change("INSERT INTO registrations (address, at_ms) VALUES ($1, $2)", address, milliseconds(now)));
            return std::optional<PreciseTime> {};
        });
    }

    // Each deletion commits by itself, so the first stands even if the second fails. Both include
    // the limit itself, which matches the reading side: a failure at the limit starts a new count,
    // and a registration at the window's start is not counted.
    Result<void> forget_throttle_until(PreciseTime failures_until, PreciseTime registrations_until) override
    {
        return statement([&](Connection& db) -> Result<void> {
            KELVO_TRY(db.change("DELETE FROM sign_in_failures WHERE last_at_ms <= $1", milliseconds(failures_until)));
            KELVO_TRY(db.change("DELETE FROM registrations WHERE at_ms <= $1", milliseconds(registrations_until)));
            return {};
        });
    }

    // Runs `body` in one transaction on a pooled connection: SERIALIZABLE for writes, so every rule it checks
    // still holds when it commits, whatever other instances wrote meanwhile; a snapshot for reads. A
    // serialization failure runs the whole body again, a bounded number of times.
    template <typename Body> auto transaction(Access access, Body body) -> decltype(body(std::declval<Connection&>()))
    {
        using Answer = decltype(body(std::declval<Connection&>()));
        // The connection is taken once and kept through every attempt, pauses included, so a
        // transaction that has to run again does not queue for another one.
        auto lease = KELVO_TRY(m_pool.take());
        Connection& db = *lease;
        for (int attempt = 1;; ++attempt) {
            KELVO_TRY(db.execute(access == Access::write ? "BEGIN ISOLATION LEVEL SERIALIZABLE"
                                                         : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
            Answer answer = body(db);
            // A refusal such as login_taken is an ordinary answer and arrives here too; its
            // transaction commits without having changed anything. Errors alone take the other
            // branch.
            if (answer.ok()) {
                // PostgreSQL may detect a serialization conflict as late as the commit, so the
                // answer counts for nothing until this succeeds. A failed COMMIT has already ended
                // the transaction, which is why no rollback follows.
                auto committed = db.execute("COMMIT");
                if (committed.ok())
                    return answer;
                if (!db.may_retry() || attempt == transaction_attempts)
                    return std::move(committed).take_error();
            } else {
                // A conflict can also strike a statement inside the body. The rollback comes
                // before any new attempt, since PostgreSQL refuses further work in a failed
                // transaction; errors that may not be retried, and the tenth failure, go to the
                // caller unchanged.
                const bool may_retry = db.may_retry();
                db.rollback();
                if (!may_retry || attempt == transaction_attempts)
                    return answer;
            }
            back_off(attempt);
        }
    }

private:
    // A single statement needs no transaction around it: it reads one snapshot of its own.
    template <typename Body> auto statement(Body body) -> decltype(body(std::declval<Connection&>()))
    {
        // The lease lives until the body has returned, so the rows it reads are converted while
        // the connection is still held. Nothing is retried here: an error goes straight to the
        // caller.
        auto lease = KELVO_TRY(m_pool.take());
        return body(*lease);
    }

    // Applied before a transaction begins, so bad input costs no connection. The size may be zero.
    // The tables check length and sign themselves, but not that the digest is made of hex digits.
    static Result<void> check_audio(std::string_view sha256, std::int64_t bytes)
    {
        if (!is_lower_hex(sha256, 64))
            return make_error("an audio digest must be 64 lower-case hex digits");
        if (bytes < 0)
            return make_error("audio cannot have a negative size");
        return {};
    }

    // A short random pause that grows with each attempt, so the transactions that collided do not collide again.
    static void back_off(int attempt)
    {
        // One generator per thread needs no lock, and each is seeded by itself, so threads do not
        // draw the same pauses.
        thread_local std::minstd_rand random { std::random_device {}() };
        // After the first attempt the pause is 0 to 1000 microseconds, after the third 0 to 3000.
        // The tenth attempt returns without one, so the pauses requested add up to 45 milliseconds
        // at most.
        std::uniform_int_distribution<int> micros(0, 1000 * attempt);
        std::this_thread::sleep_for(std::chrono::microseconds(micros(random)));
    }

    // Runs one query outside a transaction and converts all its rows. The values fill $1, $2 and
    // so on in the order given.
    template <typename Convert, typename... Values>
    auto read_all(const char* sql, Convert convert, const Values&... values)
        -> Result<decltype(all_rows(std::declval<const Rows&>(), convert))>
    {
        return statement([&](Connection& db) -> Result<decltype(all_rows(std::declval<const Rows&>(), convert))> {
            return all_rows(KELVO_TRY(db.query(sql, values...)), convert);
        });
    }

    // The same for queries where one row at most is wanted; no row gives an empty optional inside
    // a successful result.
    template <typename Convert, typename... Values>
    auto read_first(const char* sql, Convert convert, const Values&... values)
        -> Result<decltype(first_row(std::declval<const Rows&>(), convert))>
    {
        return statement([&](Connection& db) -> Result<decltype(first_row(std::declval<const Rows&>(), convert))> {
            return first_row(KELVO_TRY(db.query(sql, values...)), convert);
        });
    }

    // The snapshot names every transaction whose writes it sees, across all instances: equal snapshots see the
    // same rows, and any commit anywhere gives the next one another text.
    static Result<ChangeStamp> current_stamp(Connection& db)
    {
        // Snapshot text has the form xmin:xmax:list of running transactions. For 10:14:10,12
        // others is 14 and own is the hash of the whole text. When 12 ends, the text becomes
        // 10:14:10 while 14 stays, so the upper bound alone would miss that change. A rolled-back
        // transaction can change the stamp too, so a new stamp does not prove that rows differ.
        auto rows = KELVO_TRY(db.query("SELECT pg_snapshot_xmax(s)::text, s::text FROM pg_current_snapshot() s"));
        return ChangeStamp { .others = rows.integer(0, 0), .own = folded(rows.text(0, 1)) };
    }

    // A random id that no row holds yet; the caller is inside a write transaction.
    static Result<std::string> unused_id(
        Connection& db, const char* lookup, std::string_view prefix, std::string_view alphabet, std::size_t length)
    {
        // Each turn draws a new text and looks it up; length leaves out the prefix. The lookup
        // must take the whole id as $1 and return a row when it is in use. The number of attempts
        // is bounded, so a nearly exhausted set of ids ends in an error and not in an endless
        // loop.
        for (int attempt = 0; attempt < id_attempts; ++attempt) {
            auto id = std::string(prefix) + KELVO_TRY(random_text(alphabet, length));
            if (KELVO_TRY(db.query(lookup, id)).size() == 0)
                return id;
        }
        return make_error("no unused random id after " + std::to_string(id_attempts) + " attempts");
    }

    static Result<Usage> usage_of(Connection& db, AccountId owner)
    {
        // Without tracks the sum would be null, and coalesce turns it into 0. Hidden tracks count
        // neither as bytes nor as tracks, so hiding a house track frees its owner's share.
        auto rows = KELVO_TRY(db.query("SELECT coalesce(sum(t.bytes), 0), count(*) FROM tracks t JOIN collections c "
                                       "ON c.id = t.collection_id WHERE c.owner_id = $1 AND NOT t.hidden",
            owner));
        return Usage { .bytes = rows.integer(0, 0), .tracks = rows.integer(0, 1) };
    }

    static Result<std::int64_t> pin_version_of(Connection& db, std::string_view scope)
    {
        auto version
            = first_row(KELVO_TRY(db.query("SELECT version FROM pin_scopes WHERE scope = $1", scope)), integer_from);
        // A missing row stands for version 1, which fits bump_pin_version, whose first insert
        // writes 2.
        return version.value_or(1);
    }

    // Moves a pending order to `status`. With `account`, only that account's orders are found.
    Result<OrderChange> decide_order(
        std::string_view order_id, std::optional<AccountId> account, OrderStatus status, Time now)
    {
        return transaction(Access::write, [&](Connection& db) -> Result<OrderChange> {
            struct Found {
                AccountId account;
                std::string product;
                std::string period;
                std::string status;
                std::int64_t reward;
            };
            auto found = first_row(KELVO_TRY(db.query("SELECT account_id, product, period, status, referral_reward "
                                                      "FROM orders WHERE id = $1",
                                       order_id)),
                [](const Row& row) {
                    return Found { row.integer(0), row.text(1), row.text(2), row.text(3), row.integer(4) };
                });
            // An order of another account gets the same answer as an order that does not exist.
            if (!found || (account && found->account != *account))
                return OrderChange::not_found;
            // A decided order is final. Confirming one twice answers not_pending the second time,
            // so its paid period and reward are not granted again.
            if (found->status != order_status_name(OrderStatus::pending))
                return OrderChange::not_pending;
            // The status changes before the grant, but both belong to one transaction: if the
            // grant fails, the order goes back to pending and can be confirmed again.
            KELVO_TRY(db.change("UPDATE orders SET status = $1, decided_at = $2 WHERE id = $3",
                order_status_name(status), seconds(now), order_id));
            if (status == OrderStatus::paid)
                KELVO_TRY(grant_order(db, found->account, found->product, KELVO_TRY(period_from(found->period)),
                    found->reward, order_id, now));
            return OrderChange::done;
        });
    }

    // What a paid order gives: its paid period (extended when the same thing is still running), and the referrer's
    // reward.
    static Result<void> grant_order(Connection& db, AccountId account, std::string_view product, Period period,
        std::int64_t reward, std::string_view order_id, Time now)
    {
        static const std::string sql = std::string("SELECT ") + account_columns + " FROM accounts a WHERE a.id = $1";
        // The account is read before any update because paid_period needs the periods it currently
        // has to tell an extension from a new start.
        auto holder = first_row(KELVO_TRY(db.query(sql.c_str(), account)), account_from);
        if (!holder)
            return make_error("an order names the missing account " + std::to_string(account));
        const auto paid = paid_period(*holder, product, period, now);
        // Extra storage runs on its own clock: it moves extra_until and leaves the role, the paid
        // period and the expiry of tracks as they are.
        if (paid.extra_storage) {
            KELVO_TRY(db.change("UPDATE accounts SET extra_until = $1 WHERE id = $2", seconds(paid.until), account));
        } else {
            KELVO_TRY(db.change("UPDATE accounts SET role = $1, paid_until = $2 WHERE id = $3", paid.role,
                seconds(paid.until), account));
            // What was published on the free plan stays on the paid one: those tracks no longer expire.
            KELVO_TRY(db.change("UPDATE tracks SET expires_at = NULL WHERE expires_at IS NOT NULL AND collection_id IN "
                                "(SELECT id FROM collections WHERE owner_id = $1)",
                account));
        }
        // The reward is the amount stored in the order, and it goes to the account that referred
        // the buyer. Without a referrer, or with a reward of zero, no row is written. The unique
        // order_id in referral_rewards allows one reward per order.
        if (holder->referrer && reward > 0) {
            KELVO_TRY(db.change("INSERT INTO referral_rewards (partner_id, order_id, amount, status, created_at) "
                                "VALUES ($1, $2, $3, 'available', $4)",
                *holder->referrer, order_id, reward, seconds(now)));
        }
        return {};
    }

    // The one member the methods share; everything else they work with is local to the call or in
    // the database.
    postgres::Pool m_pool;
};

} // namespace

Result<std::unique_ptr<Store>> open_postgres_store(const std::string& uri)
{
    // Migration runs on a connection of its own before the store exists, so none of its queries
    // can meet an older schema. If connecting or migrating fails, the caller gets that error and
    // no store.
    auto connection = KELVO_TRY(Connection::open(uri));
    KELVO_TRY(migrate(connection));
    return std::unique_ptr<Store> { std::make_unique<PostgresStore>(uri) };
}

} // namespace kelvo::service
