// The real kelvo-service program's storage under races and crashes: the operator's publish-house while servers start,
// a server killed at any point of an upload, publish-house killed at any point, and a disk that fills up. Afterwards
// the store must be consistent: every audio file a track names is there, no file nothing names stays on the disk, no
// unfinished file stays, and running the command again repairs what it had not finished.

#include "audio/audio_files.hpp"
#include "base/json.hpp"
#include "data_folder.hpp"
#include "hostile/program.hpp"
#include "store/store.hpp"
#include "store/store_test_support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

constexpr int house_tracks = 15;
const fs::path fixtures = KELVO_SERVICE_FIXTURES;

// What a data folder holds, read beside (not through) the program.
struct Contents {
    std::vector<std::string> missing; // digests tracks name that have no file of their size
    std::vector<std::string> unnamed; // files of digests no track and no claim names
    std::vector<std::string> unfinished; // unfinished files in the audio folder
    std::size_t tracks {};
};

Contents contents_of(const fs::path& data)
{
    Contents found;
    auto store = checked(open_sqlite_store(data / database_file_name));
    const auto catalogue = checked(store->catalogue());
    found.tracks = catalogue.tracks.size() + catalogue.hidden_house_tracks.size();
    std::set<std::string> named;
    for (const auto& digest : checked(store->referenced_audio()))
        named.insert(digest);
    for (const auto& claim : checked(store->audio_claims()))
        named.insert(claim.sha256);
    const auto audio = data / audio_folder_name;
    for (const auto& track : catalogue.tracks) {
        std::error_code error;
        const auto path = audio / track.sha256.substr(0, 2) / track.sha256;
        if (fs::file_size(path, error) != static_cast<std::uintmax_t>(track.bytes) || error)
            found.missing.push_back(track.sha256);
    }
    if (!fs::exists(audio))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(audio)) {
        const auto name = entry.path().filename().string();
        if (name.starts_with(".partial-"))
            found.unfinished.push_back(name);
        else if (entry.is_regular_file() && !named.contains(name))
            found.unnamed.push_back(name);
    }
    return found;
}

void expect_consistent(const fs::path& data, const std::string& when)
{
    const auto found = contents_of(data);
    EXPECT_EQ(found.missing, std::vector<std::string> {}) << when << ": tracks without their audio";
    EXPECT_EQ(found.unnamed, std::vector<std::string> {}) << when << ": audio nothing names";
    EXPECT_EQ(found.unfinished, std::vector<std::string> {}) << when << ": unfinished files";
}

// A data folder with its house owner, a music folder of distinct MP3s of some size and the manifest naming them.
class ProgramStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(music());
        const auto tone = read_bytes(fixtures / "tone.mp3");
        Json manifest = Json::array();
        for (int i = 0; i < house_tracks; ++i) {
            const auto name = "Трек " + std::to_string(i) + " 320.mp3";
            std::string bytes;
            for (int copy = 0; copy < 120 + i; ++copy)
                bytes += tone;
            std::ofstream(music() / name, std::ios::binary) << bytes;
            manifest.push_back({ { "file", name }, { "title", "Трек " + std::to_string(i) } });
        }
        std::ofstream(folder.path() / "manifest.json") << dump_json(manifest);
        ASSERT_EQ(admin({ "create-owner", "--login", "tarvine", "--password", "a long enough password" }), 0)
            << file_text(log());
    }

    fs::path data() const { return folder.path() / "data"; }
    fs::path music() const { return folder.path() / "music"; }
    fs::path log() const { return folder.path() / "log"; }

    pid_t start_admin(std::vector<std::string> args) const
    {
        args.insert(args.begin(), { KELVO_SERVICE_BINARY, "admin" });
        args.insert(args.end(), { "--data", data().string() });
        return spawn(args, log());
    }
    int admin(std::vector<std::string> args) const { return wait_for(start_admin(std::move(args))); }
    pid_t start_publishing() const
    {
        return start_admin(
            { "publish-house", "--manifest", (folder.path() / "manifest.json").string(), "--music", music().string() });
    }

    // A server on a free port; answers its process id and port once it serves.
    std::pair<pid_t, int> start_server() const
    {
        fs::remove(folder.path() / "server-log");
        const auto pid = spawn({ KELVO_SERVICE_BINARY, "serve", "--data", data().string(), "--listen", "127.0.0.1:0" },
            folder.path() / "server-log");
        return { pid, served_port(folder.path() / "server-log") };
    }
    static void stop(pid_t pid, int signal = SIGTERM)
    {
        ::kill(pid, signal);
        wait_for(pid);
    }

    TempFolder folder;
};

