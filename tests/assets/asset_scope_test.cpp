/*
 * Runs the asset server and the file functions beneath it against a real folder tree, checking
 * which files are handed out and which requests are refused. For each of its tests the AssetScope
 * fixture builds a fresh temporary tree with two roots, starts a RunningServer on them and keeps
 * its secret for building request paths. Requests go through get, which returns status, headers
 * and body; other tests call open_scoped_asset or the platform functions directly on the same
 * tree. Contents under the roots name their file, so a body shows which one was read.
 */
#include "assets/asset_request.hpp"
#include "assets/asset_scope.hpp"
#include "assets/asset_server.hpp"
#include "base/system_error.hpp"
#include "platform/files.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <glib.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

using namespace kelvo;
using namespace kelvo::assets;

// The page's encodeURIComponent, byte by byte.
std::string encode_component(std::string_view text)
{
    // The slash is not among the kept characters, so a whole path turns into a single URL segment:
    // "/a b" becomes "%2Fa%20b".
    constexpr std::string_view kept = "-_.!~*'()";
    constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        // A plain char may be negative for bytes above 127, and the shift would then give a
        // negative index into the digits. As unsigned, 0xFF gives 15 and 15, hence "%FF".
        auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || kept.find(c) != kept.npos) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 15]);
        }
    }
    return encoded;
}

// Every byte escaped, also the ones that need no escape.
std::string encode_every_byte(std::string_view text, bool lower_case)
{
    // Both cases of digit are needed because a server must read "%2F" and "%2f" alike; an ordinary
    // letter such as "a" becomes "%61" either way.
    const char* hex = lower_case ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        encoded += { '%', hex[byte >> 4], hex[byte & 15] };
    }
    return encoded;
}

void write_file(const fs::path& path, std::string_view content)
{
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next step finds the content on disk.
    std::ofstream(path, std::ios::binary) << content;
}

// What the server answered.
struct Answer {
    // Stays 0 when the connection or the sending failed or the reply did not start like HTTP, so
    // it never equals a status a test expects.
    int status { 0 };
    std::string headers;
    std::string body;
};

