// The service as it is deployed on more than one instance: two kelvo-service programs on one PostgreSQL database
// (a throwaway cluster) and one audio folder, behind nginx running the shipped configuration. What is written through
// one instance is seen through the other and through nginx; the sign-up throttle counts across instances by the
// client's address as nginx saw it; and an instance killed while requests flow loses nothing it had acknowledged.

#include "base/json.hpp"
#include "hostile/program.hpp"
#include "store/postgres_cluster.hpp"
#include "support/temp_folder.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace kelvo;
using namespace kelvo::service::testing;
namespace fs = std::filesystem;
using ::kelvo::testing::TempFolder;

const fs::path fixtures = KELVO_SERVICE_FIXTURES;
constexpr auto owner_password = "a long enough password";

std::string bytes_of(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A port nobody listens on now, for nginx, which cannot name the one it was given.
int free_port()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (probe < 0 || ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(probe);
    return ntohs(address.sin_port);
}

// Replaces the one occurrence of `from` in `text`; a configuration that lost it fails the test.
void replace_once(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        throw std::runtime_error("the shipped nginx configuration lacks exactly one «" + from + "»");
    text.replace(at, from.size(), to);
}

struct Reply {
    int status {}; // 0 when no answer came
    Json body = Json::object(); // an empty object when the answer was no JSON object
};

// One HTTP client at a port on 127.0.0.1, connecting from the loopback address `source` when given: the address a
// server sees as its peer.
class Client {
public:
    explicit Client(int port, std::string source = {})
        : m_port(port)
        , m_source(std::move(source))
    {
    }

    Reply get(const std::string& path, const std::string& token = {}) const
    {
        return send("GET", path, "", with_token(token, {}));
    }
    Reply post(const std::string& path, const Json& body, const std::string& token = {},
        const httplib::Headers& extra = {}) const
    {
        return send("POST", path, dump_json(body), with_token(token, extra));
    }
    Reply remove(const std::string& path, const Json& body, const std::string& token) const
    {
        return send("DELETE", path, dump_json(body), with_token(token, {}));
    }
    Reply upload(const std::string& token, const httplib::MultipartFormDataItems& form) const
    {
        auto client = make();
        return reply(client.Post("/upload", with_token(token, {}), form));
    }
    // The raw bytes of a GET, or nothing when it did not answer 200.
    std::optional<std::string> bytes(const std::string& path) const
    {
        auto client = make();
        auto result = client.Get(path.c_str());
        if (!result || result->status != 200)
            return std::nullopt;
        return result->body;
    }

private:
    static httplib::Headers with_token(const std::string& token, httplib::Headers headers)
    {
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        return headers;
    }

    httplib::Client make() const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(5);
        client.set_read_timeout(15);
        if (!m_source.empty()) {
            client.set_socket_options([source = m_source](socket_t socket) {
                sockaddr_in address {};
                address.sin_family = AF_INET;
                ::inet_pton(AF_INET, source.c_str(), &address.sin_addr);
                if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                    ADD_FAILURE() << "cannot connect from " << source;
            });
        }
        return client;
    }

    Reply send(const std::string& method, const std::string& path, const std::string& body,
        const httplib::Headers& headers) const
    {
        auto client = make();
        if (method == "GET")
            return reply(client.Get(path.c_str(), headers));
        if (method == "DELETE")
            return reply(client.Delete(path.c_str(), headers, body, "application/json"));
        return reply(client.Post(path.c_str(), headers, body, "application/json"));
    }

    static Reply reply(const httplib::Result& result)
    {
        if (!result)
            return {};
        auto parsed = parse_json(result->body);
        if (!parsed.ok() || !parsed->is_object())
            return { result->status, Json::object() };
        return { result->status, std::move(parsed).value() };
    }

    int m_port;
    std::string m_source;
};

// Two instances on a fresh database of the program's cluster, sharing one data folder, and nginx in front of them
// with the shipped configuration; everything is stopped, and the data removed, at the end of the test.
class TwoInstances : public ::testing::Test {
protected:
    void SetUp() override
    {
        database_uri = PostgresCluster::shared().create_database(database_name);
        ASSERT_EQ(admin({ "create-owner", "--login", "tarvine", "--password", owner_password }), 0)
            << file_text(folder.path() / "admin.log");
        for (int i = 0; i < 2; ++i) {
            const auto log = folder.path() / ("instance-" + std::to_string(i) + ".log");
            instances[i] = spawn({ KELVO_SERVICE_BINARY, "serve", "--listen", "127.0.0.1:0", "--data", data().string(),
                                     "--database", database_uri, "--trusted-proxy", "127.0.0.1" },
                log);
            ports[i] = served_port(log);
        }
        start_nginx();
    }