Json call(int port, const std::string& method, const std::string& path, const Json& body, const std::string& token = "")
{
    httplib::Client client("127.0.0.1", port);
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = headers;
    request.body = dump_json(body);
    request.set_header("Content-Type", "application/json");
    auto result = client.send(request);
    if (!result)
        throw std::runtime_error(method + " " + path + ": " + httplib::to_string(result.error()));
    auto answer = checked(parse_json(result->body));
    answer["status"] = result->status;
    return answer;
}

TEST_F(ProgramStorage, PublishingWhileServersStartLosesNoAudio)
{
    // Servers start (each tidying the folder first) again and again, two at a time, from before the operator starts
    // publishing the house collection until it is done.
    std::atomic<bool> done { false };
    std::atomic<int> starts { 0 };
    const auto start_servers = [&](const fs::path& server_log) {
        while (!done) {
            fs::remove(server_log);
            const auto pid = spawn(
                { KELVO_SERVICE_BINARY, "serve", "--data", data().string(), "--listen", "127.0.0.1:0" }, server_log);
            served_port(server_log);
            stop(pid);
            ++starts;
        }
    };
    std::thread first([&] { start_servers(folder.path() / "server-1"); });
    std::thread second([&] { start_servers(folder.path() / "server-2"); });
    while (starts < 2)
        std::this_thread::sleep_for(1ms);
    const auto published = wait_for(start_publishing());
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(published, 0) << file_text(log());
    EXPECT_EQ(contents_of(data()).tracks, static_cast<std::size_t>(house_tracks));
    expect_consistent(data(), "after publishing beside " + std::to_string(starts) + " server starts");
}

TEST_F(ProgramStorage, AServerKilledDuringAnUploadLeavesNothingBehind)
{
    pid_t server = 0;
    int port = 0;
    std::tie(server, port) = start_server();
    const auto token = call(port, "POST", "/register", { { "login", "singer" }, { "password", "correct horse" } })
                           .value("token", "");
    const auto collection = call(port, "POST", "/collection", { { "name", "Альбом" } }, token).value("id", "");
    ASSERT_FALSE(collection.empty());
    // Uploads of a few megabytes, each different; the free plan holds them all.
    const auto tone = read_bytes(fixtures / "tone.mp3");
    std::string audio;
    while (audio.size() < 3 * 1024 * 1024)
        audio += tone;
    const auto upload = [&](int round) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        const auto bytes = audio + tone.substr(0, static_cast<std::size_t>(round) * 104);
        return client.Post("/upload", { { "Authorization", "Bearer " + token } },
            { { "collection", collection, "", "" }, { "audio", bytes, "song.mp3", "audio/mpeg" } });
    };
    // How long an upload takes here, end to end; the kills fall at points spread over it.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(upload(0));
    const auto length = std::chrono::steady_clock::now() - began;
    constexpr int rounds = 8;
    for (int round = 1; round <= rounds; ++round) {
        std::thread uploading([&] { upload(round); });
        std::this_thread::sleep_for(length * round / rounds);
        stop(server, SIGKILL);
        uploading.join();
        std::tie(server, port) = start_server();
        expect_consistent(data(),
            "after a kill " + std::to_string(round) + "/" + std::to_string(rounds) + " of the way through an upload");
    }
    stop(server);
}

