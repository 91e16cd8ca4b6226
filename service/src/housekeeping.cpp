/*
 * Clears out expired tracks, stale claims and the files they leave behind. One pass, tidy(),
 * serves both the start, which also compares the folder with the store, and a background thread
 * that repeats it at each interval until the sweeper is destroyed.
 */
#include "housekeeping.hpp"

#include "audio/claimed_audio.hpp"
#include "clock.hpp"
#include "live_process.hpp"

#include <algorithm>
#include <iostream>
#include <iterator>

namespace kelvo::service {

Result<void> tidy(Store& store, const AudioFiles& audio, Time now)
{
    KELVO_TRY(store.remove_expired_tracks(now));
    // A claim outlives its process only when the process was killed; what it was storing is nobody's now.
    for (const auto& claim : KELVO_TRY(store.audio_claims())) {
        if (!process_is_running(claim.holder) || now - claim.taken >= abandoned_claim_age)
            KELVO_TRY(store.release_audio_claim(claim.id));
    }
    KELVO_TRY(audio.remove_abandoned_writes());
    // Comes after tracks and claims have gone, because a file still named by either is kept.
    KELVO_TRY(remove_unused_audio(store, audio));
    return {};
}

Result<void> tidy_at_start(Store& store, const AudioFiles& audio, Time now)
{
    KELVO_TRY(tidy(store, audio, now));
    // Files are listed before references, so a track added in between still counts. Both lists are
    // sorted for set_difference: stored {a, b, c} and referenced {b} leave {a, c}.
    auto stored = KELVO_TRY(audio.stored_digests());
    auto referenced = KELVO_TRY(store.referenced_audio());
    std::sort(stored.begin(), stored.end());
    std::sort(referenced.begin(), referenced.end());
    std::vector<std::string> unreferenced;
    std::set_difference(
        stored.begin(), stored.end(), referenced.begin(), referenced.end(), std::back_inserter(unreferenced));
    // Checked again against tracks and claims as they are removed: another process may be storing one right now.
    KELVO_TRY(remove_unused_audio(store, audio, unreferenced));
    return {};
}

ExpirySweeper::ExpirySweeper(Store& store, const AudioFiles& audio, std::chrono::seconds interval)
    : m_store(store)
    , m_audio(audio)
    , m_interval(interval)
    , m_thread([this] { run(); })
{
}

ExpirySweeper::~ExpirySweeper()
{
    {
        // Set under the mutex, so run() cannot miss the wake-up between testing the flag and
        // sleeping.
        std::scoped_lock lock { m_mutex };
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

Result<void> ExpirySweeper::sweep(Time now) { return tidy(m_store, m_audio, now); }

void ExpirySweeper::run()
{
    std::unique_lock lock { m_mutex };
    // Waits first, so the first sweep comes one interval after the start.
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
        // Unlocked while sweeping, so the destructor can set the flag; its join still waits for
        // that sweep to end.
        lock.unlock();
        if (auto swept = sweep(now_seconds()); !swept.ok())
            std::cerr << "kelvo-service: tidying: " << swept.error() << std::endl;
        lock.lock();
    }
}

} // namespace kelvo::service