    void TearDown() override
    {
        if (nginx > 0) {
            ::kill(nginx, SIGTERM); // the master stops its workers first
            wait_for(nginx);
        }
        for (auto& pid : instances) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                wait_for(pid);
            }
        }
        PostgresCluster::shared().drop_database(database_name);
    }

    fs::path data() const { return folder.path() / "data"; }

    int admin(std::vector<std::string> args) const
    {
        args.insert(args.begin(), { KELVO_SERVICE_BINARY, "admin" });
        args.insert(args.end(), { "--data", data().string(), "--database", database_uri });
        return wait_for(spawn(args, folder.path() / "admin.log"));
    }

    // The shipped configuration with this test's ports, under a main configuration that keeps nginx's files (its pid,
    // logs and temporary files) in the test's folder and runs it as the current user.
    void start_nginx()
    {
        auto site = bytes_of(KELVO_NGINX_CONFIG);
        nginx_port = free_port();
        replace_once(site, "server 127.0.0.1:8787 ", "server 127.0.0.1:" + std::to_string(ports[0]) + " ");
        replace_once(site, "server 127.0.0.1:8788 ", "server 127.0.0.1:" + std::to_string(ports[1]) + " ");
        replace_once(site, "listen 80;", "listen 127.0.0.1:" + std::to_string(nginx_port) + ";");
        const auto prefix = folder.path() / "nginx";
        fs::create_directories(prefix);
        std::ofstream(prefix / "site.conf") << site;
        // As root nginx would hand its workers to nobody, who cannot enter the test's folder.
        const std::string user = ::geteuid() == 0 ? "user root;\n" : "";
        const auto in = [&](const char* name) { return (prefix / name).string(); };
        std::ofstream(prefix / "nginx.conf")
            << "daemon off;\nworker_processes 1;\n"
            << user << "pid " << in("nginx.pid") << ";\nerror_log " << in("error.log")
            << " warn;\nevents { worker_connections 256; }\nhttp {\n    access_log off;\n"
            << "    client_body_temp_path " << in("body") << ";\n    proxy_temp_path " << in("proxy") << ";\n"
            << "    fastcgi_temp_path " << in("fastcgi") << ";\n    uwsgi_temp_path " << in("uwsgi") << ";\n"
            << "    scgi_temp_path " << in("scgi") << ";\n    include " << in("site.conf") << ";\n}\n";
        nginx = spawn({ "/usr/sbin/nginx", "-p", prefix.string(), "-e", in("error.log"), "-c", in("nginx.conf") },
            prefix / "output.log");
        for (int i = 0; i < 200 && through_nginx().get("/plans").status != 200; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(through_nginx().get("/plans").status, 200)
            << file_text(prefix / "output.log") << file_text(prefix / "error.log");
    }

    Client instance(int i) const { return Client(ports[i]); }
    Client through_nginx(std::string source = {}) const { return Client(nginx_port, std::move(source)); }

    std::string sign_in_owner() const
    {
        const auto signed_in
            = through_nginx().post("/login", { { "login", "tarvine" }, { "password", owner_password } });
        EXPECT_EQ(signed_in.status, 200) << signed_in.body;
        return signed_in.body.value("token", "");
    }

    Reply register_member(const Client& client, const std::string& login, const httplib::Headers& extra = {}) const
    {
        return client.post("/register",
            { { "login", login }, { "password", "correct horse battery" }, { "name", "" }, { "ref", "" } }, {}, extra);
    }

    std::string join(const std::string& login) const
    {
        const auto joined = register_member(through_nginx(), login);
        EXPECT_EQ(joined.status, 200) << login << ": " << joined.body;
        return joined.body.value("token", "");
    }

    std::string new_collection(const std::string& token) const
    {
        const auto made = through_nginx().post("/collection", { { "name", "Поток" } }, token);
        EXPECT_EQ(made.status, 200) << made.body;
        return made.body.value("id", "");
    }

    static httplib::MultipartFormDataItems upload_form(const std::string& collection, const std::string& audio, int n)
    {
        return { { "collection", collection, "", "" }, { "title", "Тон " + std::to_string(n), "", "" },
            { "artist", "Tarvine", "", "" }, { "audio", audio, "tone " + std::to_string(n) + ".mp3", "audio/mpeg" },
            { "allow_download", "1", "", "" } };
    }

    static std::set<std::string> track_ids(const Reply& catalogue)
    {
        std::set<std::string> ids;
        EXPECT_EQ(catalogue.status, 200) << catalogue.body;
        if (!catalogue.body.is_object())
            return ids;
        for (const auto& track : catalogue.body.value("tracks", Json::array()))
            ids.insert(track.value("id", ""));
        return ids;
    }

    TempFolder folder;
    std::string database_name;
    std::string database_uri;
    pid_t instances[2] { -1, -1 };
    int ports[2] {};
    pid_t nginx { -1 };
    int nginx_port {};
};