TEST_F(ProgramStorage, PublishingKilledAnywhereIsRepairedByPublishingAgain)
{
    // How long publishing takes here; the kills fall at points spread over it, each in a folder of its own.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_publishing()), 0) << file_text(log());
    const auto length = std::chrono::steady_clock::now() - began;
    constexpr int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(data());
        ASSERT_EQ(admin({ "create-owner", "--login", "tarvine", "--password", "a long enough password" }), 0);
        const auto publishing = start_publishing();
        std::this_thread::sleep_for(length * round / rounds);
        stop(publishing, SIGKILL);
        // The next start tidies what the killed command left.
        stop(start_server().first);
        const auto when
            = "after publishing was killed " + std::to_string(round) + "/" + std::to_string(rounds) + " of the way";
        expect_consistent(data(), when);
        ASSERT_EQ(wait_for(start_publishing()), 0) << file_text(log());
        EXPECT_EQ(contents_of(data()).tracks, static_cast<std::size_t>(house_tracks)) << when;
        expect_consistent(data(), when + ", then publishing again");
    }
}

// What the program in a small file system of its own answered.
TEST_F(ProgramStorage, AFullDiskIsAnswered507)
{
    const auto mount_point = folder.path() / "small";
    fs::create_directory(mount_point);
    const auto server_log = folder.path() / "server-log";
    // Nothing is made between fork and exec but system calls.
    const auto data_folder = (mount_point / "data").string();
    const pid_t server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        // In a mount table of its own, on a file system of 4 MiB; 3 marks that this was not allowed here.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0)
            ::_exit(3);
        const int log_fd = ::open(server_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (log_fd < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0)
            ::_exit(4);
        ::execl(KELVO_SERVICE_BINARY, KELVO_SERVICE_BINARY, "serve", "--data", data_folder.c_str(), "--listen",
            "127.0.0.1:0", nullptr);
        ::_exit(5);
    }
    int port = 0;
    try {
        port = served_port(server_log);
    } catch (const std::exception&) {
        int status = 0;
        ::waitpid(server, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "no permission to mount a small file system here";
        FAIL() << file_text(server_log);
    }

    const auto singer = call(port, "POST", "/register", { { "login", "singer" }, { "password", "correct horse" } });
    ASSERT_EQ(singer["status"], 200) << singer;
    const auto token = singer.value("token", "");
    const auto collection = call(port, "POST", "/collection", { { "name", "Альбом" } }, token).value("id", "");
    const auto tone = read_bytes(fixtures / "tone.mp3");
    const auto publish = [&](const std::string& bytes) {
        httplib::Client client("127.0.0.1", port);
        auto result = client.Post("/upload", { { "Authorization", "Bearer " + token } },
            { { "collection", collection, "", "" }, { "audio", bytes, "song.mp3", "audio/mpeg" } });
        EXPECT_TRUE(result);
        auto answer = result ? checked(parse_json(result->body)) : Json::object();
        answer["status"] = result ? result->status : 0;
        return answer;
    };
    const auto track = publish(tone).value("id", "");
    ASSERT_FALSE(track.empty());

    // The server's file system, seen through its root, filled to the last byte.
    const auto filler = fs::path("/proc/" + std::to_string(server) + "/root") / mount_point.relative_path() / "filler";
    {
        std::ofstream fill(filler, std::ios::binary);
        const std::string block(64 * 1024, 'f');
        while (fill.write(block.data(), block.size())) { }
    }
    for (int small = 4096; small > 0; small /= 2) {
        std::ofstream fill(filler, std::ios::binary | std::ios::app);
        fill.write(std::string(static_cast<std::size_t>(small), 'f').data(), small);
    }

    struct Case {
        const char* what;
        Json answer;
    };
    const Case cases[] = {
        { "register", call(port, "POST", "/register", { { "login", "fresh" }, { "password", "correct horse" } }) },
        { "sign in", call(port, "POST", "/login", { { "login", "singer" }, { "password", "correct horse" } }) },
        { "vote", call(port, "POST", "/vote", { { "id", track } }, token) },
        { "upload", publish(tone + tone) },
    };
    for (const auto& [what, answer] : cases) {
        EXPECT_EQ(answer["status"], 507) << what << ": " << answer;
        EXPECT_EQ(answer.value("error", ""), "На сервере закончилось место") << what;
    }

    fs::remove(filler);
    EXPECT_EQ(call(port, "POST", "/register", { { "login", "fresh" }, { "password", "correct horse" } })["status"], 200)
        << "room again, the same request goes through";
    stop(server);
}

} // namespace
