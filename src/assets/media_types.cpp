/*
 * Finds the Content-Type for a path by cutting the extension from its last component, lowering its
 * letter case and looking it up in a fixed table of audio and image types. A path without an
 * extension, or with an unlisted one, gets application/octet-stream.
 */
#include "assets/media_types.hpp"

#include <array>
#include <cctype>
#include <string>

namespace kelvo::assets {

std::string_view media_type_for(std::string_view path)
{
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr std::array types {
        Type { "mp3", "audio/mpeg" },
        Type { "m4a", "audio/mp4" },
        Type { "aac", "audio/aac" },
        Type { "ogg", "audio/ogg" },
        Type { "oga", "audio/ogg" },
        Type { "opus", "audio/ogg" },
        Type { "flac", "audio/flac" },
        Type { "wav", "audio/wav" },
        Type { "webm", "audio/webm" },
        Type { "png", "image/png" },
        Type { "jpg", "image/jpeg" },
        Type { "jpeg", "image/jpeg" },
        Type { "webp", "image/webp" },
    };
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // In "/a.b/song" the dot at 2 comes before the slash at 4, so it belongs to a folder.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string extension;
    // tolower needs a value in unsigned char range; a negative char would be undefined behaviour.
    for (char c : path.substr(dot + 1))
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& type : types) {
        if (type.extension == extension)
            return type.mime;
    }
    return "application/octet-stream";
}

} // namespace kelvo::assets
