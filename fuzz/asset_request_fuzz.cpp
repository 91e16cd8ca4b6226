// Fuzzes the pure request handling of the asset server: taking the request path apart, the scope test and the
// Range header. Every invariant breach ends in __builtin_trap so the fuzzer keeps the input.

#include "assets/asset_request.hpp"
#include "base/byte_range.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

using namespace kelvo;
using namespace kelvo::assets;

static constexpr std::string_view secret = "s3cr3t-Fz";

static void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

static bool has_dot_component(std::string_view path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view component = path.substr(start, end - start);
        if (component == "." || component == "..")
            return true;
        start = end + 1;
    }
    return false;
}

static void check_request_path(std::string_view request_path)
{
    auto admitted = asset_path_from_request(request_path, secret);
    if (!admitted.ok()) {
        require(admitted.error() == forbidden_text);
        return;
    }
    const std::string& path = admitted.value();
    require(!path.empty() && path.front() == '/');
    require(path.find('\0') == std::string::npos);
    require(!has_dot_component(path));
    require(is_plain_absolute_path(path));
    // Without the right secret nothing is admitted.
    require(!asset_path_from_request(request_path, "s3cr3t-Fy").ok());
    // The admitted path is the request's tail, taken as it is: never decoded or changed.
    require(request_path.ends_with(path) && request_path.size() == secret.size() + 2 + path.size());
}

static void check_lies_under(std::string_view path, std::string_view root)
{
    bool under = lies_under(path, root);
    require(!lies_under(path, path));
    require(!lies_under(root, root));
    if (!under)
        return;
    require(!lies_under(root, path));
    require(is_plain_absolute_path(path) && is_plain_absolute_path(root));
    // Whatever lies below a path lies below the root too.
    require(lies_under(std::string(path) + "/x", root));
}

static void check_range(std::string_view header, std::uint64_t file_size)
{
    RangeAnswer answer = parse_range_header(header, file_size);
    if (const auto* range = std::get_if<ByteRange>(&answer)) {
        require(file_size > 0);
        require(range->first <= range->last);
        require(range->last < file_size);
        require(range->length() <= file_size);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);

    check_request_path(input);
    check_request_path("/" + std::string(secret) + "/" + std::string(input));

    // "path\nroot"; without a newline, the input against a few fixed roots.
    std::size_t newline = input.find('\n');
    if (newline != std::string_view::npos) {
        check_lies_under(input.substr(0, newline), input.substr(newline + 1));
        check_lies_under(input.substr(newline + 1), input.substr(0, newline));
    } else {
        for (std::string_view root : { "/", "/a/music", "/a/music/" })
            check_lies_under(input, root);
    }

    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t file_size : { std::uint64_t { 0 }, std::uint64_t { 1 }, std::uint64_t { 1000 },
             static_cast<std::uint64_t>(size), max - 1, max })
        check_range(input, file_size);
    return 0;
}
