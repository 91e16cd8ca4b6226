#pragma once

// What the music service keeps: accounts and their sign-in tokens, collections, published tracks, votes,
// PIN scopes, orders and referral rewards. The HTTP layer sees only this interface; SQLite is the
// embedded backend; PostgreSQL stands behind the same calls when several instances share one database.
//
// Answers come in two layers. A failed Result is a fault (disk, corrupt file, a broken caller): the
// request fails as a whole. A product rule that refuses a request is an ordinary answer: an Outcome
// holding the refusal, a refusal enum, or an empty optional for "no such thing".
//
// Times are whole seconds since 1970 (UTC) and always come from the caller, never from a clock in here.
// Audio bytes are not stored here: tracks name content-addressed files by their SHA-256.
// Every call is safe from several threads; one store runs one call at a time.

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvo::service {

using AccountId = std::int64_t;
using Time = std::chrono::sys_seconds;

// The house collection: fixed id, owned by the house owner account.
inline constexpr std::string_view house_collection_id = "tarvine";
inline constexpr std::string_view house_collection_name = "Tarvine";
// PIN scopes are this text for visitors without an account, "acct:" + account id otherwise.
inline constexpr std::string_view anonymous_pin_scope = "anon";
// The plan every new account starts on, and the role of the house owner.
inline constexpr std::string_view free_plan = "free";
inline constexpr std::string_view owner_role = "owner";

// The value a rule-checked write made, or the rule that refused it.
template <typename T, typename Refusal> class Outcome {
public:
    Outcome(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Outcome(Refusal refusal)
        : m_state(std::in_place_index<1>, refusal)
    {
    }
    bool ok() const { return m_state.index() == 0; }
    const T& value() const { return std::get<0>(m_state); }
    Refusal refusal() const { return std::get<1>(m_state); }

private:
    std::variant<T, Refusal> m_state;
};

// ---- accounts ----

enum class AccountKind {
    member,
    house_owner, // role "owner", owns the house collection; there is at most one
};

struct NewAccount {
    std::string login {}; // unique ignoring ASCII letter case
    std::string name {};
    std::string password_hash {}; // opaque: hashing and checking happen outside
    std::string referrer_code {}; // the inviting partner's code as typed; empty for none
    AccountKind kind { AccountKind::member };
};

struct Account {
    AccountId id {};
    std::string login;
    std::string name;
    std::string password_hash;
    std::string role; // a plan id, or "owner"
    std::optional<Time> paid_until; // end of the paid period of `role`
    std::optional<Time> extra_until; // end of the paid "extra" storage add-on
    bool house_owner {};
    std::string referral_code; // the code this account hands to the people it invites
    std::optional<AccountId> referrer;
    Time created {};
};

enum class AccountRefusal { login_taken, unknown_referrer_code, house_owner_exists };

// ---- collections and tracks ----

struct Collection {
    std::string id;
    AccountId owner {};
    std::string name;
};

enum class CollectionRefusal { too_many };

struct NewTrack {
    std::string collection_id {};
    std::string filename {};
    std::string title {};
    std::string artist {};
    bool is_protected {};
    bool allow_download { true };
    std::int64_t bytes {};
    std::string sha256 {}; // 64 lower-case hex digits of the audio file's bytes
    std::optional<Time> expires {};
};

struct Track {
    std::string id; // "t" + hex digits: never "local-…" or "tarvine-…"
    std::string collection_id;
    std::string filename;
    std::string title;
    std::string artist;
    bool is_protected {};
    bool allow_download {};
    std::int64_t bytes {};
    std::string sha256;
    std::int64_t votes {};
    Time created {};
    std::optional<Time> expires;
};

// A withdrawn house track: it leaves the catalogue and the player hides its built-in copy.
struct HiddenTrack {
    std::string id;
    std::string filename;
    bool is_protected {};
};

// Changes whenever anything stored may have changed, through this store or another process's; equal stamps
// mean an earlier answer still holds.
struct ChangeStamp {
    std::int64_t others {}; // the database file's version as other connections left it
    std::int64_t own {}; // rows this store has changed
    bool operator==(const ChangeStamp&) const = default;
};

struct Catalogue {
    ChangeStamp stamp; // as of this answer
    std::vector<Track> tracks; // every published track, oldest first
    std::vector<Collection> collections; // oldest first
    std::vector<HiddenTrack> hidden_house_tracks;
};

// The most an account may keep; checked in the same transaction that adds the track.
struct Quota {
    std::int64_t bytes {};
    std::int64_t tracks {};
};

struct Usage {
    std::int64_t bytes {};
    std::int64_t tracks {};
};

enum class TrackRefusal { unknown_collection, not_your_collection, over_quota };

struct Vote {
    std::int64_t total {};
    bool counted {}; // false when the account had already voted for the track
};

enum class Withdrawal { withdrawn, not_found, not_yours, stale_pin_version };

// ---- audio files ----

// Audio files are shared by content, and several processes (the server, the operator's commands) write them. A
// writer claims a digest before it looks for or writes its file and releases the claim once a track names the
// digest (or it gave up); a file may go only while no track and no claim names its digest. A digest that loses its
// last track or claim is listed as released until remove_unused_audio has removed its file.
struct AudioClaim {
    std::int64_t id {};
    std::string sha256;
    std::string holder; // the claiming process, as it named itself
    Time taken {};
};

// Removes one content's file: a file that is already gone is no failure.
using AudioRemover = std::function<Result<void>(std::string_view sha256)>;

// ---- PIN scopes ----

struct PinScope {
    std::string scope;
    std::int64_t version {}; // starts at 1; a PIN reset raises it
};

// ---- sign-in throttling ----

// The throttle keeps its times to the millisecond: its shortest wait is a second, which whole seconds would blur.
using PreciseTime = std::chrono::sys_time<std::chrono::milliseconds>;

// Failed sign-ins of one login (ASCII letter case ignored) from one address, kept in one small row, so that every
// instance on the database holds back the same tries.
struct SignInFailures {
    std::int64_t count {};
    PreciseTime last {};
};

// ---- orders and referrals ----

enum class Period { month, year };
enum class OrderStatus { pending, paid, rejected, cancelled };
std::string_view period_name(Period period);
std::string_view order_status_name(OrderStatus status);

struct NewOrder {
    AccountId account {};
    std::string product {}; // a plan id
    Period period { Period::month };
    std::string provider {};
    std::int64_t amount {};
    std::string currency {};
    std::int64_t referral_reward {}; // paid to the account's referrer when the order is confirmed
};

struct Order {
    std::string id; // 20 hex digits
    AccountId account {};
    std::string product;
    Period period { Period::month };
    std::string provider;
    std::int64_t amount {};
    std::string currency;
    OrderStatus status { OrderStatus::pending };
    Time created {};
};

// Confirming an order starts or extends the paid period: the product becomes the account's role, except
// "extra", which extends the storage add-on.
inline constexpr std::string_view extra_storage_plan = "extra";
inline constexpr std::chrono::days month_length { 30 };
inline constexpr std::chrono::days year_length { 365 };

enum class OrderChange { done, not_found, not_pending };

struct Reward {
    std::int64_t amount {};
    std::string status;
};

struct Partner {
    std::string code;
    std::int64_t invited {};
    std::vector<Reward> rewards;
};

class Store {
public:
    virtual ~Store() = default;

    // Accounts and tokens. Tokens are stored only as their SHA-256 (64 lower-case hex digits).
    virtual Result<Outcome<Account, AccountRefusal>> create_account(const NewAccount& account, Time now) = 0;
    virtual Result<std::optional<Account>> find_account_by_login(std::string_view login) = 0;
    virtual Result<std::optional<Account>> house_owner() = 0;
    // Replaces the account's password hash and ends every sign-in made with the old password; false when no
    // account has this login (letter case ignored).
    virtual Result<bool> set_password_hash(std::string_view login, std::string_view password_hash) = 0;
    virtual Result<void> add_token(AccountId account, std::string_view token_hash, Time now) = 0;
    virtual Result<std::optional<Account>> account_for_token_hash(std::string_view token_hash) = 0;

    // Collections. `most` limits the owner's collections, the house collection not counted.
    virtual Result<Outcome<Collection, CollectionRefusal>> create_collection(
        AccountId owner, std::string_view name, std::optional<std::int64_t> most, Time now)
        = 0;
    virtual Result<std::vector<Collection>> collections_of(AccountId owner) = 0;
    virtual Result<std::optional<Collection>> collection(std::string_view id) = 0;

    // Tracks go into one of the uploader's own collections.
    virtual Result<Outcome<Track, TrackRefusal>> add_track(
        AccountId uploader, const NewTrack& track, std::optional<Quota> quota, Time now)
        = 0;
    virtual Result<Catalogue> catalogue() = 0;
    virtual Result<ChangeStamp> change_stamp() = 0;
    virtual Result<std::optional<Track>> published_track(std::string_view id) = 0;
    virtual Result<std::vector<Track>> tracks_of(AccountId owner) = 0;
    virtual Result<Usage> usage(AccountId owner) = 0;
    virtual Result<std::optional<Vote>> cast_vote(AccountId voter, std::string_view track_id, Time now) = 0;
    // Only the owner of the track's collection, and only with the current version of their PIN scope.
    // A house track is hidden; any other track is removed with its votes.
    virtual Result<Withdrawal> withdraw_track(AccountId account, std::string_view track_id, std::int64_t pin_version)
        = 0;
    // The operator's withdrawal of a house track: no account, no PIN.
    virtual Result<Withdrawal> hide_house_track(std::string_view track_id) = 0;
    // Tracks whose `expires` has come are removed; answers how many.
    virtual Result<std::int64_t> remove_expired_tracks(Time now) = 0;
    // Every SHA-256 a track still names (hidden house tracks included): audio files not listed can go.
    virtual Result<std::vector<std::string>> referenced_audio() = 0;
    // Points a track at other content (the operator's repair of a lost file); false when there is no such track.
    virtual Result<bool> replace_track_audio(std::string_view track_id, std::string_view sha256, std::int64_t bytes)
        = 0;

    // Audio claims (see AudioClaim).
    virtual Result<AudioClaim> claim_audio(std::string_view sha256, std::string_view holder, Time now) = 0;
    virtual Result<void> release_audio_claim(std::int64_t claim) = 0;
    virtual Result<std::vector<AudioClaim>> audio_claims() = 0;
    // Calls `remove` for every released digest and every one of `candidates` that no track and no claim names,
    // deciding and removing while no claim can be taken; answers the digests whose files went. A failed removal
    // ends the call, and its digest stays released.
    virtual Result<std::vector<std::string>> remove_unused_audio(
        std::span<const std::string> candidates, const AudioRemover& remove)
        = 0;

    // PIN scopes: `std::nullopt` is the anonymous scope. Bumping an unknown scope answers nothing.
    virtual Result<PinScope> pin_scope_for(std::optional<AccountId> account) = 0;
    virtual Result<std::optional<PinScope>> bump_pin_version(std::string_view scope) = 0;

    // Orders: created "pending"; the account may cancel its own pending order, the operator confirms or
    // rejects one.
    virtual Result<Order> create_order(const NewOrder& order, Time now) = 0;
    virtual Result<std::vector<Order>> orders_of(AccountId account) = 0; // newest first
    virtual Result<OrderChange> cancel_order(AccountId account, std::string_view order_id, Time now) = 0;
    virtual Result<OrderChange> confirm_order(std::string_view order_id, Time now) = 0;
    virtual Result<OrderChange> reject_order(std::string_view order_id, Time now) = 0;

    virtual Result<Partner> partner_of(AccountId account) = 0;

    // Sign-in throttling. A failure counts on top of the earlier ones of the login from the address, unless the
    // last of those came at or before `forgotten_until`: then the count starts again at one.
    virtual Result<void> record_sign_in_failure(
        std::string_view login, std::string_view address, PreciseTime now, PreciseTime forgotten_until)
        = 0;
    virtual Result<std::optional<SignInFailures>> sign_in_failures(std::string_view login, std::string_view address)
        = 0;
    virtual Result<void> forget_sign_in_failures(std::string_view login, std::string_view address) = 0;
    // Counts a registration from `address` unless `most` of its registrations came after `window_start`; answers
    // nothing when it was counted, otherwise the time of the oldest of those (the window frees once it leaves).
    // Two instances counting at once never pass `most` together.
    virtual Result<std::optional<PreciseTime>> take_registration(
        std::string_view address, PreciseTime now, PreciseTime window_start, std::int64_t most)
        = 0;
    // Drops the failures last seen at or before `failures_until` and the registrations at or before
    // `registrations_until`: they count no more.
    virtual Result<void> forget_throttle_until(PreciseTime failures_until, PreciseTime registrations_until) = 0;
};

// Opens or creates the database file and brings its schema up to date.
Result<std::unique_ptr<Store>> open_sqlite_store(const std::filesystem::path& path);
// Connects to the PostgreSQL database a libpq URI (postgresql://… or postgres://…) names and brings its schema up
// to date; several service instances may share it.
Result<std::unique_ptr<Store>> open_postgres_store(const std::string& uri);

} // namespace kelvo::service
