#include "audio/audio_files.hpp"

#include "base/durable_file.hpp"
#include "base/hex.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"
#include "live_process.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mpg123.h>
#include <openssl/evp.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvo::service {

namespace fs = std::filesystem;

namespace {

using Stored = Outcome<StoredAudio, AudioRefusal>;

// Unfinished writes are files in the top folder named this prefix, the writer's process tag, "-" and six random
// characters. Nothing else is named so.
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

// A new file in the top folder, under a name that marks it unfinished and names its writer.
Result<durable::PendingFile> create_partial(const fs::path& folder)
{
    return durable::PendingFile::create_unique(folder.string(), std::string(partial_prefix) + this_process_tag() + "-");
}

// The process tag in the name of an unfinished file; empty when the name has none (an older build's).
std::string_view writer_of(std::string_view name)
{
    name.remove_prefix(partial_prefix.size());
    const auto dash = name.rfind('-');
    return dash == std::string_view::npos ? std::string_view() : name.substr(0, dash);
}

// Whether the unfinished file at `path` still has a writer: one that runs, or one that cannot be named but wrote
// lately.
Result<bool> has_writer(const fs::path& path)
{
    const auto name = path.filename().string();
    const auto writer = writer_of(name);
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? Result<bool>(true) : system_error("cannot look at " + path.string(), errno);
    const auto written = std::chrono::system_clock::from_time_t(status.st_mtime);
    if (std::chrono::system_clock::now() - written > abandoned_write_age)
        return false;
    return writer.empty() || process_is_running(writer);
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
    AudioFiles audio(folder);
    KELVO_TRY(audio.remove_abandoned_writes());
    return audio;
}

Result<std::int64_t> AudioFiles::remove_abandoned_writes() const
{
    std::int64_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator entry(m_folder, error), end; !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().string().starts_with(partial_prefix) || KELVO_TRY(has_writer(entry->path())))
            continue;
        // Its content was never named, so nothing refers to it.
        if (::unlink(entry->path().c_str()) != 0) {
            if (errno == ENOENT)
                continue;
            return system_error("cannot remove the unfinished file " + entry->path().string(), errno);
        }
        ++removed;
    }
    if (error)
        return make_error("cannot list the audio folder " + m_folder.string() + ": " + error.message());
    return removed;
}

std::filesystem::path AudioFiles::path_of(std::string_view sha256) const
{
    // Only a digest names a file here: any other text (a path, "..") names none.
    if (!is_digest(sha256))
        return {};
    return m_folder / sha256.substr(0, 2) / sha256;
}

Result<Outcome<StoredAudio, AudioRefusal>> AudioFiles::store(std::string_view bytes, const BeforeNaming& before) const
{
    auto digest = KELVO_TRY(Sha256::create());
    KELVO_TRY(digest.add(bytes));
    StoredAudio stored { .sha256 = KELVO_TRY(digest.finish()), .bytes = static_cast<std::int64_t>(bytes.size()) };
    if (before)
        KELVO_TRY(before(stored.sha256));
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

Result<Outcome<StoredAudio, AudioRefusal>> AudioFiles::store_file(
    const std::filesystem::path& source, const BeforeNaming& before) const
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
    if (before)
        KELVO_TRY(before(stored.sha256));
    // The same content kept earlier: the copy just made goes with `file`.
    if (KELVO_TRY(existing_size(path_of(stored.sha256))) == stored.bytes)
        return Stored { std::move(stored) };
    auto final_path = path_of(stored.sha256);
    return publish(m_folder, final_path, *file, std::move(stored));
}

Result<std::vector<std::string>> AudioFiles::stored_digests() const
{
    std::vector<std::string> digests;
    std::error_code error;
    for (fs::directory_iterator folder(m_folder, error), end; !error && folder != end; folder.increment(error)) {
        const auto prefix = folder->path().filename().string();
        std::error_code not_a_folder;
        if (prefix.size() != 2 || !folder->is_directory(not_a_folder))
            continue;
        for (fs::directory_iterator entry(folder->path(), error); !error && entry != end; entry.increment(error)) {
            // Only content files are ours to judge; anything else in here is left alone.
            auto name = entry->path().filename().string();
            if (is_digest(name) && name.starts_with(prefix))
                digests.push_back(std::move(name));
        }
    }
    if (error)
        return make_error("cannot list the audio folder " + m_folder.string() + ": " + error.message());
    return digests;
}

Result<void> AudioFiles::remove(std::string_view sha256) const
{
    const auto path = path_of(sha256);
    if (path.empty())
        return make_error("\"" + std::string(sha256) + "\" names no audio file");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return system_error("cannot remove " + path.string(), errno);
    return {};
}

