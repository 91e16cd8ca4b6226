#include "audio/audio_files.hpp"

namespace kelvo::service {

AudioFiles::AudioFiles(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

Result<AudioFiles> AudioFiles::open(const std::filesystem::path& folder) { return AudioFiles(folder); }

Result<Outcome<StoredAudio, AudioRefusal>> AudioFiles::store(std::string_view) const
{
    return make_error("not built yet");
}

Result<Outcome<StoredAudio, AudioRefusal>> AudioFiles::store_file(const std::filesystem::path&) const
{
    return make_error("not built yet");
}

std::filesystem::path AudioFiles::path_of(std::string_view sha256) const { return m_folder / sha256; }

Result<std::int64_t> AudioFiles::remove_unreferenced(std::span<const std::string>) const { return 0; }

bool is_mp3(std::string_view) { return false; }

} // namespace kelvo::service
