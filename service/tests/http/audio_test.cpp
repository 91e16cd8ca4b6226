/*
 * Checks how published audio is served over HTTP: whole files, byte ranges, HEAD, slow clients,
 * withdrawn or lost tracks and the track's HTML page. Tracks are put straight into the file store
 * and the database by publish_in, then asked for through the routes, and the answers are compared
 * with the original bytes. The service may answer an audio request from its store or from the
 * catalogue it last read, so several tests read /catalog or write through a route first to choose
 * which. AudioRoutes gives each of its tests a fresh service and publisher; the test of stopping
 * builds its own, because it has to destroy it.
 */
#include "base/hex.hpp"
#include "http/catalogue.hpp"
#include "members.hpp"
#include "raw_client.hpp"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <openssl/evp.h>
#include <random>
#include <span>
#include <string>
#include <thread>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;
using namespace std::chrono_literals;

// Computed here with OpenSSL and not with the service's code, so that a wrong checksum in the
// catalogue cannot confirm itself. The buffer fits the longest digest, and length cuts it to the
// 32 bytes of SHA-256, which make 64 hex digits.
std::string sha256_of(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return lower_hex(std::span(digest.data(), length));
}

// A member who publishes, and the collection they publish into.
struct Publisher {
    Member member;
    // Stays empty if the collection could not be made.
    std::string collection;
};

// Uses EXPECT and a guard because ASSERT returns without a value and so cannot be used in a
// function that returns one.
Publisher publisher_in(RunningService& service)
{
    Publisher publisher { .member = join(service, "singer"), .collection = {} };
    auto made = checked(service.store->create_collection(publisher.member.id, "Песни", std::nullopt, now_seconds()));
    EXPECT_TRUE(made.ok());
    if (made.ok())
        publisher.collection = made.value().id;
    return publisher;
}

// A track straight through the file store and the store: these tests are about serving it.
Track publish_in(RunningService& service, const Publisher& publisher, const std::string& bytes,
    const std::string& title = "Тон", const std::string& artist = "Певица")
{
    // The file goes in first, since the track record takes its size and checksum from what the
    // file store reports. Going around the routes also means the service is not told of the new
    // track.
    auto stored = checked(service.audio->store(bytes));
    EXPECT_TRUE(stored.ok());
    auto added = checked(service.store->add_track(publisher.member.id,
        { .collection_id = publisher.collection,
            .filename = "tone.mp3",
            .title = title,
            .artist = artist,
            .bytes = stored.value().bytes,
            .sha256 = stored.value().sha256 },
        std::nullopt, now_seconds()));
    EXPECT_TRUE(added.ok());
    return added.value();
}

