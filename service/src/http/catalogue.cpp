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

Result<std::shared_ptr<const CatalogueBodies>> CatalogueCache::bodies(Store& store)
{
    const auto stamp = KELVO_TRY(store.change_stamp());
    {
        std::scoped_lock lock { m_mutex };
        if (m_bodies && m_stamp == stamp)
            return m_bodies;
    }
    // Built outside the lock: a slow rebuild never holds up answers that the current bodies serve.
    auto catalogue = KELVO_TRY(store.catalogue());
    auto json = dump_json(catalogue_json(catalogue));
    auto compressed = KELVO_TRY(gzip(json));
    auto fresh = std::make_shared<const CatalogueBodies>(CatalogueBodies { std::move(json), std::move(compressed) });
    std::scoped_lock lock { m_mutex };
    m_stamp = catalogue.stamp;
    m_bodies = fresh;
    return fresh;
}

void add_catalogue_routes(Routes& routes, CatalogueCache& cache)
{
    routes.get("/catalog", [&store = routes.store(), &cache](const Request& request) -> Result<Answer> {
        auto bodies = KELVO_TRY(cache.bodies(store));
        HeaderList headers { { "Cache-Control", "no-cache" }, { "Vary", "Accept-Encoding" } };
        // Either text keeps the cached bodies alive for as long as the answer holds it.
        std::shared_ptr<const std::string> text(bodies, &bodies->json);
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