TEST_F(TwoInstances, EachInstanceAndNginxAnswerForWhatTheOtherStored)
{
    const auto owner = sign_in_owner();
    const auto listener = join("listener");
    const auto collection = new_collection(owner);
    const auto tone = bytes_of(fixtures / "tone.mp3");

    // An upload through the first instance: the second and nginx list it and serve its bytes.
    const auto published = instance(0).upload(owner, upload_form(collection, tone, 1));
    ASSERT_EQ(published.status, 200) << published.body;
    const auto id = published.body.value("id", "");
    const std::pair<const char*, Client> readers[]
        = { { "the second instance", instance(1) }, { "nginx", through_nginx() } };
    for (const auto& [what, client] : readers) {
        EXPECT_TRUE(track_ids(client.get("/catalog")).contains(id)) << what;
        EXPECT_EQ(client.bytes("/audio/" + id), tone) << what;
    }

    // A vote through the second instance counts everywhere, once.
    const auto voted = instance(1).post("/vote", { { "id", id } }, listener);
    ASSERT_EQ(voted.status, 200) << voted.body;
    EXPECT_EQ(instance(0).post("/vote", { { "id", id } }, listener).status, 409) << "the first instance knows the vote";
    EXPECT_EQ(through_nginx().get("/catalog").body["tracks"][0].value("votes", -1), 1);

    // A withdrawal through nginx, with the PIN version the first instance named: gone from both instances, and its
    // file from the shared folder.
    const auto pin = instance(0).get("/pin/state", owner);
    ASSERT_EQ(pin.status, 200) << pin.body;
    const auto withdrawn
        = through_nginx().remove("/track", { { "id", id }, { "pinVersion", pin.body.value("version", 0) } }, owner);
    EXPECT_EQ(withdrawn.status, 200) << withdrawn.body;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(track_ids(instance(i).get("/catalog")).contains(id)) << i;
        EXPECT_EQ(instance(i).get("/audio/" + id).status, 404) << i;
    }
    EXPECT_FALSE(track_ids(through_nginx().get("/catalog")).contains(id));
    const auto digest = published.body.value("sha256", "");
    EXPECT_FALSE(fs::exists(data() / "audio" / digest.substr(0, 2) / digest)) << "the file left the shared folder";

    // Sign-ups: 10 per address in 10 minutes, counted across both instances, by the address nginx saw, whatever the
    // client wrote in X-Forwarded-For.
    const auto from_a = through_nginx("127.0.0.3");
    for (int n = 0; n < 10; ++n) {
        const auto signed_up = register_member(
            from_a, "member" + std::to_string(n), { { "X-Forwarded-For", "198.51.100." + std::to_string(n) } });
        ASSERT_EQ(signed_up.status, 200) << n << ": " << signed_up.body;
    }
    EXPECT_EQ(register_member(from_a, "eleventh", { { "X-Forwarded-For", "198.51.100.99" } }).status, 429)
        << "the eleventh from one address, whichever instance takes it";
    EXPECT_EQ(register_member(through_nginx("127.0.0.4"), "elsewhere").status, 200) << "another address";
    // Straight to an instance: the trusted proxy's address is believed, any other peer's is not.
    EXPECT_EQ(
        register_member(Client(ports[0], "127.0.0.5"), "direct", { { "X-Forwarded-For", "127.0.0.3" } }).status, 200)
        << "a peer that is no proxy cannot name the address it is counted under";
    EXPECT_EQ(register_member(instance(1), "proxied", { { "X-Forwarded-For", "127.0.0.3" } }).status, 429)
        << "from the proxy's address, the forwarded one counts";
}

