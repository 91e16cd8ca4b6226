// The seam to Boost.Beast: what a route sees of the library's request, and what the library gets of an answer.

#include "http/beast_adapter.hpp"

#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace kelvo;
using namespace kelvo::service::http;
namespace beast = boost::beast;

// The response as it goes over the wire.
std::string wire(BeastResponse& response)
{
    // The serializer keeps a reference to the response, so the response must stay in place until
    // the loop ends. Each round of next() hands over the buffers that are ready, and the bytes are
    // appended in order, so the header comes first and then the body.
    std::string text;
    beast::http::serializer<false, AnswerBody> serializer(response);
    beast::error_code error;
    while (!serializer.is_done()) {
        serializer.next(error, [&](beast::error_code&, const auto& buffers) {
            // One round may bring several buffers that do not lie next to each other in memory, so
            // each is copied by itself.
            for (const auto& buffer : beast::buffers_range_ref(buffers))
                text.append(static_cast<const char*>(buffer.data()), buffer.size());
            // Tells the serializer how much was taken. Without this it would offer the same bytes
            // again and the loop would never finish.
            serializer.consume(beast::buffer_bytes(buffers));
        });
        EXPECT_FALSE(error) << error.message();
        // After an error is_done() may never turn true, so the loop has to leave here; the EXPECT
        // above has already failed the test.
        if (error)
            break;
    }
    return text;
}

// Skips the four bytes of the blank line that ends the header. The text must hold such a line,
// which is also there when the body is empty.
std::string body_of(const std::string& wire_text) { return wire_text.substr(wire_text.find("\r\n\r\n") + 4); }

TEST(BeastAdapter, TheViewHoldsWhatRoutesRead)
{
    BeastRequest request { beast::http::verb::get, "/audio/t0123", 11 };
    request.body() = "{}";
    request.set("Range", "bytes=0-9");
    request.set("Origin", "app://localhost");
    // A named string and not a literal inside the call, because the capture below is a view into
    // it and must stay valid while the view is read. "/audio/" has 7 characters, so substr(7)
    // leaves "t0123".
    const std::string path = "/audio/t0123";

    const auto view = request_view(request,
        RequestFacts { .path = path, .captures = { std::string_view(path).substr(7) }, .remote_address = "127.0.0.1" });
    EXPECT_EQ(view.method, "GET");
    EXPECT_EQ(view.path, "/audio/t0123");
    ASSERT_EQ(view.captures.size(), 1u);
    EXPECT_EQ(view.captures[0], "t0123");
    EXPECT_EQ(view.remote_address, "127.0.0.1");
    EXPECT_EQ(view.body, "{}");
    // Set as "Range" and asked for as "range": header names are matched without regard to case.
    EXPECT_EQ(view.header("range"), "bytes=0-9");
    EXPECT_EQ(view.header("Origin"), "app://localhost");
    EXPECT_FALSE(view.is_multipart_form);
    EXPECT_TRUE(view.form.empty());
}

TEST(BeastAdapter, AMultipartFormBecomesItsParts)
{
    BeastRequest request { beast::http::verb::post, "/upload", 11 };
    request.set("Content-Type", "multipart/form-data; boundary=x");
    // This is no complete form, so the parts checked below can come only from the form in
    // RequestFacts, not from parsing the body.
    request.body() = "--x\r\n…the form as sent…";

    const auto view = request_view(request,
        RequestFacts { .path = "/upload",
            .form = std::vector<FormPart> {
                { .name = "audio", .filename = "song.mp3", .content_type = "audio/mpeg", .content = "ID3…" },
                { .name = "collection", .filename = "", .content_type = "", .content = "c1" },
            } });
    EXPECT_TRUE(view.is_multipart_form);
    EXPECT_TRUE(view.captures.empty());
    // The raw body was set above, yet the view shows none: with a form given, a route has to read
    // the parts.
    EXPECT_TRUE(view.body.empty()) << "the form holds the body";
    ASSERT_NE(view.form_part("audio"), nullptr);
    EXPECT_EQ(view.form_part("audio")->content, "ID3…");
    EXPECT_EQ(view.form_part("audio")->filename, "song.mp3");
    EXPECT_EQ(view.form_part("audio")->content_type, "audio/mpeg");
    ASSERT_NE(view.form_part("collection"), nullptr);
    EXPECT_EQ(view.form_part("collection")->content, "c1");
    EXPECT_EQ(view.form_part_count("audio"), 1u);
}

