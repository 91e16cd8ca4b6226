/*
 * Keeps accounts, collections, tracks, votes, orders, audio claims, PIN versions and throttling
 * records in one SQLite database, behind the Store interface. open_sqlite_store opens the
 * connection, brings the schema up to date and hands the connection to the store object. A call
 * there takes the mutex, runs its SQL on that shared connection and turns rows into values through
 * a convert function. Methods that check first and write afterwards do both inside one write
 * transaction, and only the path that reaches commit keeps its changes. Expected refusals come
 * back as ordinary values, while database failures travel up as errors through KELVO_TRY.
 */
#include "base/hex.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "store/store_values.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

namespace kelvo::service {

namespace {

using sqlite::Connection;
using sqlite::Query;
using sqlite::Transaction;
using sqlite::TransactionKind;
using namespace store_values;

// Each column is qualified with `a`, so a query that uses this list must give accounts that alias,
// also when it joins another table. The rows go to account_from, so the list and that function
// have to change together.
constexpr auto account_columns = "a.id, a.login, a.name, a.password_hash, a.role, a.paid_until, a.extra_until, "
                                 "a.house_owner, a.referral_code, a.referrer_id, a.created_at";

// Reads every row of a query through `convert`.
template <typename Convert> auto all_rows(Query query, Convert convert) -> Result<std::vector<decltype(convert(query))>>
{
    // An empty result set gives an empty vector, not an error. If a later step fails, KELVO_TRY
    // returns the error and the rows gathered so far are dropped, so a caller never takes a
    // partial list for a full one.
    std::vector<decltype(convert(query))> rows;
    while (KELVO_TRY(query.step()))
        rows.push_back(convert(query));
    return rows;
}

// Reads the first row of a query through `convert`, if there is one.
template <typename Convert>
auto first_row(Query query, Convert convert) -> Result<std::optional<decltype(convert(query))>>
{
    // No row is a normal answer here and becomes an empty optional; only a failing step is an
    // error. Further rows are never read, so a query that can match several needs its own ORDER BY
    // if it matters which one comes first.
    if (!KELVO_TRY(query.step()))
        return std::optional<decltype(convert(query))> {};
    return std::optional { convert(query) };
}

// Only asks whether a first row arrives and reads no column, which is why the lookups passed in
// select a plain 1.
Result<bool> exists(Query query) { return query.step(); }

// Each public method locks m_mutex itself, and the private helpers that use the database expect it
// to be held already. The mutex is not recursive, so a public method that called another public
// one would lock up; shared work belongs in a private helper.
class SqliteStore final : public Store {
public:
    explicit SqliteStore(Connection connection)
        : m_db(std::move(connection))
    {
    }

    // The checks and the inserts share one write transaction, so no other writer can take the
    // login or become house owner in between. Each refusal returns before the commit, and the
    // order of the checks decides which refusal is reported when several apply.
    Result<Outcome<Account, AccountRefusal>> create_account(const NewAccount& fresh, Time now) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        if (KELVO_TRY(exists(KELVO_TRY(m_db.query("SELECT 1 FROM accounts WHERE login = ?", fresh.login)))))
            return Outcome<Account, AccountRefusal> { AccountRefusal::login_taken };
        bool house_owner = fresh.kind == AccountKind::house_owner;
        if (house_owner && KELVO_TRY(exists(KELVO_TRY(m_db.query("SELECT 1 FROM accounts WHERE house_owner = 1")))))
            return Outcome<Account, AccountRefusal> { AccountRefusal::house_owner_exists };
        std::optional<AccountId> referrer;
        // An empty code means the account has no referrer. A code that is given but matches no
        // account refuses the whole creation instead of being dropped silently.
        if (!fresh.referrer_code.empty()) {
            referrer = KELVO_TRY(
                first_row(KELVO_TRY(m_db.query("SELECT id FROM accounts WHERE referral_code = ?", fresh.referrer_code)),
                    [](const Query& row) { return row.integer(0); }));
            if (!referrer)
                return Outcome<Account, AccountRefusal> { AccountRefusal::unknown_referrer_code };
        }
        auto code = KELVO_TRY(
            unused_id("SELECT 1 FROM accounts WHERE referral_code = ?", "", referral_letters, referral_code_length));
        KELVO_TRY(m_db.change("INSERT INTO accounts (login, name, password_hash, role, house_owner, referral_code, "
                              "referrer_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            fresh.login, fresh.name, fresh.password_hash, house_owner ? owner_role : free_plan, house_owner ? 1 : 0,
            code, referrer, seconds(now)));
        // Must be read before the next insert on this connection, which can replace the value: the
        // house owner's collection is inserted just below and needs this account id as its owner.
        AccountId id = m_db.last_insert_id();
        // The house collection has a fixed id and comes into being together with its owner. Other
        // methods recognise house tracks by comparing a track's collection with that id.
        if (house_owner) {
            KELVO_TRY(m_db.change("INSERT INTO collections (id, owner_id, name, created_at) VALUES (?, ?, ?, ?)",
                house_collection_id, id, house_collection_name, seconds(now)));
        }
        // Reading the row back, still inside the transaction, picks up the columns the insert
        // leaves out, such as paid_until and extra_until, as the table filled them.
        auto account = KELVO_TRY(account_where_id(id));
        if (!account)
            return make_error("the new account " + std::to_string(id) + " cannot be read back");
        KELVO_TRY(transaction.commit());
        return Outcome<Account, AccountRefusal> { std::move(*account) };
    }

