#include "audio/audio_files.hpp"

#include "base/durable_file.hpp"
#include "base/hex.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mpg123.h>
#include <openssl/evp.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace kelvo::service {

namespace fs = std::filesystem;

namespace {

using Stored = Outcome<StoredAudio, AudioRefusal>;

// Interrupted writes leave files with this prefix in the top folder; nothing else is named so.
constexpr std::string_view partial_prefix = ".partial-";
constexpr std::size_t piece_bytes = std::size_t { 1 } << 20;
constexpr std::size_t digest_length = 64;

bool is_digest(std::string_view text) { return is_lower_hex(text, digest_length); }

struct FreeDigestContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// SHA-256 over bytes that arrive in pieces.
class Sha256 {
public:
    static Result<Sha256> create()
    {
        std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context(EVP_MD_CTX_new());
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
            return make_error("cannot start a SHA-256 digest");
        return Sha256(std::move(context));
    }
    Result<void> add(std::string_view bytes)
    {
        if (EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1)
            return make_error("cannot compute a SHA-256 digest");
        return {};
    }
    Result<std::string> finish()
    {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest.data(), &length) != 1)
            return make_error("cannot compute a SHA-256 digest");
        return lower_hex(std::span(digest.data(), length));
    }

private:
    explicit Sha256(std::unique_ptr<EVP_MD_CTX, FreeDigestContext> context)
        : m_context(std::move(context))
    {
    }
    std::unique_ptr<EVP_MD_CTX, FreeDigestContext> m_context;
};

Result<void> sync_folder(const fs::path& folder)
{
    if (auto flushed = durable::flush_folder(folder.string()); !flushed)
        return make_error("cannot flush the audio folder " + folder.string() + ": " + flushed.error());
    return {};
}

// The size of the regular file at `path`, or nothing when there is none.
Result<std::optional<std::int64_t>> existing_size(const fs::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return std::optional<std::int64_t> {};
        return system_error("cannot look at " + path.string(), errno);
    }
    if (!S_ISREG(status.st_mode))
        return make_error(path.string() + " is not a file");
    return std::optional<std::int64_t>(status.st_size);
}

// A full disk is a refusal the caller answers; any other failure is a fault, told with what was being done.
Result<Stored> refusal_or_fault(const Error& error, std::string_view what)
{
    if (error.kind == ErrorKind::no_space)
        return Stored { AudioRefusal::no_space };
    return make_error(error.kind, std::string(what) + ": " + error.text);
}

// A new file in the top folder, under a name that marks it unfinished.
Result<durable::PendingFile> create_partial(const fs::path& folder)
{
    return durable::PendingFile::create_unique(folder.string(), partial_prefix);
}

Result<Stored> write_failed(const Error& error, const durable::PendingFile& file)
{
    return refusal_or_fault(error, "cannot write " + file.path());
}

// Gives a complete file its final name in its digest's subfolder, flushing each folder it changed.
Result<Stored> publish(
    const fs::path& folder, const fs::path& final_path, durable::PendingFile& file, StoredAudio stored)
{
    const auto subfolder = final_path.parent_path();
    if (::mkdir(subfolder.c_str(), 0700) == 0) {
        KELVO_TRY(sync_folder(folder));
    } else if (errno != EEXIST) {
        return refusal_or_fault(system_error(errno), "cannot create the audio folder " + subfolder.string());
    }
    // A file of another size under this name was damaged: the complete copy replaces it.
    const auto moving = "cannot move " + file.path() + " to " + final_path.string();
    if (auto moved = file.replace(final_path.string()); !moved)
        return refusal_or_fault(std::move(moved).take_error(), moving);
    return Stored { std::move(stored) };
}

} // namespace

AudioFiles::AudioFiles(std::filesystem::path folder)
    : m_folder(std::move(folder))
{
}

