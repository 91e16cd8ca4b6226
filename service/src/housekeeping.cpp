#include "housekeeping.hpp"

#include "clock.hpp"

#include <iostream>

namespace kelvo::service {

Result<void> tidy_at_start(Store& store, const AudioFiles& audio, Time now)
{
    KELVO_TRY(store.remove_expired_tracks(now));
    const auto referenced = KELVO_TRY(store.referenced_audio());
    KELVO_TRY(audio.remove_unreferenced(referenced));
    return {};
}

ExpirySweeper::ExpirySweeper(Store& store, std::chrono::seconds interval)
    : m_store(store)
    , m_interval(interval)
    , m_thread([this] { run(); })
{
}

ExpirySweeper::~ExpirySweeper()
{
    {
        std::scoped_lock lock { m_mutex };
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ExpirySweeper::run()
{
    std::unique_lock lock { m_mutex };
    while (!m_wake.wait_for(lock, m_interval, [this] { return m_stopping; })) {
        lock.unlock();
        if (auto removed = m_store.remove_expired_tracks(now_seconds()); !removed.ok())
            std::cerr << "kelvo-service: removing expired tracks: " << removed.error() << std::endl;
        lock.lock();
    }
}

} // namespace kelvo::service
