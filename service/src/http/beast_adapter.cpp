/*
 * Translates between Beast's messages and the service's Request and Answer. On the way in,
 * request_path decodes the target and request_view wraps the message without copying its text. On
 * the way out, write_answer moves the body into the response and sets its length,
 * add_missing_headers fills in what the answer left unset, and the writer hands the serializer
 * bytes held in memory.
 */
#include "http/beast_adapter.hpp"

#include <boost/beast/http/field.hpp>
#include <cstddef>
#include <variant>

namespace kelvo::service::http {

namespace {

std::string_view view(boost::beast::string_view text) { return { text.data(), text.size() }; }

// Gives -1 for anything but a hex digit, which request_path takes as a sign that the % starts no
// escape.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Statuses whose answers have no body, so they carry no length either.
bool has_no_body(int status) { return status == 204 || status == 304 || (status >= 100 && status < 200); }

} // namespace

boost::optional<std::pair<AnswerBody::writer::const_buffers_type, bool>> AnswerBody::writer::get(
    boost::beast::error_code& error)
{
    error = {};
    // A file is not the serializer's: the connection sends it from the file itself once the head is out.
    if (m_body.omitted || m_sent || !m_body.bytes || m_body.bytes->empty())
        return boost::none;
    m_sent = true;
    // The false says that no buffer follows, so the whole body goes out in one piece; `m_sent`
    // ends the body if Beast asks again.
    return { { boost::asio::buffer(*m_body.bytes), false } };
}

Request request_view(const BeastRequest& request, RequestFacts facts)
{
    // A form's content is reached through its parts alone: `body` is then empty.
    Request result {
        .method = view(request.method_string()),
        .path = facts.path,
        .captures = std::move(facts.captures),
        .headers = {},
        .body = facts.form ? std::string_view() : std::string_view(request.body()),
        .remote_address = facts.remote_address,
        .is_multipart_form = facts.form.has_value(),
        .form = facts.form ? std::move(*facts.form) : std::vector<FormPart>(),
    };
    // A header sent several times stays as several entries, in the order received.
    for (const auto& field : request)
        result.headers.emplace_back(view(field.name_string()), view(field.value()));
    return result;
}

std::optional<std::string> request_path(std::string_view target)
{
    if (!target.starts_with('/'))
        return std::nullopt;
    // The query is cut off before decoding, so an escaped %3F stays in the path as a question
    // mark.
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        // In "/a%2Fb" the digits give 2 and 15, so 2 * 16 + 15 = 47, a slash, and both digits are
        // skipped. "%zz", or a "%4" at the very end, fails the test and is copied as it stands.
        const int high = target[i] == '%' && i + 2 < target.size() ? hex_digit(target[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(target[i + 2]) : -1;
        if (low >= 0) {
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            path += target[i]; // a stray % stays as it is
        }
    }
    return path;
}

void write_answer(BeastResponse& response, Answer answer, bool head_only)
{
    response.result(static_cast<unsigned>(answer.status));
    // insert keeps earlier fields of the same name, so an answer may repeat a header; set, used
    // below for Content-Type, replaces them.
    for (const auto& [name, value] : answer.headers)
        response.insert(name, value);
    auto& body = response.body();
    std::string media_type;
    std::int64_t length = 0;
    if (const auto* json = std::get_if<Json>(&answer.body)) {
        body.bytes = std::make_shared<const std::string>(dump_json(*json));
        media_type = json_media_type;
        length = static_cast<std::int64_t>(body.bytes->size());
    } else if (auto* bytes = std::get_if<BytesBody>(&answer.body)) {
        body.bytes = bytes->bytes ? std::move(bytes->bytes) : std::make_shared<const std::string>();
        media_type = std::move(bytes->media_type);
        length = static_cast<std::int64_t>(body.bytes->size());
    } else {
        body.file = std::get<FileBody>(std::move(answer.body));
        media_type = std::move(body.file.media_type);
        // A missing file or an empty part is dropped, so the length announced is 0 and the
        // connection has no file to send.
        if (!body.file.file || body.file.length <= 0)
            body.file = FileBody {};
        length = body.file.length;
    }
    body.omitted = head_only;
    // Resetting the body also lets go of its bytes or file, and returning here leaves out
    // Content-Type and Content-Length.
    if (has_no_body(answer.status)) {
        body = {};
        return;
    }
    response.set(boost::beast::http::field::content_type, media_type);
    response.content_length(static_cast<std::uint64_t>(length));
}

void add_missing_headers(BeastResponse& response, const HeaderList& headers)
{
    for (const auto& [name, value] : headers) {
        // Names compare without regard to case. If `headers` itself repeats a name, its first
        // value wins.
        if (response.find(name) == response.end())
            response.insert(name, value);
    }
}

} // namespace kelvo::service::http