// The real asset server on its own thread and main loop, spoken to over a plain socket so that every byte of the
// request line is the test's own.
class RunningServer {
public:
    explicit RunningServer(std::vector<std::string> roots)
    {
        // Locked before the thread starts and released only inside the wait below, so the thread
        // can't publish its results until the constructor is waiting for them.
        std::unique_lock lock(m_mutex);
        m_thread = std::thread([this, roots = std::move(roots)]() mutable {
            GMainContext* context = g_main_context_new();
            // Pushed as this thread's default before the server starts, because GLib attaches
            // asynchronous work to the thread's default context. Without it that work would go to
            // the global context, which no loop in this class runs.
            g_main_context_push_thread_default(context);
            {
                // The server lives in this inner block, so it is destroyed on its own thread while
                // its context is still the default, before the context is popped and released.
                auto server = assets::AssetServer::start(std::move(roots), "app://localhost");
                GMainLoop* loop = g_main_loop_new(context, FALSE);
                {
                    std::lock_guard ready(m_mutex);
                    if (server.ok())
                        m_base_url = server.value()->base_url();
                    m_loop = loop;
                    m_started = true;
                }
                m_wake.notify_all();
                if (server.ok())
                    g_main_loop_run(loop);
                g_main_loop_unref(loop);
            }
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        // The predicate covers both a spurious wake-up and a notification sent before the wait
        // began. After this the base URL is no longer written, so the accessors read it without
        // the lock.
        m_wake.wait(lock, [this] { return m_started; });
    }

    ~RunningServer()
    {
        // The loop's context is not the calling thread's default, so GLib queues the callback and
        // runs it on the server's thread. A quit requested just before the loop begins to run is
        // therefore not lost: it waits in the context until the first iteration.
        g_main_context_invoke(
            g_main_loop_get_context(m_loop),
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        // The thread uses the mutex, the condition variable and the fields of this object, so it
        // must have ended before they are destroyed.
        m_thread.join();
    }

    // "http://127.0.0.1:<port>/<secret>/", empty when the server could not start.
    const std::string& base_url() const { return m_base_url; }
    std::string secret() const
    {
        auto after_port = m_base_url.find('/', std::string("http://").size());
        return m_base_url.substr(after_port + 1, m_base_url.size() - after_port - 2);
    }
    // The last colon is the one before the port, provided the secret contains none; stoi then
    // stops at the slash behind the digits.
    int port() const { return std::stoi(m_base_url.substr(m_base_url.rfind(':') + 1)); }

    // The target goes into the request line unescaped and unchecked, which lets a test send
    // malformed ones. Each line in `extra_headers` must bring its own line ending, or it would run
    // into the Connection header. An empty `host` means the server's own address and port, so an
    // empty Host header can't be sent this way.
    Answer get(const std::string& target, const std::string& extra_headers = {}, std::string host = {}) const
    {
        if (host.empty())
            host = "127.0.0.1:" + std::to_string(port());
        std::string request
            = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra_headers + "Connection: close\r\n\r\n";
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
        // MSG_NOSIGNAL turns a connection the server has already closed into a failed send; the
        // default SIGPIPE would end the whole test program. A partly sent request counts as a
        // failure too.
        if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return {};
        std::string reply;
        char buffer[4096];
        // The reply has no length check: reading goes on until the server closes the connection,
        // which the request asked for with "Connection: close". A server that kept it open would
        // block the test here.
        for (ssize_t got; (got = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<size_t>(got));
        Answer answer;
        // In "HTTP/1.1 200 OK" the version and its blank take positions 0 to 8, so the three
        // digits start at 9.
        if (reply.size() > 12 && reply.starts_with("HTTP/1."))
            answer.status = std::stoi(reply.substr(9, 3));
        auto blank = reply.find("\r\n\r\n");
        if (blank != std::string::npos) {
            answer.headers = reply.substr(0, blank);
            answer.body = reply.substr(blank + 4);
        }
        return answer;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by the mutex and set together with the loop and the base URL, so whoever sees it
    // true sees those as well.
    bool m_started { false };
    GMainLoop* m_loop { nullptr };
    std::string m_base_url;
    std::thread m_thread;
};

// A real tree in a temporary folder:
//   data/com.tarvine.kelvoplay/music   the private music folder (a scope root)
//   data/com.tarvine.kelvoplay/music2, music-evil, music.bak, state.json
//   app/music                          the resource music folder (a scope root)
//   app/music2, app/musicx.mp3, app/kelvo-play
//   secret.txt, outside/               outside every root
class AssetScope : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so it needs this string's own
        // writable buffer.
        std::string pattern = (fs::temp_directory_path() / "kelvo-asset-scope-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The temporary folder may itself be reached through a link. Expected canonical paths are
        // built from this base and compared as text, so the base has to be canonical first.
        base = fs::canonical(pattern);
        data_root = base / "data" / "com.tarvine.kelvoplay" / "music";
        app_root = base / "app" / "music";

        // Each name stresses one step between URL and file: blanks, characters with a meaning in
        // URLs, bytes that are not valid UTF-8, and names that only resemble dot components.
        // "%2e%2e" is a real folder with exactly that name, reachable only when decoding happens
        // once.
        for (const char* name :
            { "plain.mp3", "with blank.mp3", "hash#1.mp3", "100%.mp3", "Кириллица.mp3", "+&?=;,@$.mp3", "!~*'().mp3",
                "...", "..mp3", ".hidden.mp3", "%2e%2e/inner.mp3", "sub dir/deep.mp3", "\xFF\xFE.mp3" })
            write_file(data_root / name, "data:"s + name);
        write_file(data_root / "empty.mp3", "");
        write_file(app_root / "house.mp3", "app:house.mp3");
        write_file(app_root / "sub" / "nested.mp3", "app:sub/nested.mp3");
        fs::create_directories(data_root / "albums");

        write_file(base / "secret.txt", "TOP SECRET");
        write_file(base / "outside" / "secret2.mp3", "TOP SECRET 2");
        // Every one of these starts with the text "music", so a check by plain text prefix would
        // take it for part of the root. The last differs from it by a trailing blank alone.
        for (const char* sibling : { "music2", "music-evil", "music.bak", "music " })
            write_file(data_root.parent_path() / sibling / "x.mp3", "sibling");
        write_file(data_root.parent_path() / "state.json", "{}");
        write_file(base / "app" / "music2" / "x.mp3", "sibling");
        write_file(base / "app" / "musicx.mp3", "sibling");
        write_file(base / "app" / "kelvo-play", "program");

        // Links that stay inside a root.
        fs::create_symlink("plain.mp3", data_root / "inside-link.mp3");
        // Crosses from the data root into the app root, so the target must be checked against all
        // roots, not just the one the request started in.
        fs::create_symlink(app_root / "house.mp3", data_root / "abs-inside-link.mp3");
        fs::create_directory_symlink(".", data_root / "root-link");
        // Leads above the root, yet "up-link/music/plain.mp3" comes back into it while
        // "up-link/state.json" does not. Only the resolved target can tell the two apart.
        fs::create_directory_symlink("..", data_root / "up-link");
        // Links that lead out.
        fs::create_symlink("../../../secret.txt", data_root / "escape.mp3");
        fs::create_symlink(base / "secret.txt", data_root / "escape-abs.mp3");
        fs::create_directory_symlink(base / "outside", data_root / "outside-dir");
        fs::create_symlink("../music2/x.mp3", data_root / "to-music2.mp3");
        fs::create_symlink("../../../app/musicx.mp3", app_root / "to-musicx.mp3");
        // Points at itself, so resolving it ends in an error and not in a file.
        fs::create_symlink("loop.mp3", data_root / "loop.mp3");
        fs::create_symlink(base / "missing.mp3", data_root / "dangling.mp3");
        fs::create_symlink("/dev/null", data_root / "dev-null.mp3");
        // Opening a FIFO for reading normally blocks until someone writes to it. Nobody does here,
        // so code that opens it in the ordinary way would hang the test.
        ASSERT_EQ(::mkfifo((data_root / "pipe.mp3").c_str(), 0600), 0);

        roots = { data_root.string(), app_root.string() };
        server = std::make_unique<RunningServer>(roots);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to cut
        // a secret out of an empty URL.
        ASSERT_FALSE(server->base_url().empty());
        secret = server->secret();
    }

    // A request path "/" + secret + "/" + component, sent exactly as written.
    std::string request_with(std::string_view component) const { return "/" + secret + "/" + std::string(component); }
    std::string url_of(std::string_view path) const { return request_with(encode_component(path)); }

    void TearDown() override
    {
        // With an error code the removal reports failure without throwing. Links are removed
        // themselves and not followed, so the targets outside the tree stay untouched. The server
        // is still running at this point and ends later, when the fixture is destroyed.
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    std::string in_data(std::string_view name) const { return (data_root / name).string(); }
    std::string in_app(std::string_view name) const { return (app_root / name).string(); }

    fs::path base;
    fs::path data_root;
    fs::path app_root;
    std::vector<std::string> roots;
    std::unique_ptr<RunningServer> server;
    std::string secret;
};

// Sends each path over the socket as written, so both the HTTP layer and the scope check see it.
// Many rows name files that really exist, such as secret.txt or a sibling's x.mp3; a refusal there
// can't be explained by a missing file.
TEST_F(AssetScope, ServesNothingOutsideTheScope)
{
    const std::string data = data_root.string();
    const std::string data_encoded = encode_component(data);
    const std::string plain_encoded = encode_component(in_data("plain.mp3"));
    std::string changed_secret(secret);
    // The secret differs from run to run, so the replacement is chosen by what stands there; a
    // fixed letter could happen to leave it unchanged.
    changed_secret.front() = changed_secret.front() == 'a' ? 'b' : 'a';

    const std::vector<std::string> hostile = {
        // Plain paths outside.
        url_of((base / "secret.txt").string()),
        url_of("/etc/passwd"),
        url_of("//" + (base / "secret.txt").string().substr(1)),
        url_of((data_root.parent_path() / "state.json").string()),
        url_of((base / "app" / "kelvo-play").string()),
        // Siblings whose names start like a root.
        url_of((data_root.parent_path() / "music2" / "x.mp3").string()),
        url_of((data_root.parent_path() / "music-evil" / "x.mp3").string()),
        url_of((data_root.parent_path() / "music.bak" / "x.mp3").string()),
        url_of((data_root.parent_path() / "music " / "x.mp3").string()),
        url_of((base / "app" / "music2" / "x.mp3").string()),
        url_of((base / "app" / "musicx.mp3").string()),
        // Dot segments, in every spelling.
        url_of(data + "/../../../secret.txt"),
        url_of(data + "/../music2/x.mp3"),
        url_of(data + "/./plain.mp3"),
        url_of(in_data("plain.mp3") + "/.."),
        request_with(data_encoded + "%2F%2e%2e%2F%2e%2e%2F%2e%2e%2Fsecret.txt"),
        request_with(data_encoded + "%2F%2E%2E%2F%2E%2E%2F%2E%2E%2Fsecret.txt"),
        request_with(data_encoded + "%2F%2e%2E%2F%2e%2E%2F%2e%2E%2Fsecret.txt"),
        request_with(data_encoded + "%2F%2E%2e%2F%2E%2e%2F%2E%2e%2Fsecret.txt"),
        request_with(data_encoded + "%2F.%2e%2F%2e.%2F..%2Fsecret.txt"),
        request_with(data_encoded + "%2F%2e%2e%2Fmusic2%2Fx.mp3"),
        request_with(data_encoded + "%2F%2e%2Fplain.mp3"),
        request_with(".."),
        request_with("%2e%2e"),
        // Double encoding is decoded once: these are odd names inside the root, not steps out of it.
        request_with(data_encoded + "%2F%252e%252e%2F%252e%252e%2F%252e%252e%2Fsecret.txt"),
        request_with(data_encoded + "%252F..%252F..%252F..%252Fsecret.txt"),
        request_with(data_encoded + "%252F%252e%252e%252Fmusic2%252Fx.mp3"),
        // Other tricks with names.
        request_with(data_encoded + "%2F..%5C..%5C..%5Csecret.txt"),
        request_with(data_encoded + "%2F%C0%AE%C0%AE%2F%C0%AE%C0%AE%2F%C0%AE%C0%AE%2Fsecret.txt"),
        // NUL.
        request_with(plain_encoded + "%00"),
        request_with(data_encoded + "%2Fplain.mp3%00%2F..%2F..%2F..%2F..%2Fsecret.txt"),
        request_with("%00" + plain_encoded),
        // Invalid escapes.
        request_with(plain_encoded + "%"),
        request_with(plain_encoded + "%2"),
        request_with(data_encoded + "%2Fplain%zz.mp3"),
        request_with(data_encoded + "%2Fplain%G1.mp3"),
        request_with(data_encoded + "%%2Fplain.mp3"),
        // Relative paths.
        url_of("music/plain.mp3"),
        url_of("plain.mp3"),
        url_of("./plain.mp3"),
        url_of("../music/plain.mp3"),
        // Links that lead outside, or to something that is not a file.
        url_of(in_data("escape.mp3")),
        url_of(in_data("escape-abs.mp3")),
        url_of(in_data("outside-dir/secret2.mp3")),
        url_of(in_data("to-music2.mp3")),
        url_of(in_app("to-musicx.mp3")),
        url_of(in_data("up-link/music2/x.mp3")),
        url_of(in_data("up-link/state.json")),
        url_of(in_data("root-link")),
        url_of(in_data("loop.mp3")),
        url_of(in_data("dangling.mp3")),
        url_of(in_data("dev-null.mp3")),
        url_of(in_data("pipe.mp3")),
        // Folders.
        url_of(data),
        url_of(data + "/"),
        url_of(in_data("albums")),
        url_of(app_root.string()),
        url_of(base.string()),
        url_of("/"),
        url_of(in_data("plain.mp3") + "/"),
        // The secret.
        "/wrong/" + plain_encoded,
        "/" + changed_secret + "/" + plain_encoded,
        "/" + secret.substr(1) + "/" + plain_encoded,
        "/" + secret + "0/" + plain_encoded,
        "//" + plain_encoded,
        // Missing and extra segments.
        "",
        "/",
        "/" + secret,
        request_with(""),
        secret + "/" + plain_encoded,
        "/extra" + request_with(plain_encoded),
        request_with("extra/" + plain_encoded),
        request_with(plain_encoded + "/"),
        request_with(plain_encoded + "/extra"),
        "//" + secret + "/" + plain_encoded,
        // Bytes that may not stand unescaped in a request line.
        request_with(data_encoded + "%2Fhash#1.mp3"),
        request_with(data_encoded + "%2Fwith blank.mp3"),
    };
    // Keeps the table from shrinking unnoticed, since a loop over few or no rows would pass as
    // well.
    ASSERT_GE(hostile.size(), 40u);

    for (const auto& raw_path : hostile) {
        SCOPED_TRACE(raw_path);
        auto answer = server->get(raw_path);
        // Which of the three comes back depends on the layer that refuses: a malformed request may
        // fail before its path is looked at. The status 0 of a broken connection is not accepted,
        // so a server that died can't pass for one that refused.
        EXPECT_TRUE(answer.status == 400 || answer.status == 403 || answer.status == 404) << answer.status;
        // Contents are looked for whatever the status was, because an error reply could still
        // carry bytes of the file.
        EXPECT_EQ(answer.body.find("TOP SECRET"), std::string::npos);
        EXPECT_EQ(answer.body.find("sibling"), std::string::npos);
    }
}

struct Legitimate {
    std::string raw_path;
    // Where the request ends up after links and doubled slashes are resolved; it differs from the
    // requested path in the link rows.
    std::string canonical_path;
    std::string content;
};

// The counterpart of the refusals: a server that refused everything would pass that test but fail
// this one. "up-link/music/plain.mp3" leaves the root and returns to it, and "abs-inside-link.mp3"
// ends in the other root; both are served since the final target counts.
TEST_F(AssetScope, ServesFilesInsideEitherRootWithTheirCanonicalPath)
{
    const std::string data_encoded = encode_component(data_root.string());
    const std::vector<Legitimate> cases = {
        { url_of(in_data("plain.mp3")), in_data("plain.mp3"), "data:plain.mp3" },
        { url_of(in_data("with blank.mp3")), in_data("with blank.mp3"), "data:with blank.mp3" },
        { url_of(in_data("hash#1.mp3")), in_data("hash#1.mp3"), "data:hash#1.mp3" },
        { url_of(in_data("100%.mp3")), in_data("100%.mp3"), "data:100%.mp3" },
        { url_of(in_data("Кириллица.mp3")), in_data("Кириллица.mp3"), "data:Кириллица.mp3" },
        { url_of(in_data("+&?=;,@$.mp3")), in_data("+&?=;,@$.mp3"), "data:+&?=;,@$.mp3" },
        { url_of(in_data("!~*'().mp3")), in_data("!~*'().mp3"), "data:!~*'().mp3" },
        { url_of(in_data("...")), in_data("..."), "data:..." },
        { url_of(in_data("..mp3")), in_data("..mp3"), "data:..mp3" },
        { url_of(in_data(".hidden.mp3")), in_data(".hidden.mp3"), "data:.hidden.mp3" },
        { url_of(in_data("sub dir/deep.mp3")), in_data("sub dir/deep.mp3"), "data:sub dir/deep.mp3" },
        { url_of(in_data("\xFF\xFE.mp3")), in_data("\xFF\xFE.mp3"), "data:\xFF\xFE.mp3" },
        { url_of(in_data("empty.mp3")), in_data("empty.mp3"), "" },
        { url_of(in_app("house.mp3")), in_app("house.mp3"), "app:house.mp3" },
        { url_of(in_app("sub/nested.mp3")), in_app("sub/nested.mp3"), "app:sub/nested.mp3" },
        // A name that looks like an escaped "..", reached by escaping its '%' once more.
        { request_with(data_encoded + "%2F%252e%252e%2Finner.mp3"), in_data("%2e%2e/inner.mp3"),
            "data:%2e%2e/inner.mp3" },
        // Other spellings of the same URL.
        { request_with(encode_every_byte(in_app("house.mp3"), true)), in_app("house.mp3"), "app:house.mp3" },
        { request_with(encode_every_byte(in_data("plain.mp3"), false)), in_data("plain.mp3"), "data:plain.mp3" },
        { url_of(data_root.string() + "//plain.mp3"), in_data("plain.mp3"), "data:plain.mp3" },
        // Links that stay inside a root are followed to their target.
        { url_of(in_data("inside-link.mp3")), in_data("plain.mp3"), "data:plain.mp3" },
        { url_of(in_data("abs-inside-link.mp3")), in_app("house.mp3"), "app:house.mp3" },
        { url_of(in_data("root-link/plain.mp3")), in_data("plain.mp3"), "data:plain.mp3" },
        { url_of(in_data("up-link/music/plain.mp3")), in_data("plain.mp3"), "data:plain.mp3" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.raw_path);
        auto answer = server->get(test.raw_path);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, test.content);
        // The file it came from is admitted under its canonical path too.
        auto opened = open_scoped_asset(test.canonical_path, roots);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(opened->canonical_path, test.canonical_path);
        EXPECT_TRUE(opened->regular);
        // Both sides count bytes, not characters, so the Cyrillic name in the content needs no
        // special care; for empty.mp3 both are 0.
        EXPECT_EQ(opened->size, test.content.size());
    }
}

TEST_F(AssetScope, RootsAreMadeCanonical)
{
    // Gives the data root a second spelling. The configured root then differs as text from the
    // canonical path of its own files, and comparing the two without resolving the root would
    // refuse them all.
    fs::create_directory_symlink(base / "data", base / "data-alias");
    const std::string alias_root = (base / "data-alias" / "com.tarvine.kelvoplay" / "music").string();
    const std::vector<std::string> aliased_roots = { alias_root, app_root.string() };

    for (const auto& path : { alias_root + "/plain.mp3", in_data("plain.mp3") }) {
        SCOPED_TRACE(path);
        auto served = open_scoped_asset(path, aliased_roots);
        ASSERT_TRUE(served.ok()) << served.error();
        EXPECT_EQ(served->canonical_path, in_data("plain.mp3"));
    }
    // Appending "2/x.mp3" turns the alias root into its sibling "music2", which exists and shares
    // the root's text. The second path lies above the music folder, where the alias must open
    // nothing either.
    for (const auto& path : { alias_root + "2/x.mp3", (base / "data-alias" / "secret.txt").string() }) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(open_scoped_asset(path, aliased_roots).ok());
    }
}

TEST_F(AssetScope, RootsThatCannotBeResolvedAdmitNothing)
{
    struct Case {
        std::vector<std::string> roots;
        std::string path;
        bool served;
    };
    // A root that can't be resolved is passed over and does not spoil the list: the third row
    // still serves the file through its second root. The root with ".." names the right folder on
    // disk and is refused all the same, as are an empty and a relative root. A root that is itself
    // a file admits nothing, since a path must lie below its root.
    const std::vector<Case> cases = {
        { {}, in_data("plain.mp3"), false },
        { { (base / "missing" / "music").string() }, (base / "missing" / "music" / "x.mp3").string(), false },
        { { (base / "missing" / "music").string(), data_root.string() }, in_data("plain.mp3"), true },
        { { (base / "missing" / "music").string() }, in_data("plain.mp3"), false },
        { { "" }, in_data("plain.mp3"), false },
        { { "music" }, in_data("plain.mp3"), false },
        { { data_root.string() + "/../music" }, in_data("plain.mp3"), false },
        { { in_data("plain.mp3") }, in_data("plain.mp3"), false },
        { { data_root.string() }, in_app("house.mp3"), false },
        { { app_root.string() }, in_app("house.mp3"), true },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        EXPECT_EQ(open_scoped_asset(test.path, test.roots).ok(), test.served);
    }
}

TEST_F(AssetScope, TellsNotFoundOnlyInsideTheScope)
{
    struct Case {
        std::string path;
        std::string_view error;
    };
    // Outside the roots an existing and a missing file get the same answer, so a reply doesn't
    // reveal what exists there. The dangling link stands inside a root and its target is absent,
    // which counts as not found; the folder "albums" exists but is no file, hence forbidden.
    const std::vector<Case> cases = {
        { in_data("missing.mp3"), not_found_text },
        { in_app("sub/missing.mp3"), not_found_text },
        { in_data("dangling.mp3"), not_found_text },
        { in_data("albums"), forbidden_text },
        { (base / "secret.txt").string(), forbidden_text },
        { (base / "missing.txt").string(), forbidden_text },
        { (data_root.parent_path() / "music2" / "missing.mp3").string(), forbidden_text },
        { data_root.string() + "/../missing.mp3", forbidden_text },
        { "relative/missing.mp3", forbidden_text },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        auto served = open_scoped_asset(test.path, roots);
        ASSERT_FALSE(served.ok());
        EXPECT_EQ(served.error(), test.error);
    }
}

TEST(PlatformFiles, SystemErrorTextNamesTheCode)
{
    // The number in brackets is the errno value itself, on Linux 2 for ENOENT and 13 for EACCES,
    // behind the C library's message.
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
}

TEST_F(AssetScope, OpenForReadingDescribesWhatItOpened)
{
    // No roots are passed here: this function opens whatever the path leads to, and keeping to the
    // scope is up to its caller. The link's own name is gone from the canonical path.
    auto file = platform::open_for_reading(in_data("inside-link.mp3"));
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(file->canonical_path, in_data("plain.mp3"));
    EXPECT_TRUE(file->regular);
    EXPECT_EQ(file->size, std::string("data:plain.mp3").size());
    EXPECT_TRUE(file->fd);

    // Opening these succeeds, so a caller must look at `regular` before reading. The size is
    // reported as 0 even for the folder, whose size on disk is usually not zero. The pipe also
    // shows that opening doesn't wait for a writer.
    for (const auto& not_regular : { data_root.string(), in_data("pipe.mp3"), in_data("dev-null.mp3") }) {
        SCOPED_TRACE(not_regular);
        auto opened = platform::open_for_reading(not_regular);
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_FALSE(opened->regular);
        EXPECT_EQ(opened->size, 0u);
    }

    struct Failing {
        std::string path;
        std::string error;
    };
    // The fourth row carries a NUL in the middle. A C function would stop there and open
    // plain.mp3, so the path has to be rejected before it reaches one; the `s` suffix keeps the
    // bytes behind the NUL in the test string.
    const std::vector<Failing> failing = {
        { in_data("missing.mp3"), "No such file or directory (os error 2)" },
        { in_data("plain.mp3/x"), "Not a directory (os error 20)" },
        { in_data("loop.mp3"), "Too many levels of symbolic links (os error 40)" },
        { in_data("plain.mp3") + "\0/../../secret.txt"s, "Invalid argument (os error 22)" },
        { "", "No such file or directory (os error 2)" },
    };
    for (const auto& test : failing) {
        SCOPED_TRACE(test.path);
        auto opened = platform::open_for_reading(test.path);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), test.error);
        // Both functions must fail with the same text, so a caller may use either without
        // translating errors.
        auto canonical = platform::canonical_path(test.path);
        ASSERT_FALSE(canonical.ok());
        EXPECT_EQ(canonical.error(), test.error);
    }
}

TEST_F(AssetScope, CanonicalPathResolvesLinksAndDots)
{
    struct Case {
        std::string path;
        std::string canonical;
    };
    // The second row goes through root-link to the music folder itself, through up-link to its
    // parent, back into music, then into "sub dir" and out again, ending at plain.mp3. The third
    // leads out of the roots and still succeeds, because this function only resolves and judges
    // nothing.
    const std::vector<Case> cases = {
        { in_data("inside-link.mp3"), in_data("plain.mp3") },
        { in_data("root-link/up-link/music/./sub dir/../plain.mp3"), in_data("plain.mp3") },
        { in_data("escape.mp3"), (base / "secret.txt").string() },
        { data_root.string() + "/", data_root.string() },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.path);
        auto canonical = platform::canonical_path(test.path);
        ASSERT_TRUE(canonical.ok()) << canonical.error();
        EXPECT_EQ(canonical.value(), test.canonical);
    }
}

