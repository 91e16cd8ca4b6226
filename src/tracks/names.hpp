#pragma once

// Rules on file names shared by the track store, import and export. Names are byte strings as the file system
// spells them; the texts the host hands to the page are valid UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::tracks {

// The extension of a copy still being written: it gets its final name only when complete, and listings skip it.
inline constexpr std::string_view partial_extension = "partial";

// A name as text: valid UTF-8 stays as it is, every maximal ill-formed sequence becomes U+FFFD.
std::string text_from_name(std::string_view bytes);

// The last component of a path, ignoring trailing slashes and "." components; nullopt for "/", "" and a path
// that ends in "..".
std::optional<std::string_view> final_component(std::string_view path);

// The text after the last "." of a name; none when the name has no ".", or its last "." is its first character.
std::optional<std::string_view> extension_of(std::string_view name);

// The name without its extension (the whole name when it has none).
std::string_view stem_of(std::string_view name);

// The name with its extension replaced by `extension`, or with "." + `extension` added when it has none.
std::string with_extension(std::string_view name, std::string_view extension);

// Whether the path's final component has one of the audio extensions the player takes, in any letter case.
bool has_audio_extension(std::string_view path);

// A track's display title from its file name (text): the stem without trailing " (320)", "-320" and " 320"
// (each removed as often as it repeats, in that order), then without white space at both ends.
std::string title_from_name(std::string_view name);

} // namespace kelvo::tracks