    Result<std::optional<Account>> find_account_by_login(std::string_view login) override
    {
        std::scoped_lock lock { m_mutex };
        // Built on the first call and kept for the life of the program, so later calls reuse the
        // same text.
        static const std::string sql = std::string("SELECT ") + account_columns + " FROM accounts a WHERE a.login = ?";
        return first_row(KELVO_TRY(m_db.query(sql.c_str(), login)), account_from);
    }

    // Replaces the hash and deletes the account's tokens in one commit, so a token issued under
    // the old password stops matching together with the change. Returns false for an unknown
    // login.
    Result<bool> set_password_hash(std::string_view login, std::string_view password_hash) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        // The login column compares without letter case, as in find_account_by_login.
        auto changed
            = KELVO_TRY(m_db.change("UPDATE accounts SET password_hash = ? WHERE login = ?", password_hash, login));
        // An unknown login changes no row, so the method leaves before touching tokens and without
        // a commit.
        if (changed != 1)
            return false;
        KELVO_TRY(
            m_db.change("DELETE FROM tokens WHERE account_id = (SELECT id FROM accounts WHERE login = ?)", login));
        KELVO_TRY(transaction.commit());
        return true;
    }

    Result<std::optional<Account>> house_owner() override
    {
        std::scoped_lock lock { m_mutex };
        static const std::string sql
            = std::string("SELECT ") + account_columns + " FROM accounts a WHERE a.house_owner = 1";
        return first_row(KELVO_TRY(m_db.query(sql.c_str())), account_from);
    }

    // The hash is checked before the lock is taken, so a malformed one never reaches the database.
    // The caller passes the hash, not the token itself, and account_for_token_hash later looks for
    // exactly the same text.
    Result<void> add_token(AccountId account, std::string_view token_hash, Time now) override
    {
        if (!is_lower_hex(token_hash, 64))
            return make_error("a token hash must be 64 lower-case hex digits");
        std::scoped_lock lock { m_mutex };
        KELVO_TRY(m_db.change(
            "INSERT INTO tokens (hash, account_id, created_at) VALUES (?, ?, ?)", token_hash, account, seconds(now)));
        return {};
    }

    Result<std::optional<Account>> account_for_token_hash(std::string_view token_hash) override
    {
        std::scoped_lock lock { m_mutex };
        static const std::string sql = std::string("SELECT ") + account_columns
            + " FROM tokens t JOIN accounts a ON a.id = t.account_id WHERE t.hash = ?";
        return first_row(KELVO_TRY(m_db.query(sql.c_str(), token_hash)), account_from);
    }

