// Hostile clients against the real kelvo-service program on a loopback port: connections that idle or trickle,
// heads without end, framing that two servers could read differently, pipelined requests and byte ranges. Each test
// starts its own server with its own data folder holding one published track.

#include "base/json.hpp"
#include "hostile/program.hpp"
#include "http/raw_client.hpp"
#include "support/temp_folder.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelvo;
using namespace kelvo::service::testing;

const fs::path fixtures = KELVO_SERVICE_FIXTURES;

// kelvo-service serving a data folder in which the house owner has published the fixture tone.
class RunningProgram {
public:
    // Runs both admin commands to their end before the server starts, so the store already holds
    // the owner and the track when the first request arrives. ASSERT_EQ needs a function returning
    // void, which the lambda is and a constructor is not.
    RunningProgram()
    {
        const auto data = (m_folder.path() / "data").string();
        const auto log = m_folder.path() / "log";
        const auto admin = [&](std::vector<std::string> args) {
            // spawn runs args[0], so the program has to go in front: { "create-owner", ... }
            // becomes the program, "admin", "create-owner", ..., "--data" and the folder.
            args.insert(args.begin(), { KELVO_SERVICE_BINARY, "admin" });
            args.insert(args.end(), { "--data", data });
            ASSERT_EQ(wait_for(spawn(args, log)), 0) << file_text(log);
        };
        admin({ "create-owner", "--login", "tarvine", "--password", "a long enough password" });
        fs::create_directory(m_folder.path() / "music");
        fs::copy_file(fixtures / "tone.mp3", m_folder.path() / "music" / "tone.mp3");
        std::ofstream(m_folder.path() / "manifest.json")
            << R"([{"file":"tone.mp3","title":"Тон","artist":"Tarvine","id":"tarvine-tone"}])";
        admin({ "publish-house", "--manifest", (m_folder.path() / "manifest.json").string(), "--music",
            (m_folder.path() / "music").string() });

        // Port 0 lets the system pick a free port, so tests can run side by side. The real number
        // is known only from the log, where served_port polls for it; spawn appends, so the output
        // of the admin commands stays in front of it.
        m_pid = spawn({ KELVO_SERVICE_BINARY, "serve", "--data", data, "--listen", "127.0.0.1:0" }, log);
        port = served_port(log);
    }
    ~RunningProgram()
    {
        ::kill(m_pid, SIGTERM);
        // Reaps the process. The destructor's body runs before the members are destroyed, so the
        // server has ended by the time m_folder goes.
        wait_for(m_pid);
    }
    // A copy would signal and wait for the same process id a second time.
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The program's resident memory in KiB.
    long resident_kib() const
    {
        // The line reads like "VmRSS:     5120 kB": substr(6) drops the label, stol skips the
        // blanks and stops before the unit, giving 5120. Without such a line the answer is -1.
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("VmRSS:"))
                return std::stol(line.substr(6));
        }
        return -1;
    }

    // One answer on a fresh connection.
    RawAnswer ask(const std::string& request, bool head = false) const
    {
        RawConnection connection(port);
        EXPECT_TRUE(connection.send(request));
        auto answer = connection.answer(10s, head);
        // Throws because an ASSERT cannot stand in a function that returns a value. The message
        // keeps the request line alone, up to its first carriage return.
        if (!answer)
            throw std::runtime_error("no answer to " + request.substr(0, request.find('\r')));
        return *answer;
    }

    std::string track_id() const
    {
        // One track is published, so the first entry of the catalogue is the one wanted.
        const auto catalogue = checked_json(ask(get_request("/catalog")).body);
        return catalogue["tracks"].at(0)["id"].get<std::string>();
    }

    static Json checked_json(const std::string& text)
    {
        // Text that does not parse fails the test and is printed with the failure. Static and
        // public, as tests also pass it bodies they read from their own connections.
        auto parsed = parse_json(text);
        EXPECT_TRUE(parsed.ok()) << text;
        return parsed.ok() ? parsed.value() : Json();
    }

    int port {};

private:
    kelvo::testing::TempFolder m_folder;
    pid_t m_pid {};
};