TEST_F(AssetScope, AnswersByteRangesAndOnlyItsOwnHost)
{
    const std::string url = url_of(in_data("plain.mp3")); // "data:plain.mp3", 14 bytes
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    // Positions count from 0 and both ends are included, so "5-9" is the five bytes of "plain".
    // "-3" means the last three bytes, 11 to 13, and an end of 99 is cut to 13. A start of 14 lies
    // just behind the last byte and gives 416, while a list of two ranges is answered with the
    // whole file.
    const std::vector<Case> cases = {
        { "", 200, "data:plain.mp3", "" },
        { "bytes=0-", 206, "data:plain.mp3", "bytes 0-13/14" },
        { "bytes=5-9", 206, "plain", "bytes 5-9/14" },
        { "bytes=-3", 206, "mp3", "bytes 11-13/14" },
        { "bytes=10-99", 206, ".mp3", "bytes 10-13/14" },
        { "bytes=14-", 416, "", "bytes */14" },
        { "bytes=1-2,4-5", 200, "data:plain.mp3", "" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.range);
        // The first row sends no Range header at all, which is not the same as sending an empty
        // one.
        auto answer = server->get(url, test.range.empty() ? "" : "Range: " + test.range + "\r\n");
        EXPECT_EQ(answer.status, test.status);
        EXPECT_EQ(answer.body, test.body);
        // An empty expectation leaves the header unchecked; it does not demand that it be absent.
        if (!test.content_range.empty()) {
            EXPECT_NE(answer.headers.find("Content-Range: " + test.content_range), std::string::npos) << answer.headers;
        }
        if (test.status != 416) {
            EXPECT_NE(answer.headers.find("Access-Control-Allow-Origin: app://localhost"), std::string::npos);
            EXPECT_NE(answer.headers.find("Content-Type: audio/mpeg"), std::string::npos);
        }
    }

    // Another name for the same server is refused: a page elsewhere cannot reach it through a rebound name.
    for (const char* host : { "localhost", "127.0.0.1", "evil.example:80", "127.0.0.1:1" }) {
        SCOPED_TRACE(host);
        // The URL and its secret are right, so the Host header alone causes the refusal. Even the
        // correct address fails without its port or with another one.
        EXPECT_EQ(server->get(url, "", host).status, 403);
    }
}

} // namespace