// Bytes no two places of which look alike, more than the sockets between server and client hold.
std::string large_audio()
{
    // 24 MiB. The fixed seed gives the same bytes in every run, so a failure can be repeated, and
    // random content makes a shifted or repeated block show up in a comparison.
    std::string bytes(std::size_t { 24 } * 1024 * 1024, '\0');
    std::mt19937 random(17);
    for (auto& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

// The service starts while the fixture is being constructed, so it is already running when SetUp
// joins the publisher through it.
class AudioRoutes : public ::testing::Test {
protected:
    void SetUp() override { publisher = publisher_in(service); }

    Track publish(const std::string& bytes, const std::string& title = "Тон", const std::string& artist = "Певица")
    {
        return publish_in(service, publisher, bytes, title, artist);
    }

    // Returns the raw response, whose body is kept as bytes; service.get returns a body already
    // parsed as JSON, which would not do for audio.
    httplib::Response get(const std::string& path, httplib::Headers headers = {})
    {
        return fetch(service, "GET", path, std::move(headers));
    }

    // A body that is not JSON fails the test but yields a null value, so the checks that follow
    // still run and report.
    static Json json_of(const httplib::Response& response)
    {
        auto parsed = parse_json(response.body);
        EXPECT_TRUE(parsed.ok()) << "no JSON: «" << response.body << "»";
        return parsed.ok() ? parsed.value() : Json();
    }

    // A client that stops taking an answer is cut off after a second here, so that case ends quickly.
    static http::ServerOptions options()
    {
        auto options = RunningService::default_options();
        options.write_stall_timeout = 1s;
        return options;
    }

    RunningService service { options() };
    Publisher publisher;
    const std::string tone = fixture_bytes("tone.mp3");
};

TEST_F(AudioRoutes, TheWholeFileIsWhatTheCatalogueDescribes)
{
    const auto track = publish(tone);
    // The client offers compression on purpose. If the service accepted it, lengths and ranges
    // would no longer refer to the bytes of the file.
    const auto answer = get("/audio/" + track.id, { { "Accept-Encoding", "gzip, deflate, br" } });
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, tone);
    EXPECT_EQ(answer.get_header_value("Content-Type"), "audio/mpeg");
    EXPECT_EQ(answer.get_header_value("Content-Length"), std::to_string(tone.size()));
    EXPECT_EQ(answer.get_header_value("Accept-Ranges"), "bytes");
    EXPECT_FALSE(answer.has_header("Content-Encoding")) << "the bytes go as they are";

    const auto catalogue = service.get("/catalog").body;
    ASSERT_EQ(catalogue["tracks"].size(), 1u) << catalogue;
    const auto& entry = catalogue["tracks"][0];
    EXPECT_EQ(entry["bytes"], answer.body.size());
    EXPECT_EQ(entry["sha256"], sha256_of(answer.body));

    // The id is one path component, decoded once ("%74" is "t").
    ASSERT_EQ(track.id.front(), 't');
    const auto encoded = get("/audio/%74" + track.id.substr(1));
    EXPECT_EQ(encoded.status, 200);
    EXPECT_EQ(encoded.body, tone);
}

TEST_F(AudioRoutes, ByteRanges)
{
    const auto track = publish(tone);
    const auto size = tone.size();
    const auto total = "/" + std::to_string(size);
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    };
    // Both ends of a range are included, so 0-9 is ten bytes; in a file of 1000 bytes "-10" would
    // be 990-999/1000. An end past the file is cut to the last byte, and a suffix longer than the
    // file means all of it, still as 206. Two ranges at once get the whole file with 200. A start
    // at or past the size, or a suffix of zero, leaves nothing to send and gets 416 with the size
    // alone.
    const Case cases[] = {
        { "bytes=0-9", 206, "bytes 0-9" + total, tone.substr(0, 10) },
        { "bytes=-10", 206, "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + total,
            tone.substr(size - 10) },
        { "bytes=100-", 206, "bytes 100-" + std::to_string(size - 1) + total, tone.substr(100) },
        { "bytes=0-", 206, "bytes 0-" + std::to_string(size - 1) + total, tone },
        { "bytes=10-99999999", 206, "bytes 10-" + std::to_string(size - 1) + total, tone.substr(10) },
        { "bytes=-99999999", 206, "bytes 0-" + std::to_string(size - 1) + total, tone },
        { "bytes=0-1,5-6", 200, "", tone },
        { "bytes=" + std::to_string(size) + "-", 416, "bytes */" + std::to_string(size), "" },
        { "bytes=" + std::to_string(size + 100) + "-" + std::to_string(size + 200), 416,
            "bytes */" + std::to_string(size), "" },
        { "bytes=-0", 416, "bytes */" + std::to_string(size), "" },
    };
    for (const auto& [range, status, content_range, body] : cases) {
        const auto answer = get("/audio/" + track.id, { { "Range", range } });
        EXPECT_EQ(answer.status, status) << range;
        // A missing header reads as an empty string, so the case with two ranges also checks that
        // no Content-Range is sent.
        EXPECT_EQ(answer.get_header_value("Content-Range"), content_range) << range;
        // The body is then a JSON error and not audio, so the checks of bytes, length and type
        // below do not apply.
        if (status == 416) {
            EXPECT_FALSE(error_text({ answer.status, json_of(answer), answer.headers }).empty()) << range;
            continue;
        }
        EXPECT_EQ(answer.body, body) << range;
        EXPECT_EQ(answer.get_header_value("Content-Length"), std::to_string(body.size())) << range;
        EXPECT_EQ(answer.get_header_value("Content-Type"), "audio/mpeg") << range;
    }
}