TEST(BeastAdapter, AnAnswerIsWrittenWithItsStatusHeadersAndBody)
{
    BeastResponse json;
    write_answer(
        json, Answer { .status = 409, .body = Json { { "error", "Занято" } }, .headers = { { "X-One", "1" } } });
    EXPECT_EQ(json.result_int(), 409u);
    EXPECT_EQ(json["X-One"], "1");
    EXPECT_EQ(json["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(body_of(wire(json)), R"({"error":"Занято"})");
    // The length counts bytes, not letters. Each of the six Cyrillic letters takes two bytes in
    // UTF-8, so these 18 characters make 24 bytes.
    EXPECT_EQ(json["Content-Length"], std::to_string(std::string(R"({"error":"Занято"})").size()));

    // Bytes go out as they are, under the media type they bring; only the JSON answer above gets
    // its type from write_answer.
    BeastResponse page;
    write_answer(page,
        Answer { .status = 200,
            .body = BytesBody { .bytes = std::make_shared<const std::string>("<p>hi</p>"), .media_type = "text/html" },
            .headers = {} });
    EXPECT_EQ(page.result_int(), 200u);
    EXPECT_EQ(page["Content-Type"], "text/html");
    EXPECT_EQ(body_of(wire(page)), "<p>hi</p>");

    // The last argument marks the answer to a HEAD request: status and headers are written as for
    // the same page above, but no byte follows the blank line.
    BeastResponse head;
    write_answer(head,
        Answer { .status = 200,
            .body = BytesBody { .bytes = std::make_shared<const std::string>("<p>hi</p>"), .media_type = "text/html" },
            .headers = {} },
        true);
    EXPECT_EQ(head["Content-Length"], "9") << "HEAD names the length of the body it leaves out";
    EXPECT_EQ(body_of(wire(head)), "");
}

TEST(BeastAdapter, MissingHeadersAreAddedAndPresentOnesKept)
{
    BeastResponse response;
    response.set("Vary", "Accept-Encoding");
    add_missing_headers(response, { { "Vary", "Origin" }, { "Access-Control-Allow-Origin", "app://localhost" } });
    // A second call with a header that the first one added must change nothing, so the function
    // may run more than once on one response.
    add_missing_headers(response, { { "Access-Control-Allow-Origin", "app://localhost" } });
    EXPECT_EQ(response["Vary"], "Accept-Encoding");
    // Reading a header by name gives only one of its values, so a duplicate would show up in the
    // count alone.
    EXPECT_EQ(response.count("Vary"), 1u);
    EXPECT_EQ(response["Access-Control-Allow-Origin"], "app://localhost");
    EXPECT_EQ(response.count("Access-Control-Allow-Origin"), 1u);
}

TEST(BeastAdapter, RequestPathsAreDecodedOnceWithoutTheQuery)
{
    // A target that does not start with a slash has no path and gives nullopt. Decoding runs once:
    // in "/a%252F" the "%25" becomes "%", and the "%2F" this forms is left alone. A percent sign
    // without two hex digits after it stays as written, and everything from the question mark on
    // is dropped.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "/audio/t1", "/audio/t1" },
        { "/audio/%74%31?x=1", "/audio/t1" },
        { "/a%2Fb", "/a/b" },
        { "/a%252F", "/a%2F" },
        { "/100%", "/100%" },
        { "/%zz", "/%zz" },
        { "http://elsewhere/catalog", std::nullopt },
        { "*", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& [target, path] : cases)
        EXPECT_EQ(request_path(target), path) << target;
}

} // namespace