TEST(SlowClients, IdleAndTricklingConnectionsDoNotHoldUpOthers)
{
    RunningProgram service;
    std::vector<std::unique_ptr<RawConnection>> idle;
    // These send nothing and stay open until the test ends, so all 128 are still there in each of
    // the three rounds.
    for (int i = 0; i < 128; ++i)
        idle.push_back(std::make_unique<RawConnection>(service.port));
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < 16; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(service.port));
        // The request line goes out without the blank line that ends a head, so the server has to
        // keep waiting for more.
        tricklers.back()->send("GET /catalog HTTP/1.1\r\n");
    }
    for (int round = 0; round < 3; ++round) {
        // A new connection each round, so accepting is tested as well as answering. The tricklers
        // get one more field per round, which keeps their heads growing but unfinished.
        RawConnection client(service.port);
        ASSERT_TRUE(client.send(get_request("/catalog")));
        const auto answer = client.answer(5s);
        ASSERT_TRUE(answer) << "GET /catalog went unanswered for 5 s beside 128 idle and 16 trickling connections";
        EXPECT_EQ(answer->status, 200);
        for (auto& trickler : tricklers)
            trickler->send("X-Slow: " + std::to_string(round) + "\r\n");
        std::this_thread::sleep_for(1s);
    }
}

TEST(SlowClients, HeadsThatNeverEndAreCutOff)
{
    RunningProgram service;
    RawConnection silent(service.port);
    RawConnection trickler(service.port);
    trickler.send("GET /catalog HTTP/1.1\r\n");
    bool trickler_closed = false;
    // Each pass sends a line and then waits up to a second for the close, about 20 s in all. A
    // failed send counts as closed too. A time limit that started afresh with each line received
    // would fail here; it has to cover the whole head.
    for (int second = 0; second < 20 && !trickler_closed; ++second)
        trickler_closed = !trickler.send("X-Slow: 1\r\n") || trickler.closes_within(1s);
    EXPECT_TRUE(trickler_closed) << "a head trickling a line a second was still open after 20 s";
    // Opened before the trickler and silent throughout, so it has already waited as long as the
    // loop took; the 5 s come on top.
    EXPECT_TRUE(silent.closes_within(5s)) << "a connection that sent nothing was still open";
}

TEST(Limits, OversizedHeadsAreRefused)
{
    RunningProgram service;
    // The thousand fields come to 10,890 bytes, far below the 64 KiB of the other cases, so this
    // case is about the number of fields more than their size.
    std::string many_fields;
    for (int i = 0; i < 1000; ++i)
        many_fields += "X-F" + std::to_string(i) + ": 1\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        { "a field of 64 KiB", get_request("/catalog", "X-Big: " + std::string(64 * 1024, 'a') + "\r\n"), 431 },
        { "a thousand fields", get_request("/catalog", many_fields), 431 },
        { "a target of 64 KiB", get_request("/catalog?" + std::string(64 * 1024, 'a')), 414 },
    };
    for (const auto& [what, request, status] : cases) {
        RawConnection connection(service.port);
        // The result is not checked: the server may refuse and close before it has taken the whole
        // request. What counts is the answer.
        connection.send(request);
        const auto answer = connection.answer(5s);
        ASSERT_TRUE(answer) << what;
        EXPECT_EQ(answer->status, status) << what;
        EXPECT_EQ(answer->header("connection"), "close") << what;
        EXPECT_TRUE(answer->body.find("\"error\"") != std::string::npos) << what;
        EXPECT_TRUE(connection.closes_within(5s)) << what;
    }
}