TEST_F(AudioRoutes, AFileLargerThanTheSocketsArrivesWholeAndTheConnectionGoesOn)
{
    const auto audio = large_audio();
    const auto track = publish(audio);
    const auto path = "/audio/" + track.id;
    // Pipelined: the whole file, a part from its middle, then an answer of another kind on the same connection.
    RawConnection connection(service.port);
    // All three requests leave in one send, before any answer is read. The answers must come in
    // that order, and one sent too short or too long would spoil the reading of the next.
    ASSERT_TRUE(connection.send(
        get_request(path) + get_request(path, "Range: bytes=9999999-12345677\r\n") + get_request("/plans")));

    const auto whole = connection.answer(60s);
    ASSERT_TRUE(whole) << "the whole file did not come";
    EXPECT_EQ(whole->status, 200);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, megabytes of random
    // bytes, on failure.
    EXPECT_TRUE(whole->body == audio) << "the whole file came with other bytes";
    const auto part = connection.answer(60s);
    ASSERT_TRUE(part) << "the part did not come";
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->header("content-range"), "bytes 9999999-12345677/" + std::to_string(audio.size()));
    // Both ends count: 12345677 - 9999999 + 1 = 2345679 bytes.
    EXPECT_TRUE(part->body == audio.substr(9999999, 2345679)) << "the part came with other bytes";
    const auto plans = connection.answer();
    ASSERT_TRUE(plans) << "nothing came after the file";
    EXPECT_EQ(plans->status, 200);
    EXPECT_TRUE(parse_json(plans->body).ok()) << plans->body.substr(0, 200);
}

TEST_F(AudioRoutes, AClientThatStopsTakingTheFileIsCutOff)
{
    const auto audio = large_audio();
    const auto track = publish(audio);
    RawConnection stalled(service.port);
    ASSERT_TRUE(stalled.send(get_request("/audio/" + track.id)));
    // Nothing is read for three times the one-second stall limit of this fixture. Reading sooner
    // would make room in the sockets and let the server go on sending.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(stalled.closes_within(30s)) << "a client that took nothing held its answer open";
    // The answer had begun properly with 200 before it was cut, so the close comes from the stall
    // and not from a refused request.
    EXPECT_TRUE(stalled.unread().starts_with("HTTP/1.1 200")) << stalled.unread().substr(0, 100);
    EXPECT_LT(stalled.unread().size(), audio.size()) << "the whole file went to a client that stopped reading";
}

// Not a fixture test: it needs the default stall time and a service that it can destroy at a
// chosen moment.
TEST(AudioStop, AClientThatTakesNothingHoldsAStopNoLongerThanItsGrace)
{
    auto options = RunningService::default_options();
    options.stop_grace = 500ms; // the write stall time stays a minute
    // Held by pointer so that reset() runs the destructor, and with it the stop, between the two
    // clock readings.
    auto service = std::make_unique<RunningService>(options);
    const auto track = publish_in(*service, publisher_in(*service), large_audio());
    RawConnection stalled(service->port);
    ASSERT_TRUE(stalled.send(get_request("/audio/" + track.id)));
    std::this_thread::sleep_for(1s); // the server has filled the sockets and waits for room

    const auto stopping = std::chrono::steady_clock::now();
    service.reset();
    // The bound lies between the half-second grace and the one-minute stall time: a stop that
    // waited for the stall would overrun it, while a slow machine has seconds to spare.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s) << "the stop waited on a client that took nothing";
}

TEST_F(AudioRoutes, HeadAnswersTheHeadersAlone)
{
    const auto track = publish(tone);
    const auto whole = fetch(service, "HEAD", "/audio/" + track.id);
    EXPECT_EQ(whole.status, 200);
    // The length is that of the body a GET would bring, though none is sent.
    EXPECT_EQ(whole.get_header_value("Content-Length"), std::to_string(tone.size()));
    EXPECT_EQ(whole.get_header_value("Accept-Ranges"), "bytes");
    EXPECT_TRUE(whole.body.empty());

    const auto part = fetch(service, "HEAD", "/audio/" + track.id, { { "Range", "bytes=0-9" } });
    // A range counts for HEAD too: the length becomes 10, and the full size shows only in
    // Content-Range.
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.get_header_value("Content-Length"), "10");
    EXPECT_EQ(part.get_header_value("Content-Range"), "bytes 0-9/" + std::to_string(tone.size()));
    EXPECT_TRUE(part.body.empty());
}

