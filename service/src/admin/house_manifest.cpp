/*
 * Turns the manifest, a JSON array of objects with a "file" and a "title", into entries in the
 * same order. The first mistake refuses the whole text with a message that names the entry, and
 * other members of an object are ignored.
 */
#include "admin/house_manifest.hpp"

#include "base/json.hpp"
#include "http/text_rules.hpp"

#include <algorithm>

namespace kelvo::service::admin {

namespace {

// A name in the music folder itself: nothing that leaves it or names a folder.
bool is_plain_file_name(std::string_view name)
{
    // The length 3 is given because the literal holds a NUL, which would otherwise end the view
    // after two characters.
    return !name.empty() && name != "." && name != ".."
        && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

} // namespace

Result<std::vector<HouseEntry>> parse_house_manifest(std::string_view text, std::string_view name)
{
    const auto parsed = parse_json(text);
    if (!parsed.ok())
        return make_error("the manifest " + std::string(name) + " is not JSON: " + parsed.error());
    if (!parsed->is_array())
        return make_error("the manifest " + std::string(name) + " is not a JSON array");

    std::vector<HouseEntry> entries;
    // An empty array passes and gives no entries.
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        const auto& item = (*parsed)[i];
        std::string where = "entry " + std::to_string(i + 1) + " of the manifest";
        if (!item.is_object())
            return make_error(where + " is not an object");
        const auto file = item.find("file");
        if (file == item.end() || !file->is_string())
            return make_error(where + " has no \"file\"");
        // The file name joins `where` before it is checked, so the messages that follow can show
        // it; quoting keeps odd characters readable.
        HouseEntry entry { .file = file->get<std::string>(), .title = {} };
        where += " (" + json_quoted(entry.file) + ")";
        const auto title = item.find("title");
        // An empty title is treated like a missing one.
        if (title == item.end() || !title->is_string() || title->get_ref<const std::string&>().empty())
            return make_error(where + " has no \"title\"");
        entry.title = title->get<std::string>();
        // Every listener sees the title as it is.
        if (!http::is_displayable_name(entry.title))
            return make_error(where + ": a title must not hold control characters or marks that reorder text");
        if (!is_plain_file_name(entry.file))
            return make_error(where + ": a file must be a plain name in the music folder");
        // Names are compared byte for byte, so "A.mp3" and "a.mp3" are two files. If the third
        // entry repeats the first, the distance is 0 and the message says "repeats entry 1".
        const auto earlier = std::find_if(
            entries.begin(), entries.end(), [&](const HouseEntry& other) { return other.file == entry.file; });
        if (earlier != entries.end())
            return make_error(where + " repeats entry " + std::to_string(earlier - entries.begin() + 1));
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace kelvo::service::admin
