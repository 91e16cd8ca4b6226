// The seam to cpp-httplib: what a route sees of the library's request, and what the library gets of an answer.

#include "http/httplib_adapter.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <string>

namespace {

using namespace kelvo;
using namespace kelvo::service::http;

TEST(HttplibAdapter, TheViewHoldsWhatRoutesRead)
{
    httplib::Request request;
    request.method = "GET";
    request.path = "/audio/t0123";
    request.remote_addr = "127.0.0.1";
    request.body = "{}";
    request.set_header("Range", "bytes=0-9");
    request.set_header("Origin", "app://localhost");
    // Fills request.matches by hand, as no server routes this request. The matches point into
    // request.path, so the path must not change after this line.
    ASSERT_TRUE(std::regex_match(request.path, request.matches, std::regex(R"(/audio/([^/]+))")));

    const auto view = request_view(request);
    EXPECT_EQ(view.method, "GET");
    EXPECT_EQ(view.path, "/audio/t0123");
    // The regex match has two entries, the whole path and the group; the view passes on the group
    // only.
    ASSERT_EQ(view.captures.size(), 1u);
    EXPECT_EQ(view.captures[0], "t0123");
    EXPECT_EQ(view.remote_address, "127.0.0.1");
    EXPECT_EQ(view.body, "{}");
    // Set as "Range" and found as "range": case does not matter in header names.
    EXPECT_EQ(view.header("range"), "bytes=0-9");
    EXPECT_EQ(view.header("Origin"), "app://localhost");
    EXPECT_FALSE(view.is_multipart_form);
    EXPECT_TRUE(view.form.empty());
}

TEST(HttplibAdapter, AMultipartFormBecomesItsParts)
{
    httplib::Request request;
    request.method = "POST";
    request.path = "/upload";
    request.set_header("Content-Type", "multipart/form-data; boundary=x");
    // The library's parsed parts are put in directly, so no form text is needed. The fields of a
    // part are, in order, name, content, file name and content type, and the key repeats the name.
    request.files.emplace("audio", httplib::MultipartFormData { "audio", "ID3…", "song.mp3", "audio/mpeg" });
    request.files.emplace("collection", httplib::MultipartFormData { "collection", "c1", "", "" });

    const auto view = request_view(request);
    EXPECT_TRUE(view.is_multipart_form);
    // No regex ran here, so matches is empty and lacks even the entry for the whole path; the view
    // must cope with that.
    EXPECT_TRUE(view.captures.empty());
    ASSERT_NE(view.form_part("audio"), nullptr);
    EXPECT_EQ(view.form_part("audio")->content, "ID3…");
    EXPECT_EQ(view.form_part("audio")->filename, "song.mp3");
    EXPECT_EQ(view.form_part("audio")->content_type, "audio/mpeg");
    ASSERT_NE(view.form_part("collection"), nullptr);
    EXPECT_EQ(view.form_part("collection")->content, "c1");
    EXPECT_EQ(view.form_part_count("audio"), 1u);
}

TEST(HttplibAdapter, AnAnswerIsWrittenWithItsStatusHeadersAndBody)
{
    httplib::Response json;
    write_answer(
        json, Answer { .status = 409, .body = Json { { "error", "Занято" } }, .headers = { { "X-One", "1" } } });
    EXPECT_EQ(json.status, 409);
    EXPECT_EQ(json.get_header_value("X-One"), "1");
    EXPECT_EQ(json.get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(json.body, R"({"error":"Занято"})");

    // Bytes go into the response unchanged and keep their own media type, with no charset added.
    httplib::Response page;
    write_answer(page,
        Answer { .status = 200,
            .body = BytesBody { .bytes = std::make_shared<const std::string>("<p>hi</p>"), .media_type = "text/html" },
            .headers = {} });
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.get_header_value("Content-Type"), "text/html");
    EXPECT_EQ(page.body, "<p>hi</p>");
}

TEST(HttplibAdapter, MissingHeadersAreAddedAndPresentOnesKept)
{
    httplib::Response response;
    // In cpp-httplib set_header adds an entry and does not replace one of the same name, so
    // add_missing_headers has to look before it sets.
    response.set_header("Vary", "Accept-Encoding");
    add_missing_headers(response, { { "Vary", "Origin" }, { "Access-Control-Allow-Origin", "app://localhost" } });
    // Repeats a header from the call before, which must not be added twice.
    add_missing_headers(response, { { "Access-Control-Allow-Origin", "app://localhost" } });
    EXPECT_EQ(response.get_header_value("Vary"), "Accept-Encoding");
    // get_header_value gives the first value only; the count is what would betray a second one.
    EXPECT_EQ(response.get_header_value_count("Vary"), 1u);
    EXPECT_EQ(response.get_header_value("Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(response.get_header_value_count("Access-Control-Allow-Origin"), 1u);
}

} // namespace