TEST_F(AudioRoutes, ThePageMayReadAPartialAnswer)
{
    const auto track = publish(tone);
    const auto answer = get("/audio/" + track.id, { { "Range", "bytes=0-9" }, { "Origin", page_origin } });
    ASSERT_EQ(answer.status, 206);
    EXPECT_EQ(answer.get_header_value("Access-Control-Allow-Origin"), page_origin);
    // A browser keeps Content-Range from a script of another origin unless this header names it,
    // and the page could not then tell which part it had received.
    const auto exposed = answer.get_header_value("Access-Control-Expose-Headers");
    for (const char* name : { "Content-Length", "Content-Range", "Accept-Ranges" })
        EXPECT_NE(exposed.find(name), std::string::npos) << name << " in «" << exposed << "»";
}

TEST_F(AudioRoutes, OnlyPublishedTracksAreServed)
{
    const auto withdrawn = publish(tone, "Снятый");
    // The withdrawal takes the version of the publisher's pin scope, so it is read after
    // publishing, just before use. The ASSERT below makes sure that the 404 checked later is about
    // a track really withdrawn.
    const auto version = checked(service.store->pin_scope_for(publisher.member.id)).version;
    ASSERT_EQ(
        checked(service.store->withdraw_track(publisher.member.id, withdrawn.id, version)), Withdrawal::withdrawn);

    // The first id has the usual form but was never published. Both must get the same answer, so a
    // withdrawn track looks like one that never existed.
    for (const auto& id : { std::string("t0123456789abcdef"), withdrawn.id }) {
        // A Range header must not cut the error's body.
        const auto answer = get("/audio/" + id, { { "Range", "bytes=0-3" } });
        EXPECT_EQ(answer.status, 404) << id;
        EXPECT_EQ(error_text({ answer.status, json_of(answer), answer.headers }), "Трек не найден") << id;
        EXPECT_FALSE(answer.has_header("Content-Range")) << id;
    }
}

// Most audio requests are answered from the catalogue the service last read, without asking the store: the same
// answers, and never a track withdrawn through the service itself.
TEST_F(AudioRoutes, TheCatalogueAnswersForTheStoreAsTheStoreWould)
{
    const auto track = publish(tone);
    const auto path = "/audio/" + track.id;
    // The entity tag is the file's checksum in quotes. If-Range with this tag lets the range
    // stand; with another tag the whole file is due.
    const auto etag = "\"" + track.sha256 + "\"";
    struct Case {
        std::string method;
        std::string path;
        httplib::Headers headers;
    };
    // No statuses are listed, because the store's answer serves as the expected one. The cases
    // cover whole, partial, refused and unknown requests.
    const Case cases[] = {
        { "GET", path, {} },
        { "GET", path, { { "Range", "bytes=100-199" } } },
        { "GET", path, { { "Range", "bytes=-10" } } },
        { "GET", path, { { "Range", "bytes=100-" }, { "If-Range", etag } } },
        { "GET", path, { { "Range", "bytes=100-" }, { "If-Range", "\"another\"" } } },
        { "GET", path, { { "Range", "bytes=99999999-" } } },
        { "HEAD", path, { { "Range", "bytes=0-9" } } },
        { "GET", "/audio/t0123456789abcdef", {} },
    };
    // Returns the reason along with the verdict, so a failure names the header that differs. Only
    // headers that describe the audio are compared; others may rightly differ between two answers.
    const auto same = [](const httplib::Response& from_store, const httplib::Response& from_catalogue) {
        for (const char* name : { "Content-Type", "Content-Length", "Content-Range", "ETag", "Accept-Ranges" }) {
            if (from_store.get_header_value(name) != from_catalogue.get_header_value(name))
                return ::testing::AssertionFailure() << name;
        }
        if (from_store.status != from_catalogue.status || from_store.body != from_catalogue.body)
            return ::testing::AssertionFailure() << from_store.status << " against " << from_catalogue.status;
        return ::testing::AssertionSuccess();
    };
    for (const auto& [method, target, headers] : cases) {
        // A write through the service (a failed sign-in is one) sends the next request to the store.
        service.post("/login", { { "login", "nobody" }, { "password", "not the password" } });
        const auto from_store = fetch(service, method, target, headers);
        // Reading the catalogue makes it fresh again after the write. Without this the second
        // fetch would also go to the store, and the comparison would prove nothing.
        ASSERT_EQ(service.get("/catalog").status, 200);
        const auto from_catalogue = fetch(service, method, target, headers);
        EXPECT_TRUE(same(from_store, from_catalogue)) << method << ' ' << target;
    }
}