namespace {

struct DeleteDecoder {
    void operator()(mpg123_handle* decoder) const { mpg123_delete(decoder); }
};

// A stream is believed from this many consecutive frames on; one lucky header is not enough.
constexpr int frames_needed = 4;
constexpr std::size_t feed_piece_bytes = std::size_t { 64 } * 1024;
// Zero bytes an encoder or a copy may leave after the last frame.
constexpr std::size_t most_trailing_zeros = 4096;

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

std::uint32_t little_endian_32(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The bytes before the tags a player reads at the end of a file: an ID3v1 tag, then (before it) an APEv2 tag.
std::string_view without_end_tags(std::string_view bytes)
{
    constexpr std::size_t id3v1_length = 128;
    if (bytes.size() >= id3v1_length && bytes.substr(bytes.size() - id3v1_length, 3) == "TAG")
        bytes.remove_suffix(id3v1_length);
    // An APE tag ends in a 32-byte footer: "APETAGEX", version, the size of the items and footer, the item count and
    // flags, whose top bit says a header of 32 bytes comes in front.
    constexpr std::size_t ape_footer_length = 32;
    if (bytes.size() >= ape_footer_length && bytes.substr(bytes.size() - ape_footer_length, 8) == "APETAGEX") {
        const auto footer = bytes.substr(bytes.size() - ape_footer_length);
        const std::size_t size = little_endian_32(footer.substr(12));
        const bool has_header = (little_endian_32(footer.substr(20)) & 0x80000000u) != 0;
        const std::size_t whole = size + (has_header ? ape_footer_length : 0);
        if (size >= ape_footer_length && whole <= bytes.size())
            bytes.remove_suffix(whole);
    }
    return bytes;
}

// The length of the layer III frame whose four header bytes start `bytes` at `rate` Hz, or 0 when they are no such
// header.
std::size_t layer3_frame_length(std::string_view bytes, long rate)
{
    if (bytes.size() < 4)
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned version = (byte(1) >> 3) & 3; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const unsigned bitrate_index = byte(2) >> 4;
    const unsigned rate_index = (byte(2) >> 2) & 3;
    if (byte(0) != 0xff || (byte(1) & 0xe0) != 0xe0 || version == 1 || ((byte(1) >> 1) & 3) != 1 || bitrate_index == 0
        || bitrate_index == 15 || rate_index == 3)
        return 0;
    // By version: MPEG 2.5, (reserved), MPEG 2, MPEG 1.
    constexpr std::array<std::array<long, 3>, 4> rates { { { 11025, 12000, 8000 }, { 0, 0, 0 }, { 22050, 24000, 16000 },
        { 44100, 48000, 32000 } } };
    constexpr std::array<long, 15> mpeg1_kbits { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    constexpr std::array<long, 15> mpeg2_kbits { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 };
    const bool mpeg1 = version == 3;
    const long frame_rate = rates[version][rate_index];
    if (frame_rate != rate)
        return 0;
    const long kbits = (mpeg1 ? mpeg1_kbits : mpeg2_kbits)[bitrate_index];
    const long padding = (byte(2) >> 1) & 1;
    return static_cast<std::size_t>((mpeg1 ? 144 : 72) * kbits * 1000 / frame_rate + padding);
}

// Whether what follows the last whole frame may end an MP3 file: nothing, tags, a little zero padding, or one more
// frame of the stream's rate that was cut short (a download or copy that stopped).
bool is_mp3_ending(std::string_view rest, long rate)
{
    rest = without_end_tags(rest);
    if (rest.size() <= most_trailing_zeros && only_zeros(rest))
        return true;
    if (rest.size() < 4)
        return static_cast<unsigned char>(rest.front()) == 0xff;
    return rest.size() <= layer3_frame_length(rest, rate);
}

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
    // No resync: once frames are found, junk between them ends the stream instead of being skipped. The info frame
    // is taken as the plain frame it is, so frame positions stay contiguous; a stream whose format changes ends there.
    const long flags = MPG123_QUIET | MPG123_NO_RESYNC | MPG123_IGNORE_INFOFRAME | MPG123_NO_FRANKENSTEIN;
    if (mpg123_param(handle, MPG123_ADD_FLAGS, flags, 0.0) != MPG123_OK
        || mpg123_param(handle, MPG123_RESYNC_LIMIT, 0, 0.0) != MPG123_OK || mpg123_open_feed(handle) != MPG123_OK)
        return false;

    // Every frame is read (parsed, not decoded: the check stays quick for a long file), each starting where the one
    // before ended.
    const std::size_t audio_start = after_id3v2_tags(bytes);
    std::size_t fed = 0;
    std::size_t frames_end = 0;
    long rate = 0;
    int frames = 0;
    for (;;) {
        const int status = mpg123_framebyframe_next(handle);
        if (status == MPG123_NEED_MORE && fed < bytes.size()) {
            const auto piece = bytes.substr(fed, feed_piece_bytes);
            if (mpg123_feed(handle, reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) != MPG123_OK)
                return false;
            fed += piece.size();
            continue;
        }
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT)
            break;
        mpg123_frameinfo2 frame {};
        unsigned long header = 0;
        unsigned char* body = nullptr;
        std::size_t body_bytes = 0;
        if (mpg123_info2(handle, &frame) != MPG123_OK || frame.layer != 3
            || mpg123_framedata(handle, &header, &body, &body_bytes) != MPG123_OK)
            return false;
        const auto position = mpg123_framepos(handle);
        if (position < 0 || static_cast<std::size_t>(position) > bytes.size())
            return false;
        const auto at = static_cast<std::size_t>(position);
        if (frames == 0) {
            // The decoder searches well past the front for a first frame; a real file starts with one, after its
            // tags and perhaps some zero padding. Anything else is other data with a lucky pattern.
            if (at < audio_start || !only_zeros(bytes.substr(audio_start, at - audio_start)))
                return false;
            rate = frame.rate;
        } else if (at != frames_end) {
            return false;
        }
        frames_end = at + 4 + body_bytes;
        if (frames_end > bytes.size())
            return false;
        ++frames;
    }
    return frames >= frames_needed && (frames_end == bytes.size() || is_mp3_ending(bytes.substr(frames_end), rate));
}

} // namespace kelvo::service
