// An import killed at any moment, or racing another import of the same files, never leaves anything but whole
// copies under final names in the private music folder.

#include "base/json.hpp"
#include "track_test_support.hpp"
#include "tracks/import.hpp"
#include "tracks/names.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvo;
using namespace kelvo::tracks;
using namespace kelvo::tracks::testing;

// Enough files that a kill at a random moment has a good chance of landing between the first and
// the last.
constexpr std::size_t source_count = 80;
// Small batches, so one import passes many rename points.
constexpr ImportBatching small_batches { 8, 1u << 20 };
// 6 + 16 + 1 = 23. Dropping that many characters from a stored name leaves the source's name, such
// as "track-5.mp3", which is how a copy is matched to its source.
constexpr std::size_t local_prefix_length = 23; // "local-" + 16 digits + "-"

class ImportCrash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed seed gives the same file sizes on each run, from 4 to 128 KiB; only the
        // moments of the kills vary.
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> size(4 * 1024, 128 * 1024);
        for (std::size_t i = 0; i < source_count; ++i)
            write_file(source_folder() + "/track-" + std::to_string(i) + ".mp3",
                sample_content(size(random), static_cast<unsigned>(i)));
    }

    std::string source_folder() const { return root / "source"; }
    std::string private_music() const { return root / "data/music"; }

    Result<Json> import_all() { return import_tracks(folders_in(root), { source_folder() }, {}, small_batches); }

    struct Survey {
        std::size_t final_files { 0 };
        std::size_t partial_files { 0 };
    };

    // Checks every file under a final name against its source.
    Survey survey()
    {
        Survey found;
        // An import killed early may not have made the folder yet. With the error code the
        // iterator then starts at its end, and the survey counts nothing instead of throwing.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(private_music(), error)) {
            std::string name = entry.path().filename().string();
            // A partial file is an allowed leftover of a kill, so it is counted but its content is
            // not checked.
            if (extension_of(name) == "partial") {
                ++found.partial_files;
                continue;
            }
            ++found.final_files;
            EXPECT_TRUE(entry.is_regular_file()) << name;
            EXPECT_GT(name.size(), local_prefix_length) << name;
            std::string source = source_folder() + "/" + name.substr(local_prefix_length);
            // Comparing inside EXPECT_TRUE keeps a failure from printing two whole files to the
            // log.
            EXPECT_TRUE(read_file(entry.path().string()) == read_file(source)) << name << " is not whole";
        }
        return found;
    }

    TempFolder root;
};

TEST_F(ImportCrash, KilledAtVariedMomentsLeavesOnlyWholeFilesUnderFinalNames)
{
    // How long one import takes here, so the kills spread over all of it.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(import_all());
    auto whole_run = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(survey().final_files, source_count);
    fs::remove_all(private_music());

    // A new seed for each run tries new moments; the trace shows it with a failure, so the
    // sequence of delays can be repeated.
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count());
    std::size_t killed_midway = 0;
    // Many runs, within a time budget: how fast the disk flushes decides how many fit.
    constexpr int most_runs = 60;
    constexpr int fewest_runs = 15;
    const auto budget_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Makes at least 15 runs and at most 60; between the two, the ten-second budget decides.
    for (int run = 0; run < most_runs && (run < fewest_runs || std::chrono::steady_clock::now() < budget_end); ++run) {
        pid_t child = ::fork();
        if (child == 0)
            ::_exit(import_all() ? 0 : 1);
        // The delay ranges from nothing to the time of a whole import, so some kills come before
        // any file is stored and some may come too late.
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(child, SIGKILL);
        // A child that had already finished stays a zombie until waitpid, so its process id could
        // not have passed to another process before the kill.
        int status = 0;
        ::waitpid(child, &status, 0);

        auto found = survey();
        // True only if the import ended by itself before the signal reached it; then it must have
        // succeeded and stored all 80 files.
        bool finished = WIFEXITED(status);
        if (finished) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(found.final_files, source_count);
        } else if (found.final_files < source_count) {
            // A killed import that had already stored all 80 files does not count as cut short.
            ++killed_midway;
        }
        // Now and then the next import starts from what this one left behind.
        if (finished || random() % 3 != 0)
            fs::remove_all(private_music());
    }
    // Without at least one import cut short, the checks above would have shown nothing about
    // interruption.
    EXPECT_GT(killed_midway, 0u);

    // After all that, one import completes the set.
    ASSERT_TRUE(import_all());
    // The last import has to clear away partial files from killed runs, and to store no second
    // copy of files that were already whole.
    auto last = survey();
    EXPECT_EQ(last.final_files, source_count);
    EXPECT_EQ(last.partial_files, 0u);
}

TEST_F(ImportCrash, TwoImportsOfTheSameFilesAtOnceBothSucceed)
{
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(private_music());
        std::vector<pid_t> children;
        std::vector<int> pipes;
        for (int i = 0; i < 2; ++i) {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            pid_t child = ::fork();
            if (child == 0) {
                // The child sends its whole answer through the pipe, because memory changed after
                // the fork is not shared with the parent.
                auto records = import_all();
                std::string answer = records ? dump_json(*records) : "error: " + records.error();
                ssize_t written = ::write(ends[1], answer.data(), answer.size());
                ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
            }
            ::close(ends[1]);
            children.push_back(child);
            pipes.push_back(ends[0]);
        }
        std::vector<std::string> answers;
        for (std::size_t i = 0; i < children.size(); ++i) {
            std::string answer;
            char buffer[65536];
            // The loop ends when no write end is open any more, which is why the parent closed its
            // own copy after forking. Reading comes before waitpid, since a child whose answer
            // overfills the pipe could not exit until someone reads it.
            for (ssize_t count; (count = ::read(pipes[i], buffer, sizeof buffer)) > 0;)
                answer.append(buffer, static_cast<std::size_t>(count));
            ::close(pipes[i]);
            int status = 0;
            ::waitpid(children[i], &status, 0);
            answers.push_back(answer);
        }
        EXPECT_FALSE(answers[0].starts_with("error")) << answers[0];
        // Both imports must report the same records, whichever of them actually put a file in
        // place.
        EXPECT_EQ(answers[0], answers[1]);
        auto found = survey();
        // 80 files and not 160: the two imports share one set of final names.
        EXPECT_EQ(found.final_files, source_count);
        EXPECT_EQ(found.partial_files, 0u);
    }
}

} // namespace