Result<AudioFiles> AudioFiles::open(const std::filesystem::path& folder)
{
    if (auto made = durable::make_private_folder(folder.string()); !made)
        return make_error("cannot create the audio folder " + folder.string() + ": " + made.error());
    std::error_code error;

    // Writes that never finished: their content was never named, so nothing refers to it.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(partial_prefix))
            continue;
        if (::unlink(entry->path().c_str()) != 0 && errno != ENOENT)
            return system_error("cannot remove the unfinished file " + entry->path().string(), errno);
    }
    if (error)
        return make_error("cannot list the audio folder " + folder.string() + ": " + error.message());
    return AudioFiles(folder);
}

std::filesystem::path AudioFiles::path_of(std::string_view sha256) const
{
    // Only a digest names a file here: any other text (a path, "..") names none.
    if (!is_digest(sha256))
        return {};
    return m_folder / sha256.substr(0, 2) / sha256;
}

Result<Outcome<StoredAudio, AudioRefusal>> AudioFiles::store(std::string_view bytes) const
{
    auto digest = KELVO_TRY(Sha256::create());
    KELVO_TRY(digest.add(bytes));
    StoredAudio stored { .sha256 = KELVO_TRY(digest.finish()), .bytes = static_cast<std::int64_t>(bytes.size()) };
    // The same content kept earlier: nothing to write.
    if (KELVO_TRY(existing_size(path_of(stored.sha256))) == stored.bytes)
        return Stored { std::move(stored) };

    auto file = create_partial(m_folder);
    if (!file)
        return refusal_or_fault(std::move(file).take_error(), "cannot create a file in " + m_folder.string());
    if (auto written = file->write(bytes); !written)
        return write_failed(std::move(written).take_error(), *file);
    auto final_path = path_of(stored.sha256);
    return publish(m_folder, final_path, *file, std::move(stored));
}

Result<Outcome<StoredAudio, AudioRefusal>> AudioFiles::store_file(const std::filesystem::path& source) const
{
    UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input)
        return system_error("cannot open " + source.string(), errno);

    auto file = create_partial(m_folder);
    if (!file)
        return refusal_or_fault(std::move(file).take_error(), "cannot create a file in " + m_folder.string());
    auto digest = KELVO_TRY(Sha256::create());
    std::vector<char> piece(piece_bytes);
    std::int64_t total = 0;
    for (;;) {
        const auto got = ::read(input.get(), piece.data(), piece.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return system_error("cannot read " + source.string(), errno);
        }
        if (got == 0)
            break;
        const std::string_view bytes(piece.data(), static_cast<std::size_t>(got));
        KELVO_TRY(digest.add(bytes));
        if (auto written = file->write(bytes); !written)
            return write_failed(std::move(written).take_error(), *file);
        total += got;
    }
    StoredAudio stored { .sha256 = KELVO_TRY(digest.finish()), .bytes = total };
    // The same content kept earlier: the copy just made goes with `file`.
    if (KELVO_TRY(existing_size(path_of(stored.sha256))) == stored.bytes)
        return Stored { std::move(stored) };
    auto final_path = path_of(stored.sha256);
    return publish(m_folder, final_path, *file, std::move(stored));
}

Result<std::int64_t> AudioFiles::remove_unreferenced(std::span<const std::string> referenced) const
{
    const std::unordered_set<std::string_view> kept(referenced.begin(), referenced.end());
    std::int64_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator folder(m_folder, error), end; !error && folder != end; folder.increment(error)) {
        const auto prefix = folder->path().filename().string();
        std::error_code not_a_folder;
        if (prefix.size() != 2 || !folder->is_directory(not_a_folder))
            continue;
        for (fs::directory_iterator entry(folder->path(), error); !error && entry != end; entry.increment(error)) {
            const auto name = entry->path().filename().string();
            // Only content files are ours to judge; anything else in here is left alone.
            if (!is_digest(name) || !name.starts_with(prefix) || kept.contains(name))
                continue;
            if (::unlink(entry->path().c_str()) != 0) {
                if (errno == ENOENT)
                    continue;
                return system_error("cannot remove " + entry->path().string(), errno);
            }
            ++removed;
        }
    }
    if (error)
        return make_error("cannot list the audio folder " + m_folder.string() + ": " + error.message());
    return removed;
}

