#pragma once

// Storing audio for a track about to be added, safely beside every other process that stores or tidies audio: the
// content's digest is claimed before its file is looked for or written, so no tidy removes the file until a track
// names it; releasing the claim leaves the content to that track, or, when no track was added, removes it.

#include "audio/audio_files.hpp"
#include "store/store.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::service {

class ClaimedAudio {
public:
    ClaimedAudio(Store& store, const AudioFiles& audio);
    ClaimedAudio(ClaimedAudio&& other) noexcept;
    ClaimedAudio& operator=(ClaimedAudio&&) = delete;
    ClaimedAudio(const ClaimedAudio&) = delete;
    ClaimedAudio& operator=(const ClaimedAudio&) = delete;
    // Releases a claim still held; a failure is only logged, and the claim goes at the next start.
    ~ClaimedAudio();

    // Claims the content's digest for this process and stores the bytes, or finds them stored. Once per object.
    Result<Outcome<StoredAudio, AudioRefusal>> store(std::string_view bytes, Time now);
    Result<Outcome<StoredAudio, AudioRefusal>> store_file(const std::filesystem::path& source, Time now);

    // Ends the claim; audio that nothing names by then is removed.
    Result<void> release();

private:
    BeforeNaming claim_before_naming(Time now);

    Store* m_store;
    const AudioFiles* m_audio;
    std::optional<std::int64_t> m_claim;
};

// Removes the files of released audio, and of `candidates`, that no track and no claim names; answers how many went.
Result<std::int64_t> remove_unused_audio(
    Store& store, const AudioFiles& audio, std::span<const std::string> candidates = {});

} // namespace kelvo::service
