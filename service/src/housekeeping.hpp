#pragma once

// What the service tidies while it runs: uploads whose keeping time has passed leave the catalogue once a
// minute, and audio no track names any more goes when the service starts, before any upload can be in flight.

#include "audio/audio_files.hpp"
#include "store/store.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvo::service {

// Removes expired tracks and unreferenced audio files; answers a fault of either.
Result<void> tidy_at_start(Store& store, const AudioFiles& audio, Time now);

class ExpirySweeper {
public:
    ExpirySweeper(Store& store, std::chrono::seconds interval);
    ~ExpirySweeper();
    ExpirySweeper(const ExpirySweeper&) = delete;
    ExpirySweeper& operator=(const ExpirySweeper&) = delete;

private:
    void run();

    Store& m_store;
    std::chrono::seconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping { false };
    std::thread m_thread;
};

} // namespace kelvo::service
