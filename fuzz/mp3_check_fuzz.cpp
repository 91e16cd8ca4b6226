// Fuzzes the music service's MP3 check, which every upload and the house collection's files pass. Every invariant
// breach ends in __builtin_trap so the fuzzer keeps the input.

#include "audio/audio_files.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

static void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!kelvo::service::is_mp3(input))
        return 0;
    require(size >= 4);
    // Whatever passed, a document behind it does not: the check reads to the end.
    require(!kelvo::service::is_mp3(std::string(input) + std::string(4096, '<')));
    return 0;
}
