#include "tracks/track_store.hpp"

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "platform/app_paths.hpp"
#include "platform/files.hpp"
#include "tracks/names.hpp"
#include "tracks/track_id.hpp"

#include <optional>

namespace kelvo::tracks {

namespace {

constexpr std::string_view unknown_track = "Unknown track";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The `file` of the first catalogue entry whose `id` is `id`, nullopt when none is. Every entry must have the
// string members `id` and `file`; otherwise the reader's message.
Result<std::optional<std::string>> find_bundled_file(std::string_view catalogue_text, std::string_view id)
{
    auto catalogue = KELVO_TRY(parse_json(catalogue_text));
    try {
        std::optional<std::string> found;
        for (const auto& entry : catalogue.get_ref<const Json::array_t&>()) {
            const auto& entry_id = entry.at("id").get_ref<const std::string&>();
            const auto& file = entry.at("file").get_ref<const std::string&>();
            if (!found && entry_id == id)
                found = file;
        }
        return found;
    } catch (const Json::exception& error) {
        return make_error(error.what());
    }
}

Result<std::string> resolve_builtin(const Folders& folders, std::string_view id, std::string_view catalogue_text)
{
    auto file = KELVO_TRY(find_bundled_file(catalogue_text, id));
    if (!file)
        return make_error(std::string(unknown_track));
    if (!is_single_path_component(*file))
        return make_error("Invalid filename");
    if (!folders.resource_directory)
        return make_error(folders.resource_directory.error());
    std::string candidate = join_path(join_path(*folders.resource_directory, "music"), *file);
    auto status = platform::file_status(candidate, platform::FollowLinks::Yes);
    if (!status || status->kind == platform::FileKind::Directory)
        return make_error("Bundled file not found");
    return candidate;
}

Result<std::string> resolve_local(const Folders& folders, std::string_view id)
{
    auto folder = KELVO_TRY(private_music_folder(folders));
    auto entries = KELVO_TRY(platform::list_directory(folder));
    std::string prefix = std::string(id) + "-";
    for (const auto& entry : entries) {
        if (entry.kind != platform::FileKind::Regular || !entry.name.starts_with(prefix))
            continue;
        // A partial file is an unfinished copy of an import; handing it out would give away half a track.
        if (extension_of(entry.name) == partial_extension)
            continue;
        return join_path(folder, entry.name);
    }
    return make_error("Track not found");
}

} // namespace

Folders resolve_folders(std::string_view identifier)
{
    return Folders { platform::resource_directory(), platform::local_data_directory(identifier) };
}

Result<std::string> private_music_folder(const Folders& folders)
{
    if (!folders.local_data_directory)
        return make_error(folders.local_data_directory.error());
    return join_path(*folders.local_data_directory, "music");
}

bool is_single_path_component(std::string_view file)
{
    int components = 0;
    std::string_view rest = file;
    bool at_start = true;
    // A UNC or device prefix ("\\server\share", "\\?\…", "\\.\…") brings its own root: two components at least.
    if (rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1]))
        return false;
    if (rest.size() >= 2 && rest[1] == ':'
        && ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
        components = 1; // a drive prefix
        rest.remove_prefix(2);
    }
    if (!rest.empty() && is_separator(rest[0])) {
        ++components; // the root
        at_start = false;
    }
    std::size_t start = at_start ? 0 : 1;
    while (start < rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !is_separator(rest[end]))
            ++end;
        std::string_view piece = rest.substr(start, end - start);
        // "." counts only as the very first component; elsewhere it is dropped, and so are empty pieces.
        if (!piece.empty() && (piece != "." || (at_start && start == 0)))
            ++components;
        start = end + 1;
    }
    return components == 1;
}

Result<std::string> resolve_track_path(const Folders& folders, std::string_view id, std::string_view catalogue_text)
{
    switch (classify_track_id(id)) {
    case TrackIdKind::Builtin:
        return resolve_builtin(folders, id, catalogue_text);
    case TrackIdKind::Local:
        return resolve_local(folders, id);
    case TrackIdKind::Unknown:
        break;
    }
    return make_error(std::string(unknown_track));
}

} // namespace kelvo::tracks
