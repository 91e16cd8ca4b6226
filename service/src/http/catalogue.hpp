#pragma once

// The public catalogue every player polls (GET /catalog).

#include "base/json.hpp"
#include "http/routes.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelvo::service::http {

Json catalogue_json(const Catalogue& catalogue);

// The answer as JSON text, and the same text compressed for the players that accept it.
struct CatalogueBodies {
    std::string json;
    std::string gzip;
};

// What GET /audio needs to know of a published track.
struct PublishedAudio {
    std::string sha256;
    std::int64_t bytes {};
};

// Every player polls the same answer: it is built (and compressed) once per change of the store and shared. The
// published tracks' audio comes with it, so that most audio requests need not ask the store.
class CatalogueCache {
public:
    // How long a catalogue found to be the store's current one answers for the audio without asking again. A track
    // withdrawn through another process (an admin command, another instance) may be served for this long after;
    // one withdrawn through this process is not, as `writes` tells.
    static constexpr std::chrono::milliseconds audio_trusted_for { 250 };

    explicit CatalogueCache(const WriteCount& writes);

    Result<std::shared_ptr<const CatalogueBodies>> bodies(Store& store);
    // The audio of a published track as the cached catalogue has it, if that catalogue was found to be the store's
    // within `audio_trusted_for` and nothing has been written through this process since; nothing otherwise (nor
    // for a track it lacks): ask the store.
    std::optional<PublishedAudio> recent_audio(std::string_view id) const;
    // Whether recent_audio answers from the cache at the moment.
    bool is_recent() const;
    // Looks whether the cached catalogue is still the store's (one cheap read), so recent_audio may answer again. A
    // failed look leaves things as they are.
    void confirm(Store& store);

private:
    using Clock = std::chrono::steady_clock;
    struct Snapshot {
        ChangeStamp stamp;
        std::shared_ptr<const CatalogueBodies> bodies;
        std::unordered_map<std::string, PublishedAudio> audio;
    };
    bool is_recent_locked() const;
    // Takes the snapshot as found to be the store's at `at`, with `writes` counted by then, when it is the one
    // `stamp` names; false when it is not.
    bool confirm_locked(const ChangeStamp& stamp, std::uint64_t writes, Clock::time_point at);

    const WriteCount& m_writes;
    mutable std::mutex m_mutex;
    std::shared_ptr<const Snapshot> m_snapshot;
    // When the snapshot was last found to be the store's, and the count of writes through this process by then.
    Clock::time_point m_confirmed_at {};
    std::uint64_t m_confirmed_writes {};
};

void add_catalogue_routes(Routes& routes, CatalogueCache& cache);

} // namespace kelvo::service::http
