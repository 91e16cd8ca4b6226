/*
 * Builds the catalogue answer and caches it with a lookup of each track's audio. A snapshot is not
 * altered once stored: a rebuild replaces it whole, and answers in progress keep the old one
 * alive. The store's change stamp decides whether the snapshot is current, while the write count
 * and the time of the last confirmation decide whether audio may be served without asking the
 * store. Functions ending in _locked need `m_mutex` held by the caller.
 */
#include "http/catalogue.hpp"

#include "http/compression.hpp"

namespace kelvo::service::http {

namespace {

// The player tells protected house tracks and download permission by the numbers 0 and 1, not booleans.
int flag(bool value) { return value ? 1 : 0; }

} // namespace

Json catalogue_json(const Catalogue& catalogue)
{
    Json tracks = Json::array();
    for (const auto& track : catalogue.tracks) {
        tracks.push_back({
            { "id", track.id },
            { "filename", track.filename },
            { "title", track.title },
            { "artist", track.artist },
            { "collection_id", track.collection_id },
            { "protected", flag(track.is_protected) },
            { "allow_download", flag(track.allow_download) },
            { "bytes", track.bytes },
            { "sha256", track.sha256 },
            { "votes", track.votes },
        });
    }
    Json collections = Json::array();
    for (const auto& collection : catalogue.collections)
        collections.push_back({ { "id", collection.id }, { "name", collection.name } });
    Json hidden = Json::array();
    for (const auto& track : catalogue.hidden_house_tracks) {
        hidden.push_back({
            { "id", track.id },
            { "filename", track.filename },
            { "protected", flag(track.is_protected) },
        });
    }
    return Json {
        { "tracks", std::move(tracks) },
        { "collections", std::move(collections) },
        { "hiddenTarvine", std::move(hidden) },
    };
}

// The cache refers to the counter and does not copy it, so the counter must outlive the cache.
CatalogueCache::CatalogueCache(const WriteCount& writes)
    : m_writes(writes)
{
}

Result<std::shared_ptr<const CatalogueBodies>> CatalogueCache::bodies(Store& store)
{
    // Read before the store: whatever was counted by then is in what the store answers next.
    const auto writes = m_writes.value();
    // Taken before the stamp is read, so a slow store shortens the time the snapshot is trusted
    // and cannot stretch it.
    const auto now = Clock::now();
    const auto stamp = KELVO_TRY(store.change_stamp());
    {
        std::scoped_lock lock { m_mutex };
        if (confirm_locked(stamp, writes, now))
            return m_snapshot->bodies;
    }
    // Built outside the lock: a slow rebuild never holds up answers that the current bodies serve.
    auto catalogue = KELVO_TRY(store.catalogue());
    // The JSON must be made before the loop below moves ids and hashes out of the catalogue.
    auto json = dump_json(catalogue_json(catalogue));
    auto compressed = KELVO_TRY(gzip(json));
    auto fresh = std::make_shared<Snapshot>();
    // The stamp is the one that came with the catalogue: the store may have changed since `stamp`
    // was read above.
    fresh->stamp = catalogue.stamp;
    fresh->bodies = std::make_shared<const CatalogueBodies>(CatalogueBodies { std::move(json), std::move(compressed) });
    fresh->audio.reserve(catalogue.tracks.size());
    for (auto& track : catalogue.tracks)
        fresh->audio.emplace(std::move(track.id), PublishedAudio { std::move(track.sha256), track.bytes });
    std::scoped_lock lock { m_mutex };
    // Threads that found the snapshot outdated together may each rebuild it; the last to get here
    // leaves its own in place, and each returns the bodies it built.
    m_snapshot = fresh;
    m_confirmed_at = now;
    m_confirmed_writes = writes;
    return fresh->bodies;
}

bool CatalogueCache::is_recent_locked() const
{
    // With 7 writes at the confirmation, an eighth ends the trust at once; with none, it holds at
    // 200 ms and is over at 300 ms.
    return m_snapshot && m_confirmed_writes == m_writes.value() && Clock::now() - m_confirmed_at <= audio_trusted_for;
}

bool CatalogueCache::is_recent() const
{
    std::scoped_lock lock { m_mutex };
    // The answer may be outdated once the lock is released, so it serves as a hint; recent_audio
    // checks for itself.
    return is_recent_locked();
}

std::optional<PublishedAudio> CatalogueCache::recent_audio(std::string_view id) const
{
    // The check and the lookup share one lock, so both see the same snapshot.
    std::scoped_lock lock { m_mutex };
    if (!is_recent_locked())
        return std::nullopt;
    const auto found = m_snapshot->audio.find(std::string(id));
    if (found == m_snapshot->audio.end())
        return std::nullopt;
    // Returned as a copy, which stays valid when the snapshot is replaced.
    return found->second;
}

void CatalogueCache::confirm(Store& store)
{
    // The count is read before the stamp: a write counted in between leaves the confirmed count
    // behind, so the snapshot is not trusted on a doubtful look.
    const auto writes = m_writes.value();
    const auto now = Clock::now();
    const auto stamp = store.change_stamp();
    if (!stamp.ok())
        return;
    std::scoped_lock lock { m_mutex };
    // The result is ignored: an outdated snapshot stays, unconfirmed, until bodies() rebuilds it.
    confirm_locked(stamp.value(), writes, now);
}

bool CatalogueCache::confirm_locked(const ChangeStamp& stamp, std::uint64_t writes, Clock::time_point at)
{
    // A mismatch leaves the earlier confirmation untouched. Equal stamps suffice, as the contents
    // are not compared.
    if (!m_snapshot || m_snapshot->stamp != stamp)
        return false;
    m_confirmed_at = at;
    m_confirmed_writes = writes;
    return true;
}

void add_catalogue_routes(Routes& routes, CatalogueCache& cache)
{
    routes.get("/catalog", [&store = routes.store(), &cache](const Request& request) -> Result<Answer> {
        auto bodies = KELVO_TRY(cache.bodies(store));
        HeaderList headers { { "Cache-Control", "no-cache" }, { "Vary", "Accept-Encoding" } };
        // Either text keeps the cached bodies alive for as long as the answer holds it.
        std::shared_ptr<const std::string> text(bodies, &bodies->json);
        // The header and the compressed text must change together, or a player would read gzip as
        // JSON.
        if (accepts_gzip(request.header("Accept-Encoding"))) {
            headers.emplace_back("Content-Encoding", "gzip");
            text = std::shared_ptr<const std::string>(bodies, &bodies->gzip);
        }
        return Answer {
            .status = 200,
            .body = BytesBody { .bytes = std::move(text), .media_type = json_media_type },
            .headers = std::move(headers),
        };
    });
}

} // namespace kelvo::service::http