    // `most` limits how many collections the owner may have, and without it there is no limit.
    // Counting and inserting in one write transaction keeps two simultaneous calls from both
    // taking the last place.
    Result<Outcome<Collection, CollectionRefusal>> create_collection(
        AccountId owner, std::string_view name, std::optional<std::int64_t> most, Time now) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        if (most) {
            // The house collection does not use up a place. With a limit of 3, an owner of two
            // other collections has 2 >= 3 false and gets a third; the next call finds 3 >= 3 and
            // is refused.
            auto count = KELVO_TRY(m_db.query(
                "SELECT count(*) FROM collections WHERE owner_id = ? AND id <> ?", owner, house_collection_id));
            // An aggregate without GROUP BY yields exactly one row, even over no collections, so
            // the answer of step needs no test beyond its error.
            KELVO_TRY(count.step());
            if (count.integer(0) >= *most)
                return Outcome<Collection, CollectionRefusal> { CollectionRefusal::too_many };
        }
        auto id = KELVO_TRY(
            unused_id("SELECT 1 FROM collections WHERE id = ?", "c", lower_hex_digits, collection_id_digits));
        KELVO_TRY(m_db.change("INSERT INTO collections (id, owner_id, name, created_at) VALUES (?, ?, ?, ?)", id, owner,
            name, seconds(now)));
        KELVO_TRY(transaction.commit());
        return Outcome<Collection, CollectionRefusal> { Collection {
            .id = id, .owner = owner, .name = std::string(name) } };
    }

    Result<std::vector<Collection>> collections_of(AccountId owner) override
    {
        std::scoped_lock lock { m_mutex };
        return all_rows(
            KELVO_TRY(m_db.query("SELECT id, owner_id, name FROM collections WHERE owner_id = ? ORDER BY seq", owner)),
            collection_from);
    }

    Result<std::optional<Collection>> collection(std::string_view id) override
    {
        std::scoped_lock lock { m_mutex };
        return first_row(
            KELVO_TRY(m_db.query("SELECT id, owner_id, name FROM collections WHERE id = ?", id)), collection_from);
    }

    // Adds a track to a collection the uploader owns. An unknown collection, someone else's
    // collection and a full quota are separate refusals, tested in that order, and none of them
    // reaches the insert.
    Result<Outcome<Track, TrackRefusal>> add_track(
        AccountId uploader, const NewTrack& track, std::optional<Quota> quota, Time now) override
    {
        KELVO_TRY(check_audio(track.sha256, track.bytes));
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        auto owner = KELVO_TRY(
            first_row(KELVO_TRY(m_db.query("SELECT owner_id FROM collections WHERE id = ?", track.collection_id)),
                [](const Query& row) { return row.integer(0); }));
        if (!owner)
            return Outcome<Track, TrackRefusal> { TrackRefusal::unknown_collection };
        if (*owner != uploader)
            return Outcome<Track, TrackRefusal> { TrackRefusal::not_your_collection };
        // Without a quota nothing is measured. Filling it exactly is allowed: with 900 of 1000
        // bytes used, a track of 100 bytes passes and one of 101 is refused. Since usage is read
        // inside the write transaction, two uploads cannot both count on the same remaining space.
        if (quota) {
            auto used = KELVO_TRY(usage_of(uploader));
            if (used.bytes + track.bytes > quota->bytes || used.tracks + 1 > quota->tracks)
                return Outcome<Track, TrackRefusal> { TrackRefusal::over_quota };
        }
        auto id = KELVO_TRY(unused_id("SELECT 1 FROM tracks WHERE id = ?", "t", lower_hex_digits, track_id_digits));
        KELVO_TRY(m_db.change(
            "INSERT INTO tracks (id, collection_id, filename, title, artist, protected, allow_download, "
            "bytes, sha256, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            id, track.collection_id, track.filename, track.title, track.artist, track.is_protected ? 1 : 0,
            track.allow_download ? 1 : 0, track.bytes, track.sha256, seconds(now), optional_seconds(track.expires)));
        KELVO_TRY(transaction.commit());
        // The answer is built from the values just stored, without reading the row back, so a
        // column added to the insert has to be considered in added_track as well.
        return Outcome<Track, TrackRefusal> { added_track(id, track, now) };
    }

    Result<Catalogue> catalogue() override
    {
        std::scoped_lock lock { m_mutex };
        // One snapshot, so a track never names a collection the same answer lacks.
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::read));
        Catalogue catalogue;
        // Taken under the same lock and in the same transaction as the lists, so a caller can hold
        // it against a later change_stamp to learn whether the lists may be out of date.
        catalogue.stamp = KELVO_TRY(current_stamp());
        catalogue.tracks = KELVO_TRY(all_rows(
            KELVO_TRY(m_db.query("SELECT id, collection_id, filename, title, artist, protected, allow_download, bytes, "
                                 "sha256, votes, created_at, expires_at FROM tracks WHERE hidden = 0 ORDER BY seq")),
            track_from));
        catalogue.collections = KELVO_TRY(all_rows(
            KELVO_TRY(m_db.query("SELECT id, owner_id, name FROM collections ORDER BY seq")), collection_from));
        // Hidden tracks stay out of the main list and are reported apart, with no more than id,
        // filename and protection. withdraw_track and hide_house_track are what put tracks in this
        // state.
        catalogue.hidden_house_tracks
            = KELVO_TRY(all_rows(KELVO_TRY(m_db.query("SELECT id, filename, protected FROM tracks WHERE hidden = 1 "
                                                      "ORDER BY seq")),
                hidden_track_from));
        KELVO_TRY(transaction.commit());
        return catalogue;
    }

    Result<ChangeStamp> change_stamp() override
    {
        std::scoped_lock lock { m_mutex };
        return current_stamp();
    }

    // A hidden track and an unknown id give the same empty answer, so a caller cannot tell them
    // apart here.
    Result<std::optional<Track>> published_track(std::string_view id) override
    {
        std::scoped_lock lock { m_mutex };
        return first_row(
            KELVO_TRY(m_db.query("SELECT id, collection_id, filename, title, artist, protected, allow_download, bytes, "
                                 "sha256, votes, created_at, expires_at FROM tracks WHERE id = ? AND hidden = 0",
                id)),
            track_from);
    }

    // A track row names its collection, not an account, so ownership is found through the join.
    // The columns keep the order used in catalogue and published_track because all three feed
    // track_from.
    Result<std::vector<Track>> tracks_of(AccountId owner) override
    {
        std::scoped_lock lock { m_mutex };
        return all_rows(
            KELVO_TRY(m_db.query(
                "SELECT t.id, t.collection_id, t.filename, t.title, t.artist, t.protected, t.allow_download, "
                "t.bytes, t.sha256, t.votes, t.created_at, t.expires_at FROM tracks t JOIN collections c "
                "ON c.id = t.collection_id WHERE c.owner_id = ? AND t.hidden = 0 ORDER BY t.seq",
                owner)),
            track_from);
    }

    Result<Usage> usage(AccountId owner) override
    {
        std::scoped_lock lock { m_mutex };
        return usage_of(owner);
    }

    // Counts at most one vote per account and track. The vote row and the total kept on the track
    // change in one transaction, so the two stay in step. An unknown or hidden track gives an
    // empty answer.
    Result<std::optional<Vote>> cast_vote(AccountId voter, std::string_view track_id, Time now) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        auto track = KELVO_TRY(
            first_row(KELVO_TRY(m_db.query("SELECT seq, votes FROM tracks WHERE id = ? AND hidden = 0", track_id)),
                [](const Query& row) {
                    return std::pair { row.integer(0), row.integer(1) };
                }));
        if (!track)
            return std::optional<Vote> {};
        auto [seq, total] = *track;
        // A repeated vote hits the conflict clause and changes 0 rows, so `counted` is false and
        // the total is left alone. With 7 votes, a first vote returns 8 and counted; the same
        // account voting again gets 8 and not counted.
        bool counted = KELVO_TRY(m_db.change("INSERT INTO votes (account_id, track_seq, created_at) VALUES (?, ?, ?) "
                                             "ON CONFLICT (account_id, track_seq) DO NOTHING",
                           voter, seq, seconds(now)))
            == 1;
        if (counted) {
            KELVO_TRY(m_db.change("UPDATE tracks SET votes = votes + 1 WHERE seq = ?", seq));
            // The total was read before the update, so the local copy has to follow it for the
            // answer to match the stored row.
            ++total;
        }
        KELVO_TRY(transaction.commit());
        return std::optional { Vote { .total = total, .counted = counted } };
    }

    // Takes a track out of publication for its owner. The caller passes the PIN version it worked
    // with; if bump_pin_version has moved that account's scope on since, the withdrawal is
    // refused. Comparing inside the write transaction means no reset can slip in between the check
    // and the removal.
    Result<Withdrawal> withdraw_track(AccountId account, std::string_view track_id, std::int64_t pin_version) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        struct Found {
            std::int64_t seq;
            AccountId owner;
            bool house;
        };
        auto found
            = KELVO_TRY(first_row(KELVO_TRY(m_db.query("SELECT t.seq, c.owner_id, t.collection_id = ? "
                                                       "FROM tracks t JOIN collections c ON c.id = t.collection_id "
                                                       "WHERE t.id = ? AND t.hidden = 0",
                                      house_collection_id, track_id)),
                [](const Query& row) {
                    // SQLite returns the comparison with the house collection id as 0 or 1, which
                    // becomes the `house` flag.
                    return Found { row.integer(0), row.integer(1), row.integer(2) != 0 };
                }));
        if (!found)
            return Withdrawal::not_found;
        if (found->owner != account)
            return Withdrawal::not_yours;
        if (KELVO_TRY(pin_version_of(pin_scope_of(account))) != pin_version)
            return Withdrawal::stale_pin_version;
        // A house track keeps its row and is only marked hidden, so catalogue can go on listing it
        // among the hidden house tracks. Any other track is deleted.
        if (found->house)
            KELVO_TRY(m_db.change("UPDATE tracks SET hidden = 1 WHERE seq = ?", found->seq));
        else
            KELVO_TRY(m_db.change("DELETE FROM tracks WHERE seq = ?", found->seq));
        KELVO_TRY(transaction.commit());
        return Withdrawal::withdrawn;
    }

    // Asks for neither owner nor PIN version, unlike withdraw_track, so the caller must have
    // settled that the action is allowed. Only a house track that is still visible matches; hiding
    // the same one twice gives withdrawn and then not_found.
    Result<Withdrawal> hide_house_track(std::string_view track_id) override
    {
        std::scoped_lock lock { m_mutex };
        auto changed
            = KELVO_TRY(m_db.change("UPDATE tracks SET hidden = 1 WHERE id = ? AND collection_id = ? AND hidden = 0",
                track_id, house_collection_id));
        return changed == 1 ? Withdrawal::withdrawn : Withdrawal::not_found;
    }

    // A track whose expiry equals `now` already goes, and one without an expiry stays. The result
    // is the number of tracks deleted.
    Result<std::int64_t> remove_expired_tracks(Time now) override
    {
        std::scoped_lock lock { m_mutex };
        // One statement: its votes go with it in the same implicit transaction.
        return m_db.change("DELETE FROM tracks WHERE expires_at IS NOT NULL AND expires_at <= ?", seconds(now));
    }

    // Hidden tracks are included because their rows still name audio. Digests held only by a claim
    // are not in this list; audio_claims reports those.
    Result<std::vector<std::string>> referenced_audio() override
    {
        std::scoped_lock lock { m_mutex };
        return all_rows(KELVO_TRY(m_db.query("SELECT DISTINCT sha256 FROM tracks ORDER BY sha256")),
            [](const Query& row) { return row.text(0); });
    }

    // Returns false when no track has this id. Hidden tracks are updated too, since the statement
    // does not look at that flag.
    Result<bool> replace_track_audio(std::string_view track_id, std::string_view sha256, std::int64_t bytes) override
    {
        KELVO_TRY(check_audio(sha256, bytes));
        std::scoped_lock lock { m_mutex };
        // The digest the track named before is released with the change if nothing else names it (a trigger).
        return KELVO_TRY(m_db.change("UPDATE tracks SET sha256 = ?, bytes = ? WHERE id = ?", sha256, bytes, track_id))
            == 1;
    }

    // Holds a digest that may not belong to any track yet, so that remove_unused_audio leaves its
    // file alone. Each call makes a claim of its own, even for the same digest and holder, and
    // each has to be released by its id.
    Result<AudioClaim> claim_audio(std::string_view sha256, std::string_view holder, Time now) override
    {
        // A claim has no size, so 0 is passed merely to satisfy the size check; the digest is what
        // is tested.
        KELVO_TRY(check_audio(sha256, 0));
        std::scoped_lock lock { m_mutex };
        KELVO_TRY(m_db.change(
            "INSERT INTO audio_claims (sha256, holder, taken_at) VALUES (?, ?, ?)", sha256, holder, seconds(now)));
        return AudioClaim {
            .id = m_db.last_insert_id(), .sha256 = std::string(sha256), .holder = std::string(holder), .taken = now
        };
    }

    // Releasing an id that no longer exists deletes nothing and still succeeds, so a repeated
    // release does no harm.
    Result<void> release_audio_claim(std::int64_t claim) override
    {
        std::scoped_lock lock { m_mutex };
        // A digest left without a track or another claim is released by a trigger in the same statement.
        KELVO_TRY(m_db.change("DELETE FROM audio_claims WHERE id = ?", claim));
        return {};
    }

    Result<std::vector<AudioClaim>> audio_claims() override
    {
        std::scoped_lock lock { m_mutex };
        return all_rows(KELVO_TRY(m_db.query("SELECT id, sha256, holder, taken_at FROM audio_claims ORDER BY id")),
            audio_claim_from);
    }

    // Calls `remove` for each listed or suggested digest that no track and no claim names, and
    // returns the digests removed. The callback runs while the mutex and the write transaction are
    // held: it must not call back into this store, which would lock up, and a slow one holds up
    // other writers.
    Result<std::vector<std::string>> remove_unused_audio(
        std::span<const std::string> candidates, const AudioRemover& remove) override
    {
        std::scoped_lock lock { m_mutex };
        // The write lock is held from the first look to the last removal: no process can claim a digest meanwhile,
        // and one that claims it afterwards finds no file and writes its own.
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        auto digests = KELVO_TRY(all_rows(
            KELVO_TRY(m_db.query("SELECT sha256 FROM released_audio")), [](const Query& row) { return row.text(0); }));
        // Candidates come from the caller, so anything that is not a 64-digit lower-case hex
        // digest is skipped without an error and never reaches `remove`.
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(digests),
            [](const std::string& digest) { return is_lower_hex(digest, 64); });
        // std::unique drops only neighbouring duplicates, hence the sort first. A digest that is
        // both on the released list and among the candidates is then handled once.
        std::sort(digests.begin(), digests.end());
        digests.erase(std::unique(digests.begin(), digests.end()), digests.end());

        std::vector<std::string> removed;
        for (const auto& digest : digests) {
            // A digest named again leaves the list: when its track or claim goes, it is released anew.
            const bool named = KELVO_TRY(exists(KELVO_TRY(m_db.query(
                "SELECT 1 FROM tracks WHERE sha256 = ?1 UNION ALL SELECT 1 FROM audio_claims WHERE sha256 = ?1",
                digest))));
            if (!named) {
                // When a removal fails, the commit keeps the list entries already cleared for
                // digests dealt with earlier in the loop. The failing digest has not been cleared
                // yet, so if it was on the released list it stays there for a later run, and the
                // caller gets the error.
                if (auto gone = remove(digest); !gone.ok()) {
                    KELVO_TRY(transaction.commit());
                    return std::move(gone).take_error();
                }
                removed.push_back(digest);
            }
            // Comes after the removal on purpose: clearing the entry first would lose track of a
            // file whose removal then failed. For a candidate that was never on the list this
            // deletes nothing.
            KELVO_TRY(m_db.change("DELETE FROM released_audio WHERE sha256 = ?", digest));
        }
        KELVO_TRY(transaction.commit());
        return removed;
    }

    Result<PinScope> pin_scope_for(std::optional<AccountId> account) override
    {
        std::scoped_lock lock { m_mutex };
        auto scope = account ? pin_scope_of(*account) : std::string(anonymous_pin_scope);
        // Has to be read before the return statement, which moves `scope` away.
        auto version = KELVO_TRY(pin_version_of(scope));
        return PinScope { .scope = std::move(scope), .version = version };
    }

    // Raises a scope's version by one and returns the new value, which makes withdraw_track refuse
    // callers that still hold the old one. An unknown scope gives an empty answer and gets no row.
    Result<std::optional<PinScope>> bump_pin_version(std::string_view scope) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        if (!KELVO_TRY(is_known_scope(scope)))
            return std::optional<PinScope> {};
        // A scope without a row is at version 1, so its first reset makes 2.
        KELVO_TRY(m_db.change("INSERT INTO pin_scopes (scope, version) VALUES (?, 2) "
                              "ON CONFLICT (scope) DO UPDATE SET version = version + 1",
            scope));
        auto version = KELVO_TRY(pin_version_of(scope));
        KELVO_TRY(transaction.commit());
        return std::optional { PinScope { .scope = std::string(scope), .version = version } };
    }

    // Stores the order as pending, with the referral reward fixed at this moment. decide_order
    // later grants the amount found in the row.
    Result<Order> create_order(const NewOrder& order, Time now) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        auto id = KELVO_TRY(unused_id("SELECT 1 FROM orders WHERE id = ?", "", lower_hex_digits, order_id_digits));
        KELVO_TRY(m_db.change("INSERT INTO orders (id, account_id, product, period, provider, amount, currency, "
                              "referral_reward, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            id, order.account, order.product, period_name(order.period), order.provider, order.amount, order.currency,
            order.referral_reward, order_status_name(OrderStatus::pending), seconds(now)));
        KELVO_TRY(transaction.commit());
        return added_order(id, order, now);
    }

    Result<std::vector<Order>> orders_of(AccountId account) override
    {
        std::scoped_lock lock { m_mutex };
        auto query = KELVO_TRY(m_db.query("SELECT id, account_id, product, period, provider, amount, currency, status, "
                                          "created_at FROM orders WHERE account_id = ? ORDER BY seq DESC",
            account));
        // The loop is written out because order_from can itself fail: all_rows would collect its
        // results unopened, whereas here the first unreadable order ends the call with its error.
        std::vector<Order> orders;
        while (KELVO_TRY(query.step()))
            orders.push_back(KELVO_TRY(order_from(query)));
        return orders;
    }

    // Passes the account on, so only the holder of the order can cancel it. confirm_order and
    // reject_order pass none and work on any order. All three take just the mutex, because
    // decide_order opens the transaction.
    Result<OrderChange> cancel_order(AccountId account, std::string_view order_id, Time now) override
    {
        std::scoped_lock lock { m_mutex };
        return decide_order(order_id, account, OrderStatus::cancelled, now);
    }

    Result<OrderChange> confirm_order(std::string_view order_id, Time now) override
    {
        std::scoped_lock lock { m_mutex };
        return decide_order(order_id, std::nullopt, OrderStatus::paid, now);
    }

    Result<OrderChange> reject_order(std::string_view order_id, Time now) override
    {
        std::scoped_lock lock { m_mutex };
        return decide_order(order_id, std::nullopt, OrderStatus::rejected, now);
    }

    Result<Partner> partner_of(AccountId account) override
    {
        std::scoped_lock lock { m_mutex };
        // The read transaction gives the code, the number invited and the rewards from one state
        // of the database, even if another process writes between the queries.
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::read));
        auto code
            = KELVO_TRY(first_row(KELVO_TRY(m_db.query("SELECT referral_code FROM accounts WHERE id = ?", account)),
                [](const Query& row) { return row.text(0); }));
        if (!code)
            return make_error("no account " + std::to_string(account));
        auto invited = KELVO_TRY(m_db.query("SELECT count(*) FROM accounts WHERE referrer_id = ?", account));
        KELVO_TRY(invited.step());
        Partner partner { .code = std::move(*code), .invited = invited.integer(0), .rewards = {} };
        partner.rewards = KELVO_TRY(
            all_rows(KELVO_TRY(m_db.query(
                         "SELECT amount, status FROM referral_rewards WHERE partner_id = ? ORDER BY seq", account)),
                [](const Query& row) { return Reward { .amount = row.integer(0), .status = row.text(1) }; }));
        KELVO_TRY(transaction.commit());
        return partner;
    }

    // Counts failures per pair of login and address. `forgotten_until` is the moment up to which
    // earlier failures no longer matter.
    Result<void> record_sign_in_failure(
        std::string_view login, std::string_view address, PreciseTime now, PreciseTime forgotten_until) override
    {
        std::scoped_lock lock { m_mutex };
        // One statement: two instances recording at once each add their failure.
        KELVO_TRY(
            m_db.change("INSERT INTO sign_in_failures (login, address, failures, last_at_ms) VALUES (?1, ?2, 1, ?3) "
                        "ON CONFLICT (login, address) DO UPDATE SET "
                        "failures = CASE WHEN last_at_ms <= ?4 THEN 1 ELSE failures + 1 END, "
                        "last_at_ms = max(last_at_ms, ?3)",
                login, address, milliseconds(now), milliseconds(forgotten_until)));
        return {};
    }

    // Returns the stored count as it is, however old. Deciding whether the last failure is still
    // recent enough to matter is left to the caller, who gets its time as well.
    Result<std::optional<SignInFailures>> sign_in_failures(std::string_view login, std::string_view address) override
    {
        std::scoped_lock lock { m_mutex };
        return first_row(KELVO_TRY(m_db.query("SELECT failures, last_at_ms FROM sign_in_failures "
                                              "WHERE login = ? AND address = ?",
                             login, address)),
            sign_in_failures_from);
    }

    Result<void> forget_sign_in_failures(std::string_view login, std::string_view address) override
    {
        std::scoped_lock lock { m_mutex };
        KELVO_TRY(m_db.change("DELETE FROM sign_in_failures WHERE login = ? AND address = ?", login, address));
        return {};
    }

    // Records a registration from this address unless the window already holds `most` of them. An
    // empty answer means it was recorded; a time means it was refused, and is that of the oldest
    // registration in the window, from which the caller can work out when a place comes free.
    Result<std::optional<PreciseTime>> take_registration(
        std::string_view address, PreciseTime now, PreciseTime window_start, std::int64_t most) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        auto counted
            = KELVO_TRY(m_db.query("SELECT count(*), min(at_ms) FROM registrations WHERE address = ? AND at_ms > ?",
                address, milliseconds(window_start)));
        KELVO_TRY(counted.step());
        // With a limit of 3 and registrations at 1000, 2000 and 3000 ms inside the window, the
        // answer is 1000. The refused attempt is not stored, so repeated tries do not prolong the
        // wait.
        if (counted.integer(0) >= most)
            return std::optional { precise_time_from(counted.integer(1)) };
        KELVO_TRY(m_db.change("INSERT INTO registrations (address, at_ms) VALUES (?, ?)", address, milliseconds(now)));
        KELVO_TRY(transaction.commit());
        return std::optional<PreciseTime> {};
    }

    // Both cutoffs are inclusive, matching the other methods: record_sign_in_failure restarts its
    // count at or before its cutoff, and take_registration counts only what is later than its
    // window start. Given the same cutoffs, the rows deleted here are ones those methods would
    // disregard anyway.
    Result<void> forget_throttle_until(PreciseTime failures_until, PreciseTime registrations_until) override
    {
        std::scoped_lock lock { m_mutex };
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        KELVO_TRY(m_db.change("DELETE FROM sign_in_failures WHERE last_at_ms <= ?", milliseconds(failures_until)));
        KELVO_TRY(m_db.change("DELETE FROM registrations WHERE at_ms <= ?", milliseconds(registrations_until)));
        return transaction.commit();
    }

