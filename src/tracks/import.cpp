#include "tracks/import.hpp"

#include "platform/files.hpp"
#include "tracks/names.hpp"
#include "tracks/path_digest.hpp"
#include "tracks/track_id.hpp"

#include <cerrno>
#include <chrono>
#include <optional>
#include <unordered_set>

namespace kelvo::tracks {

namespace {

constexpr std::string_view local_artist = "Локальная музыка";
constexpr std::string_view partial_extension = "partial";

void collect_entry(const std::string& path, platform::FileKind kind, std::vector<std::string>& list)
{
    if (kind == platform::FileKind::Directory) {
        auto entries = platform::list_directory(path);
        if (!entries)
            return;
        for (const auto& entry : *entries) {
            // Unreadable entries and links (whatever they point to) are left out.
            if (!entry.kind || *entry.kind == platform::FileKind::SymbolicLink)
                continue;
            collect_entry(join_path(path, entry.name), *entry.kind, list);
        }
        return;
    }
    if (has_audio_extension(path))
        list.push_back(path);
}

bool is_regular_file(const std::string& path)
{
    auto status = platform::file_status(path, platform::FollowLinks::No);
    return status && status->kind == platform::FileKind::Regular;
}

bool same_file(const platform::FileStatus& a, const platform::FileStatus& b)
{
    return a.device == b.device && a.inode == b.inode;
}

class ProgressReport {
public:
    ProgressReport(const ImportProgress& progress, std::size_t total)
        : m_progress(progress)
        , m_total(total)
    {
        tell(0);
    }

    void advance(std::size_t done)
    {
        auto now = std::chrono::steady_clock::now();
        if (now - m_last >= std::chrono::milliseconds(50))
            tell(done);
    }

    void finish() { tell(m_total); }

private:
    void tell(std::size_t done)
    {
        m_last = std::chrono::steady_clock::now();
        if (m_progress)
            m_progress(done, m_total);
    }

    const ImportProgress& m_progress;
    std::size_t m_total;
    std::chrono::steady_clock::time_point m_last;
};

// Copies files into the private music folder in batches. Each copy is written to its partial file, which this
// import holds locked (flock) from creation until after the rename, so two imports never write one partial file.
// Flushing a batch: fsync every partial file, rename each onto its final name, fsync the folder. A final name
// therefore only ever names content that reached stable storage before the name existed.
class CopyBatch {
public:
    CopyBatch(std::string folder, ImportBatching limits)
        : m_folder(std::move(folder))
        , m_limits(limits)
    {
    }

    // Copies `source` to the partial file of `destination` and queues it for its final name.
    Result<void> add(const std::string& source, const std::string& destination)
    {
        auto opened = platform::open_for_reading(source);
        if (!opened)
            return std::move(opened).take_error();
        if (!opened->regular)
            return make_error(platform::system_error_text(EINVAL));

        std::string partial = join_path(m_folder, with_extension(*final_component(destination), partial_extension));
        auto claim = claim_partial(partial, destination);
        if (!claim)
            return std::move(claim).take_error();
        if (!*claim)
            return {}; // another import finished this file meanwhile
        UniqueFd fd = std::move(**claim);

        auto copied = platform::copy_contents(opened->fd.get(), fd.get());
        if (copied)
            copied = platform::copy_permissions_and_times(opened->fd.get(), fd.get());
        if (!copied) {
            // Still locked, so the name still belongs to this import's file.
            (void)platform::remove_file(partial);
            return copied;
        }
        platform::start_writeback(fd.get());
        m_bytes += opened->size;
        m_pending.push_back({ std::move(partial), destination, std::move(fd) });
        if (m_pending.size() >= m_limits.files || m_bytes >= m_limits.bytes)
            return flush();
        return {};
    }

    // Gives every queued copy its final name, durably. A copy that cannot be made durable is removed; the first
    // failure is answered after the others are in place.
    Result<void> flush()
    {
        if (m_pending.empty())
            return {};
        Result<void> outcome;
        auto note = [&outcome](Result<void> step) {
            bool ok = step.ok();
            if (!ok && outcome)
                outcome = std::move(step);
            return ok;
        };
        bool renamed_any = false;
        for (auto& copy : m_pending) {
            if (!note(platform::flush_file(copy.fd.get()))) {
                (void)platform::remove_file(copy.partial);
                continue;
            }
            if (note(platform::rename_replacing(copy.partial, copy.destination)))
                renamed_any = true;
            else
                (void)platform::remove_file(copy.partial);
        }
        if (renamed_any)
            note(platform::flush_directory(m_folder));
        // Closing the files releases their locks, only now that the names are final.
        m_pending.clear();
        m_bytes = 0;
        return outcome;
    }

private:
    struct PendingCopy {
        std::string partial;
        std::string destination;
        UniqueFd fd;
    };

