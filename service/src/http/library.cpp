/*
 * Answers the routes for votes, the PIN scope, and an account's collections and tracks.
 * add_library_routes binds each path to a function here, which checks the request's texts, works
 * through the shared Store and turns the outcome into an answer. What the client did wrong comes
 * back as an ordinary error answer with its own status. Creating a collection also depends on
 * limits_of, which says what the account's plan allows at that moment.
 */
#include "http/library.hpp"

#include "http/limits.hpp"
#include "http/text_rules.hpp"

namespace kelvo::service::http {

namespace {

constexpr std::size_t max_collection_name_length = 100;

Result<Answer> vote(Store& store, const Request& request, const Account& account)
{
    auto read = read_json_texts(request, { "id" });
    if (!read.ok())
        return read.refusal();
    // One name was asked for, so there is one text; an absent, null or empty id arrives here as
    // the same empty string and gets the 400 below.
    const auto& id = read.value().texts[0];
    if (id.empty())
        return error_answer(400, no_track_named);
    auto cast = KELVO_TRY(store.cast_vote(account.id, id, now_seconds()));
    if (!cast)
        return error_answer(404, "Трек не найден");
    // The track exists here, but this vote added nothing; the total is left out of the refusal.
    if (!cast->counted)
        return error_answer(409, "Вы уже голосовали за этот трек");
    return ok_answer(Json { { "votes", cast->total } });
}

// A token the service does not know (an old one, or one from another server) reads as no account: the
// anonymous scope keeps the player's deletions of its own files working, and every account route still
// refuses that token.
Result<Answer> pin_state(Store& store, const std::optional<Account>& account)
{
    auto scope = KELVO_TRY(store.pin_scope_for(account ? std::optional(account->id) : std::nullopt));
    auto answer = ok_answer(Json { { "scope", scope.scope }, { "version", scope.version } });
    // The answer depends on who asks, so no cache may keep it.
    answer.headers.emplace_back("Cache-Control", "no-store");
    return answer;
}

Result<Answer> mine(Store& store, const Account& account)
{
    // Made an array from the start: a default Json is null, and an account without collections or
    // tracks should get [] instead.
    Json collections = Json::array();
    for (const auto& collection : KELVO_TRY(store.collections_of(account.id)))
        collections.push_back({ { "id", collection.id }, { "name", collection.name } });
    Json tracks = Json::array();
    for (const auto& track : KELVO_TRY(store.tracks_of(account.id))) {
        Json entry {
            { "id", track.id },
            { "title", track.title },
            { "bytes", track.bytes },
            { "collection_id", track.collection_id },
        };
        // For a track that does not expire the member is left out, not sent as null.
        if (track.expires)
            entry["expires"] = iso_time(*track.expires);
        tracks.push_back(std::move(entry));
    }
    return ok_answer(Json {
        { "collections", std::move(collections) },
        { "tracks", std::move(tracks) },
        { "tarvineOwner", account.house_owner },
    });
}

Result<Answer> create_collection(Store& store, const Request& request, const Account& account)
{
    auto read = read_json_texts(request, { "name" });
    if (!read.ok())
        return read.refusal();
    // Trimming comes first, so a name of blanks is refused as empty and the blanks around a name
    // do not count towards its length.
    const auto trimmed_name = trimmed(read.value().texts[0]);
    if (trimmed_name.empty())
        return error_answer(400, "Введите название сборника");
    if (character_count(trimmed_name) > max_collection_name_length)
        return error_answer(400, "Название сборника: не длиннее 100 символов");
    if (!is_displayable_name(trimmed_name))
        return error_answer(400, name_characters_rule_text);
    // One reading of the clock serves both the limits and the creation, so the two cannot disagree
    // at the moment a plan runs out.
    const auto now = now_seconds();
    const auto limits = limits_of(account, now);
    if (limits.grace)
        return error_answer(403, "Льготное хранение: новые сборники недоступны до продления тарифа");
    // The allowed number goes to the store along with the name; nothing is counted here, and a
    // refusal from the store is answered as the limit being reached.
    auto created = KELVO_TRY(store.create_collection(account.id, trimmed_name, limits.collections, now));
    if (!created.ok())
        return error_answer(403, "Достигнут лимит сборников вашего тарифа");
    return ok_answer(Json { { "id", created.value().id }, { "name", created.value().name } });
}

} // namespace

void add_library_routes(Routes& routes)
{
    // The handlers below keep a reference to this store, so it must outlive the routes.
    auto& store = routes.store();
    routes.post_signed_in(
        "/vote", [&store](const Request& request, const Account& account) { return vote(store, request, account); });
    routes.get_maybe_signed_in("/pin/state",
        [&store](const Request&, const std::optional<Account>& account) { return pin_state(store, account); });
    routes.get_signed_in("/mine", [&store](const Request&, const Account& account) { return mine(store, account); });
    routes.post_signed_in("/collection", [&store](const Request& request, const Account& account) {
        return create_collection(store, request, account);
    });
}

} // namespace kelvo::service::http
