/*
 * Builds a GTK filter glob one byte at a time, giving letters a bracket pair with both cases.
 */
#include "platform/linux/file_patterns.hpp"

#include <cctype>

namespace kelvo::platform {

std::string case_insensitive_glob(std::string_view extension)
{
    std::string glob = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(c));
            glob += static_cast<char>(std::toupper(c));
            glob += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Brackets make a wildcard stand for itself: "a?" gives "*.[aA][?]".
            glob += '[';
            glob += static_cast<char>(c);
            glob += ']';
        } else {
            glob += static_cast<char>(c);
        }
    }
    return glob;
}

} // namespace kelvo::platform
