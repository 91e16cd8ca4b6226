#include "http/catalogue.hpp"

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

void add_catalogue_routes(Routes& routes)
{
    auto& store = routes.store();
    routes.get("/catalog", [&store](const httplib::Request&) -> Result<Answer> {
        return ok_answer(catalogue_json(KELVO_TRY(store.catalogue())));
    });
}

} // namespace kelvo::service::http