TEST_F(TwoInstances, AnInstanceKilledWhileRequestsFlowLosesNoAcknowledgedWrite)
{
    const auto owner = sign_in_owner();
    const std::vector<std::string> voters { join("voter0"), join("voter1"), join("voter2") };
    const auto collection = new_collection(owner);
    const auto tone = bytes_of(fixtures / "tone.mp3");
    // Three contents shared by many tracks: instances storing the same bytes at once, and withdrawals of one track
    // beside another that still names the file.
    const auto content = [&](int n) {
        std::string bytes;
        for (int copy = 0; copy <= n % 3; ++copy)
            bytes += tone;
        return bytes;
    };

    struct Upload {
        std::string id;
        std::string sha256;
        std::int64_t bytes {};
    };
    std::mutex mutex;
    std::vector<Upload> uploads; // acknowledged
    std::set<std::string> withdrawing; // asked to withdraw, acknowledged or not
    std::set<std::string> withdrawn; // acknowledged withdrawals
    std::set<std::pair<std::size_t, std::string>> votes; // acknowledged: voter, track
    std::atomic<bool> stop { false };
    std::atomic<int> uploads_after_kill { 0 };
    std::atomic<bool> killed { false };

    std::vector<std::thread> writers;
    writers.emplace_back([&] {
        for (int n = 0; !stop; ++n) {
            const auto reply = through_nginx().upload(owner, upload_form(collection, content(n), n));
            if (reply.status != 200)
                continue;
            std::scoped_lock lock { mutex };
            uploads.push_back({ reply.body.value("id", ""), reply.body.value("sha256", ""),
                reply.body.value("bytes", std::int64_t { 0 }) });
            if (killed)
                ++uploads_after_kill;
        }
    });
    writers.emplace_back([&] {
        const auto version = through_nginx().get("/pin/state", owner).body.value("version", 1);
        for (std::size_t next = 0; !stop; std::this_thread::sleep_for(20ms)) {
            std::string id;
            {
                std::scoped_lock lock { mutex };
                // Every third upload is withdrawn.
                if (next >= uploads.size())
                    continue;
                id = uploads[next].id;
                next += 3;
                withdrawing.insert(id);
            }
            if (through_nginx().remove("/track", { { "id", id }, { "pinVersion", version } }, owner).status == 200) {
                std::scoped_lock lock { mutex };
                withdrawn.insert(id);
            }
        }
    });
    for (std::size_t voter = 0; voter < voters.size(); ++voter) {
        writers.emplace_back([&, voter] {
            for (std::size_t next = 0; !stop; std::this_thread::sleep_for(10ms)) {
                std::string id;
                {
                    std::scoped_lock lock { mutex };
                    if (next >= uploads.size())
                        continue;
                    id = uploads[next++].id;
                }
                if (through_nginx().post("/vote", { { "id", id } }, voters[voter]).status == 200) {
                    std::scoped_lock lock { mutex };
                    votes.emplace(voter, id);
                }
            }
        });
    }

    const auto acknowledged = [&] {
        std::scoped_lock lock { mutex };
        return uploads.size();
    };
    for (int i = 0; i < 400 && acknowledged() < 8; ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_GE(acknowledged(), 8u) << "writes through nginx before the kill";
    ::kill(instances[0], SIGKILL);
    wait_for(instances[0]);
    instances[0] = -1;
    killed = true;
    for (int i = 0; i < 400 && uploads_after_kill < 8; ++i)
        std::this_thread::sleep_for(25ms);
    stop = true;
    for (auto& writer : writers)
        writer.join();
    EXPECT_GE(uploads_after_kill, 8) << "nginx passes the requests to the survivor";

    // Everything acknowledged is there through the survivor and through nginx; the withdrawals are gone.
    const auto survivor = instance(1);
    const auto listed = track_ids(survivor.get("/catalog"));
    EXPECT_EQ(listed, track_ids(through_nginx().get("/catalog")));
    std::size_t kept = 0;
    for (const auto& upload : uploads) {
        if (withdrawing.contains(upload.id))
            continue;
        ++kept;
        EXPECT_TRUE(listed.contains(upload.id)) << upload.id;
        const auto bytes = survivor.bytes("/audio/" + upload.id);
        EXPECT_TRUE(bytes && static_cast<std::int64_t>(bytes->size()) == upload.bytes) << upload.id;
        std::error_code error;
        const auto file = data() / "audio" / upload.sha256.substr(0, 2) / upload.sha256;
        EXPECT_EQ(fs::file_size(file, error), static_cast<std::uintmax_t>(upload.bytes)) << upload.id;
    }
    EXPECT_GT(kept, 0u);
    EXPECT_FALSE(withdrawn.empty());
    for (const auto& id : withdrawn) {
        EXPECT_FALSE(listed.contains(id)) << id;
        EXPECT_EQ(through_nginx().get("/audio/" + id).status, 404) << id;
    }
    EXPECT_FALSE(votes.empty());
    for (const auto& [voter, id] : votes) {
        if (!withdrawing.contains(id))
            EXPECT_EQ(survivor.post("/vote", { { "id", id } }, voters[voter]).status, 409) << "vote lost: " << id;
    }
}

} // namespace