TEST_F(AudioRoutes, AWithdrawnTrackGoesAtOnceThroughTheServiceAndWithinAQuarterSecondFromElsewhere)
{
    // Each withdrawn track has a twin with the same audio, so its file stays.
    const auto through_service = publish(tone, "Снят через сервис");
    publish(tone, "Остался");
    const auto elsewhere = publish(fixture_bytes("tone-tagged.mp3"), "Снят в обход");
    publish(fixture_bytes("tone-tagged.mp3"), "Тоже остался");

    // Puts the track into the catalogue the service holds, so that the withdrawal has a remembered
    // entry to overcome.
    ASSERT_EQ(service.get("/catalog").status, 200);
    EXPECT_EQ(get("/audio/" + through_service.id).status, 200);
    const auto version = service.get("/pin/state", publisher.member.token).body["version"].get<std::int64_t>();
    const auto withdrawn = service.request("DELETE", "/track",
        dump_json({ { "id", through_service.id }, { "pinVersion", version } }), publisher.member.headers());
    ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
    // Asked with no pause: a write through the service must stop the old catalogue from being used
    // at once.
    EXPECT_EQ(get("/audio/" + through_service.id).status, 404) << "served after its withdrawal through the service";

    // As an admin command or another instance would: straight in the store.
    ASSERT_EQ(service.get("/catalog").status, 200);
    // From here the service is not told of the change, and the catalogue read just above still
    // lists the track.
    const auto scope = checked(service.store->pin_scope_for(publisher.member.id)).version;
    ASSERT_EQ(checked(service.store->withdraw_track(publisher.member.id, elsewhere.id, scope)), Withdrawal::withdrawn);
    // Waits out the time for which the catalogue is trusted for audio, with 50 ms to spare; after
    // that the service has to ask the store again. Taking the constant from the service keeps the
    // test right if the time is changed.
    std::this_thread::sleep_for(http::CatalogueCache::audio_trusted_for + 50ms);
    EXPECT_EQ(get("/audio/" + elsewhere.id).status, 404) << "served long after its withdrawal elsewhere";
}

TEST_F(AudioRoutes, ALostFileIsTheServersFault)
{
    const auto track = publish(tone);
    // Only the file goes; its record stays published. That is why the answer must be 500 and not
    // the 404 of an unknown track.
    fs::remove(service.audio->path_of(track.sha256));
    // Asked of the store, then with the catalogue just read.
    for (const bool catalogue_read : { false, true }) {
        if (catalogue_read)
            ASSERT_EQ(service.get("/catalog").status, 200);
        const auto answer = get("/audio/" + track.id);
        EXPECT_EQ(answer.status, 500) << catalogue_read;
        error_text({ answer.status, json_of(answer), answer.headers });
    }
}

TEST_F(AudioRoutes, TheTrackPageShowsTheTrackSafely)
{
    // The title tries to bring in a tag and an ampersand, the artist a pair of quotes. Each must
    // come out as text, as "<" does in "&lt;".
    const auto track = publish(tone, "<script>alert(1)</script> & «Тон»", "Певица \"Q\"");
    const auto page = get("/track/" + track.id);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("<html lang=\"ru\">"), std::string::npos) << page.body;
    // Holds for the whole page, so the template may not contain a script of its own either.
    EXPECT_EQ(page.body.find("<script"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; «Тон»"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Певица &quot;Q&quot;"), std::string::npos) << page.body;
    // With preload="none" the browser fetches no audio until the listener presses play.
    EXPECT_NE(page.body.find("<audio controls preload=\"none\" src=\"/audio/" + track.id + "\">"), std::string::npos)
        << page.body;
    const auto policy = page.get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("media-src 'self'"), std::string::npos) << policy;
    // With no script-src, scripts fall under default-src 'none' and are blocked, even if some
    // markup slipped through. The player needs media-src 'self' to load from /audio/.
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;

    // The visitor here is a person with a browser, so an unknown track gets an HTML page and not
    // the JSON error of the audio route.
    const auto unknown = get("/track/t0123456789abcdef");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(unknown.body.find("Трек не найден"), std::string::npos) << unknown.body;
}

} // namespace