namespace {

struct DeleteDecoder {
    void operator()(mpg123_handle* decoder) const { mpg123_delete(decoder); }
};

// A stream is believed from this many consecutive frames on; one lucky header is not enough.
constexpr int frames_needed = 4;
constexpr std::size_t feed_piece_bytes = std::size_t { 64 } * 1024;

// Where the audio starts: after the ID3v2 tags (headers checked, sizes read) at the front, if any.
std::size_t after_id3v2_tags(std::string_view bytes)
{
    constexpr std::size_t header_length = 10;
    std::size_t at = 0;
    while (at <= bytes.size() && bytes.size() - at >= header_length && bytes.substr(at, 3) == "ID3") {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
        if (byte(3) == 0xff || byte(4) == 0xff || ((byte(6) | byte(7) | byte(8) | byte(9)) & 0x80) != 0)
            break;
        const std::size_t size = (std::size_t { byte(6) } << 21) | (std::size_t { byte(7) } << 14)
            | (std::size_t { byte(8) } << 7) | byte(9);
        const bool has_footer = (byte(5) & 0x10) != 0;
        at += header_length + size + (has_footer ? header_length : 0);
    }
    return at;
}

bool only_zeros(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

} // namespace

bool is_mp3(std::string_view bytes)
{
    // A no-op since the library's API 46; older versions want one call before the first handle.
    static const bool library_ready = mpg123_init() == MPG123_OK;
    if (!library_ready || bytes.empty())
        return false;
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, DeleteDecoder> decoder(mpg123_new(nullptr, &error));
    if (!decoder)
        return false;
    auto* handle = decoder.get();
    // No resync: once frames are found, junk between them ends the stream instead of being skipped.
    // The info frame is taken as the plain frame it is, so frame positions stay contiguous.
    const long flags = MPG123_QUIET | MPG123_NO_RESYNC | MPG123_IGNORE_INFOFRAME | MPG123_NO_FRANKENSTEIN;
    if (mpg123_param(handle, MPG123_ADD_FLAGS, flags, 0.0) != MPG123_OK
        || mpg123_param(handle, MPG123_RESYNC_LIMIT, 0, 0.0) != MPG123_OK || mpg123_open_feed(handle) != MPG123_OK)
        return false;

    const std::size_t audio_start = after_id3v2_tags(bytes);
    std::size_t fed = 0;
    int frames = 0;
    while (frames < frames_needed) {
        off_t frame_number = 0;
        unsigned char* samples = nullptr;
        std::size_t sample_bytes = 0;
        const int status = mpg123_decode_frame(handle, &frame_number, &samples, &sample_bytes);
        if (status == MPG123_NEED_MORE) {
            if (fed == bytes.size())
                return false;
            const auto piece = bytes.substr(fed, feed_piece_bytes);
            if (mpg123_feed(handle, reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) != MPG123_OK)
                return false;
            fed += piece.size();
            continue;
        }
        if (status == MPG123_NEW_FORMAT)
            continue;
        if (status != MPG123_OK)
            return false;
        mpg123_frameinfo2 frame {};
        if (mpg123_info2(handle, &frame) != MPG123_OK || frame.layer != 3)
            return false;
        if (frames == 0) {
            // The decoder searches well past the front for a first frame; a real file starts with one,
            // after its tags and perhaps some zero padding. Anything else is other data with a lucky pattern.
            const auto position = mpg123_framepos(handle);
            if (position < 0 || static_cast<std::size_t>(position) < audio_start
                || static_cast<std::size_t>(position) > bytes.size()
                || !only_zeros(bytes.substr(audio_start, static_cast<std::size_t>(position) - audio_start)))
                return false;
        }
        ++frames;
    }
    return true;
}

} // namespace kelvo::service
