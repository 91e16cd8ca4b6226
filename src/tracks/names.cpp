/*
 * Splits paths and file names into parts, turns raw name bytes into valid UTF-8 and derives
 * display titles, with no state kept between calls. The path and extension helpers answer views
 * into the caller's bytes, so those bytes must outlive the result. What counts as an extension is
 * decided in extension_of alone; the stem, the replaced extension, the audio test and the title
 * all follow from it. Titles are made from text that text_from_name has already made valid, as the
 * import does.
 */
#include "tracks/names.hpp"

#include "base/utf8.hpp"

#include <array>
#include <cstdint>

namespace kelvo::tracks {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

using utf8::code_point_at;
using utf8::is_continuation;
using utf8::is_white_space;
using utf8::sequence_at;

// Valid UTF-8 without white space at either end.
std::string_view trim_white_space(std::string_view text)
{
    // Leading: decode forwards.
    std::size_t begin = 0;
    while (begin < text.size()) {
        int length = sequence_at(text, begin);
        if (length <= 0 || !is_white_space(code_point_at(text, begin, length)))
            break;
        begin += static_cast<std::size_t>(length);
    }
    // Trailing: step back to the start of the last sequence.
    std::size_t end = text.size();
    // Stopping at `begin` keeps this scan out of what the first loop removed, so text that is all
    // white space ends as an empty view.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        int length = sequence_at(text, start);
        // The decoded sequence must end exactly at `end`; if it is shorter, stray continuation
        // bytes follow it and trimming stops there.
        if (length <= 0 || start + static_cast<std::size_t>(length) != end
            || !is_white_space(code_point_at(text, start, length)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix)
{
    while (text.ends_with(suffix))
        text.remove_suffix(suffix.size());
    return text;
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded, so `lower` must already be in lower case. Bytes outside A to Z are
// compared as they are.
bool equal_ignoring_ascii_case(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lower_ascii(text[i]) != lower[i])
            return false;
    }
    return true;
}

} // namespace

std::string text_from_name(std::string_view bytes)
{
    // Most names are valid already: find where the first ill-formed sequence starts, if anywhere.
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        int length = sequence_at(bytes, at);
        if (length <= 0)
            break;
        at += static_cast<std::size_t>(length);
    }
    std::string text(bytes.substr(0, at));
    if (at == bytes.size())
        return text;
    // One ill-formed byte becomes the three bytes of U+FFFD, so two spare bytes cover one such
    // replacement; with more of them the string may grow again.
    text.reserve(bytes.size() + 2);
    while (at < bytes.size()) {
        int length = sequence_at(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            text.append(replacement_character);
            // A negative length gives the size of the ill-formed sequence, which is skipped whole
            // for its one replacement character.
            at += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

std::optional<std::string_view> final_component(std::string_view path)
{
    for (;;) {
        while (!path.empty() && path.back() == '/')
            path.remove_suffix(1);
        if (path.empty())
            return std::nullopt;
        auto slash = path.rfind('/');
        std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        // Drops a trailing "." and looks again: "a/b/./" is cut to "a/b/.", then to "a/b", and
        // answers "b".
        if (last == "." && slash != std::string_view::npos) {
            path = path.substr(0, slash);
            continue;
        }
        if (last == "." || last == "..")
            return std::nullopt;
        return last;
    }
}

std::optional<std::string_view> extension_of(std::string_view name)
{
    auto dot = name.rfind('.');
    // The name ".." needs its own test because its last dot is at index 1. "song." does have an
    // extension, the empty one, so its stem is "song".
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name)
{
    if (!extension_of(name))
        return name;
    return name.substr(0, name.rfind('.'));
}

std::string with_extension(std::string_view name, std::string_view extension)
{
    std::string changed(stem_of(name));
    changed += '.';
    changed += extension;
    return changed;
}

bool has_audio_extension(std::string_view path)
{
    static constexpr std::array<std::string_view, 7> audio_extensions
        = { "mp3", "wav", "flac", "ogg", "m4a", "aac", "opus" };
    auto name = final_component(path);
    if (!name)
        return false;
    auto extension = extension_of(*name);
    if (!extension)
        return false;
    for (auto known : audio_extensions) {
        if (equal_ignoring_ascii_case(*extension, known))
            return true;
    }
    return false;
}

std::string title_from_name(std::string_view name)
{
    // The order matters: "Song 320-320.mp3" loses "-320", then " 320", and gives "Song", but "Song
    // (320)-320.mp3" keeps its " (320)" because that suffix was tried before "-320" was gone.
    std::string_view title = stem_of(name);
    title = strip_repeated_suffix(title, " (320)");
    title = strip_repeated_suffix(title, "-320");
    title = strip_repeated_suffix(title, " 320");
    return std::string(trim_white_space(title));
}

} // namespace kelvo::tracks
