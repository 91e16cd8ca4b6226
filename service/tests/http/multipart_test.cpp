// multipart/form-data as browsers send it is read part for part; anything off the grammar or past the limits is
// refused as a whole rather than read in some lenient way.

#include "http/multipart.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace kelvo::service::http;
using namespace std::string_literals;

constexpr auto browser_type = "multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW";
// Six dashes, not four: a delimiter in the body is "--" followed by the boundary, and this
// boundary starts with four dashes of its own.
const std::string browser_dash = "------WebKitFormBoundary7MA4YWxkTrZu0gW";

// Audio bytes that hold line breaks, dashes and most of the boundary, but never the whole delimiter.
const std::string awkward_audio = "ID3\x04\0\r\n--\r\n\r\n"s + "------WebKitFormBoundary7MA4YWxkTrZu0g" + "\r\n\0\xff"s;

// Each part is a delimiter line, its head, an empty line and the content. The CRLF after the
// content belongs to the next delimiter, so "c0123\r\n" here must come back as "c0123". Only the
// last delimiter has "--" after it, which ends the form.
std::string browser_form()
{
    return browser_dash + "\r\nContent-Disposition: form-data; name=\"collection\"\r\n\r\nc0123\r\n" + browser_dash
        + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nПесня\r\n" + browser_dash
        + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"Тон.mp3\"\r\nContent-Type: audio/mpeg\r\n\r\n"
        + awkward_audio + "\r\n" + browser_dash + "--\r\n";
}

// Three kinds of part go through one parse: a plain field, a field with non-ASCII text, and a file
// with a type and binary content. The result must keep the order of the body, as the checks go by
// index.
TEST(Multipart, ABrowsersFormIsReadPartForPart)
{
    const auto body = browser_form();
    const auto parts = parse_multipart_form(browser_type, body);
    // The checks below reach into the result, so a refusal or a wrong count has to end the test
    // here; an EXPECT would go on to index parts that do not exist.
    ASSERT_TRUE(parts.ok()) << parts.error();
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].name, "collection");
    EXPECT_EQ((*parts)[0].content, "c0123");
    // A part without a filename parameter reads as an empty filename, not as an error.
    EXPECT_EQ((*parts)[0].filename, "");
    EXPECT_EQ((*parts)[1].name, "title");
    EXPECT_EQ((*parts)[1].content, "Песня");
    EXPECT_EQ((*parts)[2].name, "audio");
    EXPECT_EQ((*parts)[2].filename, "Тон.mp3");
    EXPECT_EQ((*parts)[2].content_type, "audio/mpeg");
    // The audio has a line that matches the delimiter up to its last character, and ends in CRLF,
    // a zero byte and 0xff. A parser that stopped at a near match, at a zero byte or at the first
    // CRLF would return it shortened.
    EXPECT_EQ((*parts)[2].content, awkward_audio);
    EXPECT_TRUE(is_multipart_form(browser_type));
    // The media type is matched whatever its case and with a blank before the semicolon.
    EXPECT_TRUE(is_multipart_form("Multipart/Form-Data ; boundary=x"));
    EXPECT_FALSE(is_multipart_form("application/json"));
    EXPECT_FALSE(is_multipart_form("multipart/mixed; boundary=x"));
}

// Forms that are unusual but still valid, each with the parts it must give. What is listed here
// has to stay accepted when the refusals in the next test are made stricter.
TEST(Multipart, TheLibertiesOfTheGrammarAreTaken)
{
    struct Case {
        const char* what;
        std::string content_type;
        std::string body;
        // In the order of the body; an empty list means that the form is accepted and has no
        // parts, which is different from a refusal.
        std::vector<std::pair<std::string, std::string>> parts; // name and content
    };
    // The padding case also covers empty content: after the head of y comes the CRLF of the next
    // delimiter at once, so y is present with "" as its content. In the quoted case the boundary
    // has a blank inside but ends in z, since a blank at the end is refused below.
    const Case cases[] = {
        { "a quoted boundary of every allowed character", R"(multipart/form-data; boundary="a'()+_,-./:=? z")",
            "--a'()+_,-./:=? z\r\nContent-Disposition: form-data; name=x\r\n\r\n1\r\n--a'()+_,-./:=? z--",
            { { "x", "1" } } },
        { "a preamble and an epilogue", "multipart/form-data; boundary=b",
            "a preamble\r\n--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--b--\r\nan epilogue",
            { { "x", "1" } } },
        { "padding after a boundary", "multipart/form-data; boundary=b",
            "--b \t\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--b  \r\n"
            "Content-Disposition: form-data; name=\"y\"\r\n\r\n\r\n--b--",
            { { "x", "1" }, { "y", "" } } },
        { "names and types in any case", "MULTIPART/FORM-DATA; BOUNDARY=b",
            "--b\r\ncontent-disposition: Form-Data; NAME=\"x\"\r\nX-Other: y\r\n\r\n1\r\n--b--", { { "x", "1" } } },
        { "no parts", "multipart/form-data; boundary=b", "--b--", {} },
        { "other parameters of the type", "multipart/form-data; charset=utf-8; boundary=\"b\"",
            "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--b--", { { "x", "1" } } },
    };
    for (const auto& [what, content_type, body, expected] : cases) {
        const auto parts = parse_multipart_form(content_type, body);
        ASSERT_TRUE(parts.ok()) << what << ": " << parts.error();
        // Sizes are compared first because the loop indexes both lists by the expected count. A
        // failed ASSERT leaves the whole test, so later cases do not run after it.
        ASSERT_EQ(parts->size(), expected.size()) << what;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ((*parts)[i].name, expected[i].first) << what;
            EXPECT_EQ((*parts)[i].content, expected[i].second) << what;
        }
    }
}

