#pragma once

// What the service tidies: tracks whose keeping time has passed, claims on audio whose process is gone (see
// AudioClaim), unfinished files without a writer, and the files of audio that nothing names any more. Any process may
// tidy at any time: a claim keeps what another process is storing.

#include "audio/audio_files.hpp"
#include "store/store.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvo::service {

// A claim this old has no writer, whoever took it: a write takes seconds. A claim of another machine's process, which
// cannot be judged from here, is released only then.
inline constexpr std::chrono::hours abandoned_claim_age { 24 };

// Removes expired tracks, claims and unfinished files that no running process holds, and then every file whose
// content no track and no claim names; answers a fault of any.
Result<void> tidy(Store& store, const AudioFiles& audio, Time now);

// At the start, besides: content files no track names that were never released (left by a build without claims).
Result<void> tidy_at_start(Store& store, const AudioFiles& audio, Time now);

// Tidies at every interval while it lives: expired tracks and the audio no track or claim names any more.
class ExpirySweeper {
public:
    ExpirySweeper(Store& store, const AudioFiles& audio, std::chrono::seconds interval);
    ~ExpirySweeper();
    ExpirySweeper(const ExpirySweeper&) = delete;
    ExpirySweeper& operator=(const ExpirySweeper&) = delete;

private:
    Result<void> sweep(Time now);
    void run();

    Store& m_store;
    const AudioFiles& m_audio;
    std::chrono::seconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping { false };
    std::thread m_thread;
};

} // namespace kelvo::service
