/*
 * Turns a Range header into one of three answers: the whole file, one inclusive byte range, or
 * unsatisfiable. The value is trimmed, its unit checked, and the rest split at the first dash into
 * two digit runs. The runs are checked as decimal before the number helpers see them, because
 * those helpers assume digits only.
 */
#include "base/byte_range.hpp"

#include <algorithm>
#include <limits>

namespace kelvo {

namespace {

std::string_view trim_blanks(std::string_view text)
{
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

bool is_decimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a run of decimal digits; values beyond 2^64 - 1 become 2^64 - 1, which lies beyond every file.
std::uint64_t saturating_decimal(std::string_view digits)
{
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : digits) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since value * 10 + digit could otherwise wrap round to a
        // small number.
        if (value > (max - digit) / 10)
            return max;
        value = value * 10 + digit;
    }
    return value;
}

// Exact comparison of two runs of decimal digits of any length.
bool decimal_less(std::string_view a, std::string_view b)
{
    // All zeros give npos, which min turns into the size, so "000" becomes empty and equals "0";
    // substr would throw on npos.
    auto strip_zeros
        = [](std::string_view digits) { return digits.substr(std::min(digits.find_first_not_of('0'), digits.size())); };
    a = strip_zeros(a);
    b = strip_zeros(b);
    // Without leading zeros the longer run is the larger number, so "9" is less than "10"; equal
    // lengths compare correctly as text.
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

} // namespace

RangeAnswer parse_range_header(std::string_view header_value, std::uint64_t file_size)
{
    constexpr std::string_view unit = "bytes=";
    std::string_view value = trim_blanks(header_value);
    if (!starts_with_ignoring_case(value, unit))
        return WholeFile {};
    std::string_view ranges = trim_blanks(value.substr(unit.size()));
    // For "0-1,5-6" the last text becomes "1,5-6", which is not decimal, so a list ends as the
    // whole file.
    std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos)
        return WholeFile {};
    std::string_view first_text = ranges.substr(0, dash);
    std::string_view last_text = ranges.substr(dash + 1);

    if (first_text.empty()) {
        // "bytes=-n": the last n bytes, or the whole file when it is shorter.
        if (!is_decimal(last_text))
            return WholeFile {};
        std::uint64_t suffix_length = saturating_decimal(last_text);
        if (suffix_length == 0)
            return UnsatisfiableRange {};
        if (file_size == 0)
            return WholeFile {};
        // For 1000 bytes, "-300" gives 700 to 999 and "-5000" gives 0 to 999; min keeps the
        // subtraction from wrapping.
        return ByteRange { file_size - std::min(suffix_length, file_size), file_size - 1 };
    }

    // "bytes=a-b" and "bytes=a-"; a range that ends before it starts makes the header invalid.
    if (!is_decimal(first_text) || (!last_text.empty() && !is_decimal(last_text)))
        return WholeFile {};
    // Compared as digits because two huge values would both saturate to the same number and hide
    // the reversed order.
    if (!last_text.empty() && decimal_less(last_text, first_text))
        return WholeFile {};
    std::uint64_t first = saturating_decimal(first_text);
    // An empty file always stops here, so file_size - 1 below cannot wrap.
    if (first >= file_size)
        return UnsatisfiableRange {};
    std::uint64_t last = last_text.empty() ? file_size - 1 : std::min(saturating_decimal(last_text), file_size - 1);
    return ByteRange { first, last };
}

} // namespace kelvo