TEST(Limits, EndlessHeadsCostNoMemory)
{
    RunningProgram service;
    const auto before = service.resident_kib();
    // A line is 110 bytes, so the loop stops at 596 lines or 65,560 bytes. Sending that block 512
    // times would pass the 32 MiB on offer.
    std::string lines;
    while (lines.size() < 64 * 1024)
        lines += "X-Fill: " + std::string(100, 'f') + "\r\n";
    constexpr std::size_t offered = std::size_t { 32 } * 1024 * 1024;
    // Eight heads in turn offer 256 MiB together, against an allowed growth of 16 MiB. Keeping 2
    // MiB of each head would already be too much.
    for (int client = 0; client < 8; ++client) {
        RawConnection connection(service.port);
        connection.send("GET /catalog HTTP/1.1\r\n");
        std::size_t sent = 0;
        // A failed send is the sign that the server has hung up, and it must come before all 32
        // MiB are handed over.
        while (sent < offered && connection.send(lines))
            sent += lines.size();
        EXPECT_LT(sent, offered) << "the server read 32 MiB of one head";
    }
    const auto after = service.resident_kib();
    EXPECT_LT(after - before, 16 * 1024) << "from " << before << " KiB to " << after << " KiB";
}

TEST(Framing, AmbiguousRequestsAreRefusedAndWhatFollowsIsNotRun)
{
    RunningProgram service;
    // Run, this would answer a second time on the connection.
    const std::string smuggled = get_request("/plans");
    // Ends without a blank line, so each case adds its own framing fields, the end of the head and
    // the body.
    const std::string post = "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    struct Case {
        const char* what;
        std::string request;
    };
    // In the first two cases the body "0\r\n\r\n" is a complete chunked body and also exactly 5
    // bytes, so a server believing either field would find the next request at the same place and
    // run it. With lengths 2 and 7 the readings part: 2 ends after "{}", 7 also takes the first
    // five bytes of what follows.
    const Case cases[] = {
        { "Content-Length and Transfer-Encoding",
            post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" },
        { "Transfer-Encoding and Content-Length",
            post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" },
        { "two different lengths", post + "Content-Length: 2\r\nContent-Length: 7\r\n\r\n{}" },
        { "the same length twice", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}" },
        { "a signed length", post + "Content-Length: +2\r\n\r\n{}" },
        { "a list of lengths", post + "Content-Length: 2, 2\r\n\r\n{}" },
        { "a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" },
        { "chunked in HTTP/1.0",
            "POST /login HTTP/1.0\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" },
        { "a folded Transfer-Encoding", post + "X-A: 1\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" },
        { "white space before a colon", post + "Content-Length : 2\r\n\r\n{}" },
        { "bare LF line ends", "GET /plans HTTP/1.1\nHost: 127.0.0.1\n\n" },
        { "a malformed chunk", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n" },
    };
    for (const auto& [what, request] : cases) {
        RawConnection connection(service.port);
        // Both go out in one send, so the second request is already on its way when the first is
        // refused.
        connection.send(request + smuggled);
        const auto answer = connection.answer(5s);
        ASSERT_TRUE(answer) << what << ": no answer";
        EXPECT_EQ(answer->status, 400) << what;
        // The close is awaited before unread() is searched; looking earlier could miss a second
        // answer still to come.
        EXPECT_TRUE(connection.closes_within(5s)) << what << ": the connection stayed open";
        EXPECT_EQ(connection.unread().find("HTTP/1.1"), std::string::npos)
            << what << ": what followed was answered: " << connection.unread();
    }
}

TEST(Framing, PipelinedRequestsAreAnsweredInOrder)
{
    RunningProgram service;
    RawConnection connection(service.port);
    const std::string login = R"({"login":"nobody","password":"not the password"})";
    // Five requests in one send. HEAD follows the JSON body with nothing between them, so a body
    // length misread by one byte would spoil the answers after it.
    ASSERT_TRUE(connection.send(get_request("/plans") + get_request("/nowhere")
        + "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(login.size()) + "\r\n\r\n" + login + "HEAD /catalog HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        + get_request("/catalog")));
    const auto plans = connection.answer();
    ASSERT_TRUE(plans);
    EXPECT_EQ(plans->status, 200);
    EXPECT_TRUE(RunningProgram::checked_json(plans->body).contains("plans"));
    const auto nowhere = connection.answer();
    ASSERT_TRUE(nowhere);
    EXPECT_EQ(nowhere->status, 404);
    const auto signed_in = connection.answer();
    ASSERT_TRUE(signed_in);
    EXPECT_EQ(signed_in->status, 401) << "the POST, slow on purpose, still answers third";
    // The true marks an answer to HEAD: its Content-Length gives the size a GET would have, but no
    // body follows. It is compared below with the body of the GET sent right after it.
    const auto head = connection.answer(10s, true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    const auto catalogue = connection.answer();
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(catalogue->status, 200);
    EXPECT_EQ(head->header("content-length"), std::to_string(catalogue->body.size()));
    EXPECT_EQ(RunningProgram::checked_json(catalogue->body)["tracks"].size(), 1u);
    EXPECT_TRUE(connection.unread().empty()) << connection.unread();
}

TEST(Ranges, AnUnreadableRangeIsIgnoredWhereRangesAreNotServed)
{
    RunningProgram service;
    for (const std::string path : { "/catalog", "/plans" }) {
        const auto whole = service.ask(get_request(path));
        // Broken, reversed and overflowing ranges, a foreign unit, an upper-case unit, and the
        // well-formed "bytes=0-4": these paths must give the whole body for each of them.
        for (const std::string range :
            { "bytes=abc", "BYTES=0-5", "bytes=99999999999999999999999-", "bytes=0-4", "bytes=5-1", "lines=1-2" }) {
            const auto answer = service.ask(get_request(path, "Range: " + range + "\r\n"));
            EXPECT_EQ(answer.status, 200) << path << " with " << range;
            EXPECT_EQ(answer.body, whole.body) << path << " with " << range;
            EXPECT_EQ(answer.header("content-range"), "") << path << " with " << range;
        }
    }
}

TEST(Ranges, AudioIsStreamedInTheRangesAskedForOverOneConnection)
{
    RunningProgram service;
    // The expected bodies are cut from this file, which must be longer than 100 bytes for
    // "bytes=100-" to have something to return.
    const auto tone = file_text(fixtures / "tone.mp3");
    const auto size = tone.size();
    const auto path = "/audio/" + service.track_id();
    const auto whole = service.ask(get_request(path));
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(whole.body, tone);
    // Taken from the whole answer, then used as the If-Range value that must match and as the tag
    // expected on the 200 and 206 answers.
    const auto etag = whole.header("etag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");

    struct Case {
        std::string fields;
        int status;
        std::string body;
    };
    // Both ends of a range count, so 0-9 is ten bytes, while -10 means the last ten. An If-Range
    // that does not match turns the range into a full 200. The last byte is at size - 1, so a
    // range starting at size lies outside and gets 416.
    const Case cases[] = {
        { "Range: bytes=0-9\r\n", 206, tone.substr(0, 10) },
        { "Range: bytes=-10\r\n", 206, tone.substr(size - 10) },
        { "Range: bytes=100-\r\n", 206, tone.substr(100) },
        { "Range: bytes=0-4\r\nIf-Range: " + etag + "\r\n", 206, tone.substr(0, 5) },
        { "Range: bytes=0-4\r\nIf-Range: \"another\"\r\n", 200, tone },
        { "Range: bytes=abc\r\n", 200, tone },
        { "Range: bytes=" + std::to_string(size) + "-\r\n", 416, "" },
        { "", 200, tone },
    };
    // Partial, whole and refused answers share one connection, so a wrong length in one would
    // shift those read after it.
    RawConnection connection(service.port);
    std::string requests;
    for (const auto& one : cases)
        requests += get_request(path, one.fields);
    ASSERT_TRUE(connection.send(requests));
    for (const auto& [fields, status, body] : cases) {
        const auto answer = connection.answer();
        ASSERT_TRUE(answer) << fields;
        EXPECT_EQ(answer->status, status) << fields;
        // A 416 carries no part of the track; its Content-Range tells the full size instead, and
        // the checks on body, tag and type are skipped.
        if (status == 416) {
            EXPECT_EQ(answer->header("content-range"), "bytes */" + std::to_string(size));
            continue;
        }
        EXPECT_EQ(answer->body, body) << fields;
        EXPECT_EQ(answer->header("etag"), etag) << fields;
        EXPECT_EQ(answer->header("content-type"), "audio/mpeg") << fields;
    }
}

} // namespace