private:
    // Runs before the lock is taken, so malformed input costs no database work. A size of 0 is
    // accepted, which claim_audio relies on.
    static Result<void> check_audio(std::string_view sha256, std::int64_t bytes)
    {
        if (!is_lower_hex(sha256, 64))
            return make_error("an audio digest must be 64 lower-case hex digits");
        if (bytes < 0)
            return make_error("audio cannot have a negative size");
        return {};
    }

    // SQLite's data_version moves when another connection commits but not for this connection's
    // own writes, so the connection's own change count is added. Both parts have to be compared;
    // either one alone would miss some changes.
    Result<ChangeStamp> current_stamp()
    {
        auto version = KELVO_TRY(m_db.query("PRAGMA data_version"));
        KELVO_TRY(version.step());
        return ChangeStamp { .others = version.integer(0), .own = m_db.total_changes() };
    }

    // A random id that no row holds yet; the caller is inside a write transaction.
    Result<std::string> unused_id(
        const char* lookup, std::string_view prefix, std::string_view alphabet, std::size_t length)
    {
        // The number of attempts is bounded, so a nearly full id space ends in an error and not in
        // an endless loop while the write lock is held. `lookup` must take the candidate, prefix
        // included, as its single parameter.
        for (int attempt = 0; attempt < id_attempts; ++attempt) {
            auto id = std::string(prefix) + KELVO_TRY(random_text(alphabet, length));
            if (!KELVO_TRY(exists(KELVO_TRY(m_db.query(lookup, id)))))
                return id;
        }
        return make_error("no unused random id after " + std::to_string(id_attempts) + " attempts");
    }

    Result<std::optional<Account>> account_where_id(AccountId id)
    {
        static const std::string sql = std::string("SELECT ") + account_columns + " FROM accounts a WHERE a.id = ?";
        return first_row(KELVO_TRY(m_db.query(sql.c_str(), id)), account_from);
    }

    // Hidden tracks do not count towards usage. The sum over no rows is NULL in SQL, which
    // coalesce turns into 0 for an owner without tracks.
    Result<Usage> usage_of(AccountId owner)
    {
        auto query = KELVO_TRY(m_db.query("SELECT coalesce(sum(t.bytes), 0), count(*) FROM tracks t JOIN collections c "
                                          "ON c.id = t.collection_id WHERE c.owner_id = ? AND t.hidden = 0",
            owner));
        KELVO_TRY(query.step());
        return Usage { .bytes = query.integer(0), .tracks = query.integer(1) };
    }

    Result<std::int64_t> pin_version_of(std::string_view scope)
    {
        auto version
            = KELVO_TRY(first_row(KELVO_TRY(m_db.query("SELECT version FROM pin_scopes WHERE scope = ?", scope)),
                [](const Query& row) { return row.integer(0); }));
        // A scope gets a row only at its first reset, so a missing row means version 1. The insert
        // in bump_pin_version starts at 2 for this reason, and the two numbers must change
        // together.
        return version.value_or(1);
    }

    // Text that read_pin_scope cannot read is unknown. A readable scope without an account needs
    // no further proof, while one that names an account counts only if that account exists.
    Result<bool> is_known_scope(std::string_view scope)
    {
        const auto name = read_pin_scope(scope);
        if (!name)
            return false;
        if (!name->account)
            return true;
        return exists(KELVO_TRY(m_db.query("SELECT 1 FROM accounts WHERE id = ?", *name->account)));
    }

    // Moves a pending order to `status`. With `account`, only that account's orders are found.
    Result<OrderChange> decide_order(
        std::string_view order_id, std::optional<AccountId> account, OrderStatus status, Time now)
    {
        auto transaction = KELVO_TRY(Transaction::begin(m_db, TransactionKind::write));
        struct Found {
            AccountId account;
            std::string product;
            std::string period;
            std::string status;
            std::int64_t reward;
        };
        auto found = KELVO_TRY(first_row(
            KELVO_TRY(m_db.query(
                "SELECT account_id, product, period, status, referral_reward FROM orders WHERE id = ?", order_id)),
            [](const Query& row) {
                return Found { row.integer(0), row.text(1), row.text(2), row.text(3), row.integer(4) };
            }));
        // Someone else's order is answered exactly like a missing one, so the reply does not
        // reveal that the id exists.
        if (!found || (account && found->account != *account))
            return OrderChange::not_found;
        // Only a pending order can move, so a decision is final. Confirming the same order twice
        // gives done and then not_pending, which keeps the paid period and the reward from being
        // granted a second time.
        if (found->status != order_status_name(OrderStatus::pending))
            return OrderChange::not_pending;
        KELVO_TRY(m_db.change("UPDATE orders SET status = ?, decided_at = ? WHERE id = ?", order_status_name(status),
            seconds(now), order_id));
        // The grant runs before the commit, so an error in it, such as a stored period that cannot
        // be read, returns before the new status is committed. Rejecting or cancelling changes
        // nothing beyond the order row.
        if (status == OrderStatus::paid)
            KELVO_TRY(grant_order(
                found->account, found->product, KELVO_TRY(period_from(found->period)), found->reward, order_id, now));
        KELVO_TRY(transaction.commit());
        return OrderChange::done;
    }

    // What a paid order gives: its paid period (extended when the same thing is still running), and the referrer's
    // reward.
    Result<void> grant_order(AccountId account, std::string_view product, Period period, std::int64_t reward,
        std::string_view order_id, Time now)
    {
        auto holder = KELVO_TRY(account_where_id(account));
        if (!holder)
            return make_error("an order names the missing account " + std::to_string(account));
        // The account is read afresh in this transaction, so the new end date is worked out from
        // the periods in force now and not from those at the time of ordering.
        const auto paid = paid_period(*holder, product, period, now);
        if (paid.extra_storage) {
            // Extra storage has an end date of its own. The role, its paid_until and the expiry of
            // tracks stay as they are.
            KELVO_TRY(m_db.change("UPDATE accounts SET extra_until = ? WHERE id = ?", seconds(paid.until), account));
        } else {
            KELVO_TRY(m_db.change(
                "UPDATE accounts SET role = ?, paid_until = ? WHERE id = ?", paid.role, seconds(paid.until), account));
            // What was published on the free plan stays on the paid one: those tracks no longer expire.
            KELVO_TRY(
                m_db.change("UPDATE tracks SET expires_at = NULL WHERE expires_at IS NOT NULL AND collection_id IN "
                            "(SELECT id FROM collections WHERE owner_id = ?)",
                    account));
        }
        // An account without a referrer, or an order with a reward of 0, adds no row, so
        // partner_of never lists empty rewards from here.
        if (holder->referrer && reward > 0) {
            KELVO_TRY(m_db.change("INSERT INTO referral_rewards (partner_id, order_id, amount, status, created_at) "
                                  "VALUES (?, ?, ?, 'available', ?)",
                *holder->referrer, order_id, reward, seconds(now)));
        }
        return {};
    }

    // Guards the connection and also what SQLite remembers on it: last_insert_id belongs to the
    // latest insert, so it must be read under the same lock as the insert it refers to.
    std::mutex m_mutex;
    Connection m_db;
};

} // namespace

// The text is stored with the order and read back through period_from, so changing a word would
// affect orders already saved. Every value other than year is written as month.
std::string_view period_name(Period period) { return period == Period::year ? "year" : "month"; }

// These words are stored in the orders table and compared as text: decide_order recognises a
// pending order by this exact spelling, so a changed word would leave existing rows unmatched.
std::string_view order_status_name(OrderStatus status)
{
    switch (status) {
    case OrderStatus::pending:
        return "pending";
    case OrderStatus::paid:
        return "paid";
    case OrderStatus::rejected:
        return "rejected";
    case OrderStatus::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the listed statuses. The switch has no default, which lets a
    // compiler warn when a new status is not handled.
    return "pending";
}

// The schema is migrated before the store exists, so its methods can rely on the tables being
// there. If opening or migrating fails, the caller gets the error and no store.
Result<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& path)
{
    auto connection = KELVO_TRY(Connection::open(path));
    KELVO_TRY(migrate(connection));
    return std::unique_ptr<Store> { std::make_unique<SqliteStore>(std::move(connection)) };
}

} // namespace kelvo::service
