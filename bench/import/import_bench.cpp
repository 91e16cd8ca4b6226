// The import benchmark's program: makes the sample files and times import_tracks on them.
//   import_bench generate <folder> <count> <smallest KiB> <largest KiB>
//   import_bench import <source folder> <data folder> [files per batch [MiB per batch]]
// `import` prints "<seconds> <records>" on one line.

#include "tracks/import.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr,
        "usage: import_bench generate <folder> <count> <smallest KiB> <largest KiB>\n"
        "       import_bench import <source folder> <data folder> [files per batch [MiB per batch]]\n");
    return 2;
}

// A single write may take fewer bytes than asked, so the loop advances past what was taken and
// tries again with the rest. A size of 0 succeeds without a call.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Files of random content and size in 100 folders of a few levels, named like a music collection.
int generate(const std::string& folder, std::size_t count, std::size_t smallest_kib, std::size_t largest_kib)
{
    // The fixed seed gives the same bytes and sizes on every run with the same arguments and
    // standard library, so timings compare across runs.
    std::mt19937_64 random(20261213);
    // Both bounds are inclusive, and the smallest size must not exceed the largest.
    std::uniform_int_distribution<std::size_t> size(smallest_kib * 1024, largest_kib * 1024);
    // Holds the largest file whole, so any drawn size can be written from it: 4 KiB gives 513
    // words, or 4104 bytes, for at most 4096.
    std::vector<std::uint64_t> block((largest_kib * 1024) / 8 + 1);
    ::mkdir(folder.c_str(), 0755);
    for (std::size_t i = 0; i < count; ++i) {
        // Track 237 goes to Artist 7/Album 37. An album number's last digit is its artist's
        // number, so each album lies under one artist only.
        std::string artist = folder + "/Artist " + std::to_string(i % 10);
        std::string album = artist + "/Album " + std::to_string(i % 100);
        ::mkdir(artist.c_str(), 0755);
        ::mkdir(album.c_str(), 0755);
        std::string path = album + "/Track " + std::to_string(i) + " 320.mp3";
        // Refilled for each file, so that no two tracks share their content. The size is drawn
        // after this, from the same generator; another order would change the generated set.
        for (auto& word : block)
            word = random();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !write_all(fd, reinterpret_cast<const char*>(block.data()), size(random))) {
            std::perror(path.c_str());
            return 1;
        }
        ::close(fd);
    }
    return 0;
}

int import(const std::string& source, const std::string& data, const kelvo::tracks::ImportBatching& batching)
{
    kelvo::tracks::Folders folders { kelvo::make_error("unknown path"), data };
    auto started = std::chrono::steady_clock::now();
    auto records = kelvo::tracks::import_tracks(folders, { source }, {}, batching);
    // The clock stops before the result is checked or printed, so only import_tracks is timed.
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!records) {
        std::fprintf(stderr, "import failed: %s\n", records.error().c_str());
        return 1;
    }
    std::printf("%.3f %zu\n", took.count(), records->size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "generate")
        return generate(args[1], std::stoul(args[2]), std::stoul(args[3]), std::stoul(args[4]));
    if (args.size() >= 3 && args.size() <= 5 && args[0] == "import") {
        // Limits not given on the command line keep the defaults of ImportBatching.
        kelvo::tracks::ImportBatching batching;
        if (args.size() >= 4)
            batching.files = std::stoul(args[3]);
        // MiB to bytes: 8 becomes 8388608.
        if (args.size() >= 5)
            batching.bytes = std::stoull(args[4]) << 20;
        return import(args[1], args[2], batching);
    }
    return usage();
}
