#include "tracks/import.hpp"

#include "base/path_text.hpp"
#include "base/system_error.hpp"
#include "platform/files.hpp"
#include "tracks/names.hpp"
#include "tracks/path_digest.hpp"
#include "tracks/track_id.hpp"

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace kelvo::tracks {

namespace {

constexpr std::string_view local_artist = "Локальная музыка";

struct CollectedFile {
    std::string path;
    // Whether `path` is already canonical: true for a file found by walking a folder whose own canonical path is known,
    // since inside a walk no entry is a link and an entry's canonical path is its folder's followed by its name.
    bool canonical { false };
};

void collect_entry(const std::string& path, bool canonical, platform::FileKind kind, std::vector<CollectedFile>& list)
{
    if (kind == platform::FileKind::Directory) {
        auto entries = platform::list_directory(path);
        if (!entries)
            return;
        for (const auto& entry : *entries) {
            // Unreadable entries and links (whatever they point to) are left out.
            if (!entry.kind || *entry.kind == platform::FileKind::SymbolicLink)
                continue;
            collect_entry(join_path(path, entry.name), canonical, *entry.kind, list);
        }
        return;
    }
    if (has_audio_extension(path))
        list.push_back({ path, canonical });
}

void collect_picked(const std::string& path, std::vector<CollectedFile>& list)
{
    auto status = platform::file_status(path, platform::FollowLinks::Yes);
    auto kind = status ? status->kind : platform::FileKind::Other;
    if (kind == platform::FileKind::Directory) {
        // Walk the folder by its canonical path, so every file found has its own at once. The names the walk
        // meets are the same either way.
        if (auto resolved = platform::canonical_path_by_handle(path)) {
            collect_entry(*resolved, true, kind, list);
            return;
        }
    }
    collect_entry(path, false, kind, list);
}

// The names of the regular files in the private music folder: the copies already there.
std::unordered_set<std::string> names_of_copies(const std::string& folder)
{
    std::unordered_set<std::string> names;
    if (auto entries = platform::list_directory(folder)) {
        names.reserve(entries->size());
        for (auto& entry : *entries) {
            if (entry.kind == platform::FileKind::Regular)
                names.insert(std::move(entry.name));
        }
    }
    return names;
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

struct PendingCopy {
    std::string partial;
    std::string destination;
};

// Gives every copy of a batch its final name: first one file-system barrier (syncfs) puts all their content on
// stable storage, then each is renamed. (The names become durable with the next batch's barrier, or with the flush of
// the folder that ends the import.) When the barrier fails no copy is known to be whole, so all are removed; a failed
// rename removes that one. The first failure is answered, after the others are in place.
Result<void> put_in_place(int folder_fd, const std::vector<PendingCopy>& batch)
{
    if (batch.empty())
        return {};
    if (auto synced = platform::flush_file_system(folder_fd); !synced) {
        for (const auto& copy : batch)
            (void)platform::remove_file(copy.partial);
        return synced;
    }
    Result<void> outcome;
    for (const auto& copy : batch) {
        auto renamed = platform::rename_replacing(copy.partial, copy.destination);
        if (renamed)
            continue;
        (void)platform::remove_file(copy.partial);
        if (outcome)
            outcome = std::move(renamed);
    }
    return outcome;
}

// Copies files into the private music folder in batches. Each copy is written to its partial file; a full batch is
// put in place (above) on a helper thread while the next batch is being copied, so the disk's flushes overlap the
// copying instead of holding it up. A final name therefore only ever names content that reached stable storage
// before the name existed, without a disk cache flush per file; the folder is flushed once at the end, before the
// import answers. The import holds an exclusive lock on the folder throughout, so imports in other processes wait
// for it, and any partial file found is a left-over.
class CopyBatch {
public:
    static Result<std::unique_ptr<CopyBatch>> open(const std::string& folder, ImportBatching limits)
    {
        auto folder_fd = KELVO_TRY(platform::open_directory(folder));
        if (auto locked = platform::lock_exclusive(folder_fd.get()); !locked)
            return std::move(locked).take_error();
        return std::unique_ptr<CopyBatch>(new CopyBatch(folder, std::move(folder_fd), limits));
    }

    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;
    ~CopyBatch() { (void)finish(); }

    // Copies `source` to the partial file of `destination` and queues it for its final name.
    Result<void> add(const std::string& source, const std::string& destination)
    {
        auto opened = platform::open_regular_for_reading(source);
        if (!opened)
            return std::move(opened).take_error();

        std::string partial = join_path(m_folder, with_extension(*final_component(destination), partial_extension));
        // Left over by an import that ended before renaming it; it may be read-only, so replace it, never reopen it.
        (void)platform::remove_file(partial);
        auto created = platform::create_new_file(partial);
        if (!created)
            return std::move(created).take_error();
        if (!*created)
            return system_error(EEXIST);
        UniqueFd fd = std::move(**created);

        auto copied = platform::copy_contents(opened->fd.get(), fd.get());
        if (copied)
            copied = platform::copy_permissions_and_times(opened->fd.get(), fd.get());
        if (!copied) {
            (void)platform::remove_file(partial);
            return copied;
        }
        m_copied_any = true;
        m_bytes += opened->size;
        m_pending.push_back({ std::move(partial), destination });
        if (m_pending.size() >= m_limits.files || m_bytes >= m_limits.bytes)
            return hand_off();
        return {};
    }

    // Puts every copy in place, in flight or queued, makes their names durable, and answers the first failure.
    Result<void> finish()
    {
        auto outcome = wait_for_flight();
        if (auto current = put_in_place(m_folder_fd.get(), take_pending()); !current && outcome)
            outcome = std::move(current);
        if (std::exchange(m_copied_any, false)) {
            if (auto flushed = platform::flush_file(m_folder_fd.get()); !flushed && outcome)
                outcome = std::move(flushed);
        }
        return outcome;
    }

private:
    CopyBatch(std::string folder, UniqueFd folder_fd, ImportBatching limits)
        : m_folder(std::move(folder))
        , m_folder_fd(std::move(folder_fd))
        , m_limits(limits)
    {
    }

    std::vector<PendingCopy> take_pending()
    {
        m_bytes = 0;
        return std::exchange(m_pending, {});
    }

    Result<void> wait_for_flight()
    {
        if (!m_in_flight.valid())
            return {};
        return m_in_flight.get();
    }

    // Sends the queued copies to be put in place, once the batch before them is.
    Result<void> hand_off()
    {
        if (auto previous = wait_for_flight(); !previous) {
            (void)put_in_place(m_folder_fd.get(), take_pending());
            return previous;
        }
        auto batch = std::make_shared<const std::vector<PendingCopy>>(take_pending());
        int folder_fd = m_folder_fd.get();
        try {
            m_in_flight
                = std::async(std::launch::async, [folder_fd, batch] { return put_in_place(folder_fd, *batch); });
            return {};
        } catch (const std::system_error&) {
            // No thread to be had: do it here.
            return put_in_place(folder_fd, *batch);
        }
    }

    std::string m_folder;
    UniqueFd m_folder_fd; // locked while the import runs
    ImportBatching m_limits;
    std::vector<PendingCopy> m_pending;
    std::uint64_t m_bytes { 0 };
    bool m_copied_any { false };
    std::future<Result<void>> m_in_flight; // declared last: waited for before the folder is closed
};

struct LocalTrack {
    std::string id;
    std::string name; // the source's own name, as text
    std::string copy_name; // id, "-" and the name: the copy's name in the private music folder
    std::string destination;
};

Json record_json(LocalTrack track, std::string_view canonical_source)
{
    const std::string parent = parent_path(canonical_source);
    auto album = final_component(parent);
    Json record = Json::object();
    auto& members = record.get_ref<Json::object_t&>();
    members.reserve(6);
    std::string title = title_from_name(track.name);
    members.emplace_back("id", std::move(track.id));
    members.emplace_back("title", std::move(title));
    members.emplace_back("artist", local_artist);
    members.emplace_back("file", std::move(track.name));
    members.emplace_back("path", text_from_name(track.destination));
    members.emplace_back("album", album ? text_from_name(*album) : std::string());
    return record;
}

Result<LocalTrack> local_track_of(const std::string& folder, const std::string& canonical_source)
{
    auto digest = KELVO_TRY(path_digest_linux(canonical_source));
    LocalTrack track;
    track.id = local_track_id(digest);
    track.name = text_from_name(final_component(canonical_source).value_or(""));
    // The copy is named with the text, so every name in the private music folder is valid UTF-8.
    track.copy_name = track.id + "-" + track.name;
    track.destination = join_path(folder, track.copy_name);
    return track;
}

} // namespace

void collect_audio_files(const std::string& path, std::vector<std::string>& list)
{
    std::vector<CollectedFile> found;
    auto status = platform::file_status(path, platform::FollowLinks::Yes);
    collect_entry(path, false, status ? status->kind : platform::FileKind::Other, found);
    for (auto& file : found)
        list.push_back(std::move(file.path));
}

Result<Json> import_tracks(const Folders& folders, const std::vector<std::string>& paths,
    const ImportProgress& progress, const ImportBatching& batching)
{
    std::vector<CollectedFile> collected;
    for (const auto& path : paths)
        collect_picked(path, collected);

    auto folder = KELVO_TRY(private_music_folder(folders));
    if (auto created = platform::create_directories(folder); !created)
        return std::move(created).take_error();

    auto opened_batch = CopyBatch::open(folder, batching);
    if (!opened_batch)
        return std::move(opened_batch).take_error();
    CopyBatch& batch = **opened_batch;
    ProgressReport report(progress, collected.size());
    // Copies present (listed once, under the lock, so no other import changes them meanwhile) or queued by this
    // import: a file whose copy is among them was imported before, and the same source collected twice is copied once.
    std::unordered_set<std::string> settled = names_of_copies(folder);
    Json records = Json::array();
    records.get_ref<Json::array_t&>().reserve(collected.size());
    // Ends the import with `error`, after the copies finished so far have their final names.
    auto fail = [&batch](Error error) {
        (void)batch.finish();
        return error;
    };

    for (std::size_t index = 0; index < collected.size(); ++index) {
        auto canonical = collected[index].canonical ? Result<std::string>(std::move(collected[index].path))
                                                    : platform::canonical_path_by_handle(collected[index].path);
        if (!canonical)
            return fail(std::move(canonical).take_error());
        auto track = local_track_of(folder, *canonical);
        if (!track)
            return fail(std::move(track).take_error());
        if (settled.insert(track->copy_name).second) {
            if (auto added = batch.add(*canonical, track->destination); !added)
                return fail(std::move(added).take_error());
        }
        records.push_back(record_json(std::move(*track), *canonical));
        report.advance(index + 1);
    }
    if (auto finished = batch.finish(); !finished)
        return std::move(finished).take_error();
    report.finish();
    return records;
}

} // namespace kelvo::tracks
