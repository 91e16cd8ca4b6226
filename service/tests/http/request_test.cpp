// The request as routes read it: header names compare ignoring case, and the first of repeated headers or form
// parts is the one a route gets.

#include "http/request.hpp"

#include <gtest/gtest.h>

namespace {

using kelvo::service::http::FormPart;
using kelvo::service::http::Request;

TEST(Request, HeadersAreFoundWhateverTheCaseOfTheirNames)
{
    Request request;
    // One name comes twice in different case, so the lookup has to ignore case and also keep the
    // order of arrival to answer "first".
    request.headers = { { "Content-Type", "application/json" }, { "range", "bytes=0-4" }, { "X-Twice", "first" },
        { "x-twice", "second" } };
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(request.header("Range"), "bytes=0-4");
    EXPECT_EQ(request.header("X-Twice"), "first");
    // A missing header reads as an empty string, where a missing form part is a null pointer.
    EXPECT_EQ(request.header("Authorization"), "");
    EXPECT_EQ(request.header("Content-Typ"), "") << "a name is compared whole";
}

TEST(Request, FormPartsAreFoundByTheirExactName)
{
    Request request;
    // Nothing is parsed here, so the flag and the parts are filled in by hand.
    request.is_multipart_form = true;
    request.form = {
        FormPart { .name = "audio", .filename = "a.mp3", .content_type = "audio/mpeg", .content = "one" },
        FormPart { .name = "title", .filename = "", .content_type = "", .content = "Песня" },
        FormPart { .name = "audio", .filename = "b.mp3", .content_type = "audio/mpeg", .content = "two" },
    };
    // ASSERT rather than EXPECT, because the next line dereferences the pointer.
    ASSERT_NE(request.form_part("audio"), nullptr);
    EXPECT_EQ(request.form_part("audio")->filename, "a.mp3");
    // The count covers both parts of that name although form_part() answers just the first, so a
    // repeated part can be noticed.
    EXPECT_EQ(request.form_part_count("audio"), 2u);
    ASSERT_NE(request.form_part("title"), nullptr);
    EXPECT_EQ(request.form_part("title")->content, "Песня");
    EXPECT_EQ(request.form_part("Title"), nullptr) << "form names are exact";
    EXPECT_EQ(request.form_part_count("artist"), 0u);
}

} // namespace
