/*
 * Ties storing audio to a claim in the store. The claim is taken by a callback that AudioFiles
 * runs once it knows the digest, and its id stays in m_claim until release() or the destructor
 * gives it up and removes unused audio.
 */
#include "audio/claimed_audio.hpp"

#include "live_process.hpp"

#include <iostream>
#include <utility>

namespace kelvo::service {

ClaimedAudio::ClaimedAudio(Store& store, const AudioFiles& audio)
    : m_store(&store)
    , m_audio(&audio)
{
}

// Moving an optional leaves the source engaged, so it is emptied here; otherwise both destructors
// would release the same id.
ClaimedAudio::ClaimedAudio(ClaimedAudio&& other) noexcept
    : m_store(other.m_store)
    , m_audio(other.m_audio)
    , m_claim(std::exchange(other.m_claim, std::nullopt))
{
}

ClaimedAudio::~ClaimedAudio()
{
    if (auto released = release(); !released.ok())
        std::cerr << "kelvo-service: releasing a claim on audio: " << released.error() << std::endl;
}

// The callback captures `this`, so it must not outlive this object or a move of it.
BeforeNaming ClaimedAudio::claim_before_naming(Time now)
{
    return [this, now](std::string_view sha256) -> Result<void> {
        if (m_claim)
            return make_error("a claim on audio was taken twice");
        m_claim = KELVO_TRY(m_store->claim_audio(sha256, this_process_tag(), now)).id;
        return {};
    };
}

Result<Outcome<StoredAudio, AudioRefusal>> ClaimedAudio::store(std::string_view bytes, Time now)
{
    return m_audio->store(bytes, claim_before_naming(now));
}

Result<Outcome<StoredAudio, AudioRefusal>> ClaimedAudio::store_file(const std::filesystem::path& source, Time now)
{
    return m_audio->store_file(source, claim_before_naming(now));
}

Result<void> ClaimedAudio::release()
{
    if (!m_claim)
        return {};
    // m_claim is emptied before the call, so a failed release is not tried again by the
    // destructor.
    KELVO_TRY(m_store->release_audio_claim(*std::exchange(m_claim, std::nullopt)));
    KELVO_TRY(remove_unused_audio(*m_store, *m_audio));
    return {};
}

Result<std::int64_t> remove_unused_audio(Store& store, const AudioFiles& audio, std::span<const std::string> candidates)
{
    const auto removed = KELVO_TRY(
        store.remove_unused_audio(candidates, [&audio](std::string_view sha256) { return audio.remove(sha256); }));
    return static_cast<std::int64_t>(removed.size());
}

} // namespace kelvo::service