    // The partial file, created by this import and locked by it; nullopt when the destination turned out to be
    // finished by another import while this one waited for its lock.
    Result<std::optional<UniqueFd>> claim_partial(const std::string& partial, const std::string& destination)
    {
        constexpr int attempts = 16;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            auto created = KELVO_TRY(platform::create_new_file(partial));
            bool made_here = created.has_value();
            UniqueFd held;
            if (made_here) {
                held = std::move(*created);
            } else {
                auto existing = KELVO_TRY(platform::open_existing_for_lock(partial));
                if (!existing)
                    continue; // gone meanwhile: create it again
                held = std::move(*existing);
            }
            bool locked = KELVO_TRY(platform::lock_exclusive(held.get(), platform::LockWait::No));
            if (made_here && locked)
                return std::optional<UniqueFd>(std::move(held));
            if (!locked) {
                // Another import is writing it. Never wait while holding locks of this batch: put the batch in
                // place first, so two imports waiting for each other cannot both hold what the other needs.
                if (auto flushed = flush(); !flushed)
                    return std::move(flushed).take_error();
                KELVO_TRY(platform::lock_exclusive(held.get(), platform::LockWait::Yes));
            }
            // Holding the lock of a file that someone else created: either that import finished (the destination
            // exists), or ended without renaming it (killed, or it failed), or it is already gone.
            if (is_regular_file(destination))
                return std::optional<UniqueFd>();
            auto named = platform::file_status(partial, platform::FollowLinks::No);
            auto opened = platform::file_status(held.get());
            if (named && opened && same_file(*named, *opened))
                (void)platform::remove_file(partial); // left behind: start it afresh
        }
        return make_error(platform::system_error_text(EAGAIN));
    }

    std::string m_folder;
    ImportBatching m_limits;
    std::vector<PendingCopy> m_pending;
    std::uint64_t m_bytes { 0 };
};

struct LocalTrack {
    std::string id;
    std::string name; // the source's own name, as text
    std::string destination;
};

Json record_json(const LocalTrack& track, std::string_view canonical_source)
{
    const std::string parent = parent_path(canonical_source);
    auto album = final_component(parent);
    Json record = Json::object();
    record["id"] = track.id;
    record["title"] = title_from_name(track.name);
    record["artist"] = local_artist;
    record["file"] = track.name;
    record["path"] = text_from_name(track.destination);
    record["album"] = album ? text_from_name(*album) : std::string();
    return record;
}

Result<LocalTrack> local_track_of(const std::string& folder, const std::string& canonical_source)
{
    auto digest = KELVO_TRY(path_digest_linux(canonical_source));
    LocalTrack track;
    track.id = local_track_id(digest);
    track.name = text_from_name(final_component(canonical_source).value_or(""));
    // The copy is named with the text, so every name in the private music folder is valid UTF-8.
    track.destination = join_path(folder, track.id + "-" + track.name);
    return track;
}

} // namespace

void collect_audio_files(const std::string& path, std::vector<std::string>& list)
{
    auto status = platform::file_status(path, platform::FollowLinks::Yes);
    collect_entry(path, status ? status->kind : platform::FileKind::Other, list);
}

Result<Json> import_tracks(const Folders& folders, const std::vector<std::string>& paths,
    const ImportProgress& progress, const ImportBatching& batching)
{
    std::vector<std::string> collected;
    for (const auto& path : paths)
        collect_audio_files(path, collected);

    auto folder = KELVO_TRY(private_music_folder(folders));
    if (auto created = platform::create_directories(folder); !created)
        return std::move(created).take_error();

    ProgressReport report(progress, collected.size());
    CopyBatch batch(folder, batching);
    // Destinations already present or queued in this import: the same source collected twice is copied once.
    std::unordered_set<std::string> settled;
    Json records = Json::array();
    // Ends the import with `error`, after the copies finished so far have their final names.
    auto fail = [&batch](Error error) {
        (void)batch.flush();
        return error;
    };

    for (std::size_t index = 0; index < collected.size(); ++index) {
        auto canonical = platform::canonical_path(collected[index]);
        if (!canonical)
            return fail(std::move(canonical).take_error());
        auto track = local_track_of(folder, *canonical);
        if (!track)
            return fail(std::move(track).take_error());
        if (!settled.contains(track->destination)) {
            settled.insert(track->destination);
            if (!is_regular_file(track->destination)) {
                if (auto added = batch.add(*canonical, track->destination); !added)
                    return fail(std::move(added).take_error());
            }
        }
        records.push_back(record_json(*track, *canonical));
        report.advance(index + 1);
    }
    if (auto flushed = batch.flush(); !flushed)
        return std::move(flushed).take_error();
    report.finish();
    return records;
}

} // namespace kelvo::tracks
