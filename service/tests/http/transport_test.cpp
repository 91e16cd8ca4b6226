/*
 * Sends real HTTP requests and checks what surrounds the routes' own answers: cross-origin
 * headers, preflights, the form of errors, size limits and byte ranges. Each test starts its own
 * RunningService, some with changed options. An origin on the allowed list gets its own name back,
 * while an unlisted one gets the same status without that header, which leaves it to the browser
 * to withhold the answer from the page. Errors keep one JSON form whether the path, the body's
 * syntax or its size was at fault.
 */
#include "service_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

httplib::Headers from(const std::string& origin) { return { { "Origin", origin } }; }

TEST(Transport, AllowedOriginsMayReadEveryAnswerOthersNone)
{
    auto options = RunningService::default_options();
    // A second allowed origin shows that the server names the one that asked and not a fixed
    // value.
    options.allowed_origins.push_back("http://127.0.0.1:5173");
    RunningService service(options);

    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    // One request for each kind of ending, because a browser needs the header on errors too before
    // a page may read them.
    const Case cases[] = {
        { "a success", "GET", "/plans", "", 200 },
        { "a refusal", "GET", "/me", "", 401 },
        { "an unknown path", "GET", "/nowhere", "", 404 },
        { "a malformed body", "POST", "/login", "{", 400 },
    };
    for (const auto& [what, method, path, body, status] : cases) {
        for (const std::string origin : { "app://localhost", "http://127.0.0.1:5173" }) {
            auto reply = service.request(method, path, body, from(origin));
            EXPECT_EQ(reply.status, status) << what;
            EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), origin) << what;
            // Two origins get different headers for the same path, so caches must be told to keep
            // the answers apart.
            EXPECT_EQ(reply.header("Vary"), "Origin") << what;
        }
        // Browsers send the word null for pages without an ordinary origin, such as sandboxed
        // frames; here it gets no more than any unlisted origin.
        for (const std::string origin : { "https://elsewhere.example", "null" }) {
            auto reply = service.request(method, path, body, from(origin));
            EXPECT_EQ(reply.status, status) << what;
            EXPECT_FALSE(reply.has_header("Access-Control-Allow-Origin")) << what << " for " << origin;
        }
    }
}

TEST(Transport, PreflightsNameWhatThePageMaySend)
{
    RunningService service;
    httplib::Client client("127.0.0.1", service.port);
    const httplib::Headers asking { { "Origin", page_origin }, { "Access-Control-Request-Method", "DELETE" },
        { "Access-Control-Request-Headers", "authorization, content-type" } };
    // A plain GET of /me without a token is refused, yet its preflight has to pass, since browsers
    // send preflights without credentials.
    for (const auto* path : { "/me", "/register", "/track", "/anything" }) {
        auto reply = client.Options(path, asking);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 204) << path << ": preflights need no token";
        EXPECT_EQ(reply->get_header_value("Access-Control-Allow-Origin"), page_origin);
        EXPECT_NE(reply->get_header_value("Access-Control-Allow-Methods").find("DELETE"), std::string::npos);
        const auto allowed_headers = reply->get_header_value("Access-Control-Allow-Headers");
        // This search is case-sensitive: the request asks in lower case, and the answer has to
        // spell the names this way.
        EXPECT_NE(allowed_headers.find("Authorization"), std::string::npos) << allowed_headers;
        EXPECT_NE(allowed_headers.find("Content-Type"), std::string::npos) << allowed_headers;
        EXPECT_FALSE(reply->get_header_value("Access-Control-Max-Age").empty());
    }
    // For an unlisted origin the missing headers are what count; the status is left unchecked.
    auto foreign = client.Options("/me", { { "Origin", "https://elsewhere.example" } });
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
    EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Methods"));
}

TEST(Transport, EveryErrorIsAJsonText)
{
    RunningService service;
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        std::string body;
        std::string content_type;
        int status;
    };
    // A wrong method on a known path counts as not found, 404 and not 405. The overlong body is
    // 102,400 spaces and then {}, which is valid JSON, so its size alone has to cause the 413.
    const Case cases[] = {
        { "an unknown path", "GET", "/nowhere", "", "", 404 },
        { "a known path with another method", "PUT", "/catalog", "{}", "application/json", 404 },
        { "malformed JSON", "POST", "/register", "{\"login\": ", "application/json", 400 },
        { "JSON that is not an object", "POST", "/login", "[1, 2]", "application/json", 400 },
        { "a JSON body over its limit", "POST", "/login", std::string(100 * 1024, ' ') + "{}", "application/json",
            413 },
    };
    for (const auto& [what, method, path, body, content_type, status] : cases) {
        auto reply = service.request(method, path, body, {}, content_type);
        EXPECT_EQ(reply.status, status) << what;
        EXPECT_TRUE(reply.header("Content-Type").starts_with("application/json")) << what;
        error_text(reply);
    }
}

TEST(Transport, ABodyOverTheRequestLimitIsRefusedWithJson)
{
    auto options = RunningService::default_options();
    options.max_request_bytes = 256 * 1024;
    RunningService service(options);
    // The body is twice the limit and not JSON either, so 413 instead of 400 shows that size is
    // judged before content. Without the origin header the page could not read the error.
    auto reply
        = service.request("POST", "/register", std::string(512 * 1024, 'x'), from(page_origin), "application/json");
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), page_origin);
    error_text(reply);
}

TEST(Transport, OnlyAudioHonoursByteRanges)
{
    RunningService service;
    const auto whole = service.get("/catalog");
    // The audio path names a track this fresh service does not have, so its answer is a JSON error
    // and not audio.
    for (const auto* path : { "/catalog", "/plans", "/no/such/path", "/audio/t0000000000000000" }) {
        // A server honouring ranges would answer the first with 206, and the second with 416
        // wherever the body has 5000 bytes or fewer.
        for (const auto* range : { "bytes=0-4", "bytes=5000-" }) {
            auto reply = service.request("GET", path, "", { { "Range", range } });
            EXPECT_NE(reply.status, 206) << path << ' ' << range;
            EXPECT_NE(reply.status, 416) << path << ' ' << range;
            EXPECT_FALSE(reply.has_header("Content-Range")) << path << ' ' << range;
            EXPECT_TRUE(reply.body.is_object()) << path << ' ' << range << ": the whole JSON body";
        }
    }
    // Compared with the answer fetched before without a range, which shows that the header cuts
    // nothing off.
    EXPECT_EQ(service.request("GET", "/catalog", "", { { "Range", "bytes=0-4" } }).body, whole.body);
}

} // namespace