// Each case has one defect, and the body is otherwise made to fit, so that the defect itself
// causes the refusal. For the bad boundaries the body uses the same bad boundary: with an empty
// one, "----" would be a complete form without parts if that boundary were let through.
TEST(Multipart, MalformedFormsAndFormsPastTheLimitsAreRefused)
{
    // Limits small enough to pass with short bodies. The usual head, with name="x", is 40 bytes
    // and one field, well inside them.
    const FormLimits small { .max_parts = 2, .max_part_head_bytes = 96, .max_part_fields = 3 };
    const std::string type = "multipart/form-data; boundary=b";
    const std::string part = "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n";
    struct Case {
        const char* what;
        std::string content_type;
        std::string body;
    };
    // The two head limits are tried apart. The long name makes one field of 139 bytes, past the 96
    // allowed; the head of too many lines has four fields against three but only 56 bytes, so its
    // size cannot be the reason. The boundary of 71 characters is one more than the 70 that the
    // multipart standard permits.
    const Case cases[] = {
        { "another media type", "multipart/mixed; boundary=b", part + "--b--" },
        { "no boundary", "multipart/form-data", part + "--b--" },
        { "an empty boundary", "multipart/form-data; boundary=\"\"", "----" },
        { "a boundary of 71 characters", "multipart/form-data; boundary=" + std::string(71, 'b'),
            "--" + std::string(71, 'b') + "--" },
        { "a boundary ending in a space", "multipart/form-data; boundary=\"b \"", "--b --" },
        { "a boundary with a character outside the set", "multipart/form-data; boundary=\"b@c\"", "--b@c--" },
        { "two boundaries named", "multipart/form-data; boundary=b; boundary=c", part + "--b--" },
        { "an unended quoted parameter", "multipart/form-data; boundary=\"b", part + "--b--" },
        { "text after a quoted parameter", "multipart/form-data; boundary=\"b\"x", part + "--b--" },
        { "no boundary in the body", type, "just text" },
        { "no closing boundary", type, part },
        { "a body cut inside a part", type, "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1" },
        { "text after a boundary", type, "--bx\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--b--" },
        { "a part without a head", type, "--b\r\n\r\n1\r\n--b--" },
        { "a part without Content-Disposition", type, "--b\r\nContent-Type: text/plain\r\n\r\n1\r\n--b--" },
        { "a disposition other than form-data", type,
            "--b\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\n1\r\n--b--" },
        { "a part without a name", type, "--b\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\n1\r\n--b--" },
        { "a name given twice", type, "--b\r\nContent-Disposition: form-data; name=x; name=y\r\n\r\n1\r\n--b--" },
        { "two dispositions", type,
            "--b\r\nContent-Disposition: form-data; name=x\r\nContent-Disposition: form-data; "
            "name=y\r\n\r\n1\r\n--b--" },
        { "a folded part header", type, "--b\r\nContent-Disposition: form-data;\r\n name=x\r\n\r\n1\r\n--b--" },
        { "a bare LF in a part head", type, "--b\r\nContent-Disposition: form-data; name=x\nX: y\r\n\r\n1\r\n--b--" },
        { "a stray semicolon", type, "--b\r\nContent-Disposition: form-data; name=x;\r\n\r\n1\r\n--b--" },
        { "a part head past its size", type,
            "--b\r\nContent-Disposition: form-data; name=\"" + std::string(100, 'x') + "\"\r\n\r\n1\r\n--b--" },
        { "a part head of too many lines", type,
            "--b\r\nContent-Disposition: form-data; name=x\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n1\r\n--b--" },
        { "too many parts", type, part + part + part + "--b--" },
    };
    for (const auto& [what, content_type, body] : cases) {
        const auto parts = parse_multipart_form(content_type, body, small);
        EXPECT_FALSE(parts.ok()) << what;
    }
    // The counterpart of the refusals: the shared type and part are valid under the same limits,
    // and max_parts is inclusive, two passing where three fail. Both parts are named x, so a name
    // may repeat between parts though not within one disposition.
    EXPECT_TRUE(parse_multipart_form(type, part + part + "--b--", small).ok()) << "as many parts as allowed";
}

} // namespace
