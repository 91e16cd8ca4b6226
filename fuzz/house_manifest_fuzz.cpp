// Fuzzes the reader of the manifest `kelvo-service admin publish-house` takes. Every invariant breach ends in
// __builtin_trap so the fuzzer keeps the input.

#include "admin/house_manifest.hpp"
#include "http/text_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

using namespace kelvo::service;

static void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto read = admin::parse_house_manifest(input, "fuzz.json");
    if (!read.ok()) {
        require(!read.error().empty());
        return 0;
    }
    std::set<std::string> files;
    for (const auto& entry : read.value()) {
        // A plain name in the music folder: it can name nothing outside it.
        require(!entry.file.empty() && entry.file != "." && entry.file != "..");
        require(entry.file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
        require(files.insert(entry.file).second);
        require(!entry.title.empty() && http::is_displayable_name(entry.title));
    }
    return 0;
}
