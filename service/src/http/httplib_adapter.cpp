/*
 * Carries requests and answers across between cpp-httplib and the service. On the way in,
 * request_view builds a Request out of views into the library's request, copying no text. On the
 * way out, write_answer picks by the kind of body: JSON and bytes are set at once, while a file
 * part is left to a FileReader that the library calls as it sends. Headers put on by
 * add_missing_headers yield to those already in the response, so it belongs after write_answer.
 */
#include "http/httplib_adapter.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvo::service::http {

namespace {

// Also the size of the buffer each file answer holds, whatever the length of the part it sends.
constexpr std::size_t piece_bytes = std::size_t { 256 } * 1024;

// Sends a piece of the file at a time, as the library asks for them.
class FileReader {
public:
    FileReader(std::shared_ptr<const UniqueFd> file, std::int64_t first)
        : m_file(std::move(file))
        , m_first(first)
        , m_piece(piece_bytes)
    {
    }

    // `offset` counts from the first byte served.
    bool send(std::size_t offset, std::size_t length, httplib::DataSink& sink)
    {
        const auto wanted = std::min(length, m_piece.size());
        // pread takes its own position and leaves the descriptor's alone, so answers sharing one
        // open file do not disturb each other. With first = 1000 and offset = 500, reading starts
        // at byte 1500.
        const auto got
            = ::pread(m_file->get(), m_piece.data(), wanted, static_cast<off_t>(m_first) + static_cast<off_t>(offset));
        // Zero means the file ended before the promised length; like a read error, it stops the
        // transfer.
        if (got <= 0)
            return false;
        // A short read is fine: the library counts what was written and asks again from there.
        return sink.write(m_piece.data(), static_cast<std::size_t>(got));
    }

private:
    std::shared_ptr<const UniqueFd> m_file;
    std::int64_t m_first {};
    std::vector<char> m_piece;
};

void write_file_part(httplib::Response& response, FileBody part)
{
    // Past this check the length is positive, so its cast to an unsigned size keeps the value, and
    // the reader has a file.
    if (part.length <= 0 || !part.file) {
        response.set_content("", part.media_type);
        return;
    }
    // Shared because the library keeps the provider in a copyable std::function; the copies use
    // one buffer and hold the file open until the last is gone.
    auto reader = std::make_shared<FileReader>(std::move(part.file), part.first);
    response.set_content_provider(static_cast<std::size_t>(part.length), part.media_type,
        [reader](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return reader->send(offset, length, sink);
        });
}

} // namespace

Request request_view(const httplib::Request& request)
{
    Request view {
        .method = request.method,
        .path = request.path,
        .captures = {},
        .headers = {},
        .body = request.body,
        .remote_address = request.remote_addr,
        .is_multipart_form = request.is_multipart_form_data(),
        .form = {},
    };
    // The first match is the whole path; the pattern's groups follow.
    for (std::size_t group = 1; group < request.matches.size(); ++group) {
        const auto& match = request.matches[group];
        // A group that took no part in the match still gets an empty entry, so later captures keep
        // their positions.
        view.captures.push_back(match.matched ? std::string_view(match.first, match.second) : std::string_view());
    }
    view.headers.reserve(request.headers.size());
    for (const auto& [name, value] : request.headers)
        view.headers.emplace_back(name, value);
    view.form.reserve(request.files.size());
    for (const auto& [name, part] : request.files) {
        view.form.push_back(FormPart {
            .name = name,
            .filename = part.filename,
            .content_type = part.content_type,
            .content = part.content,
        });
    }
    return view;
}

void write_answer(httplib::Response& response, Answer answer)
{
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.set_header(name, value);
    if (const auto* json = std::get_if<Json>(&answer.body)) {
        response.set_content(dump_json(*json), json_media_type);
    } else if (const auto* bytes = std::get_if<BytesBody>(&answer.body)) {
        static const std::string nothing;
        response.set_content(bytes->bytes ? *bytes->bytes : nothing, bytes->media_type);
    } else {
        write_file_part(response, std::get<FileBody>(std::move(answer.body)));
    }
}

void add_missing_headers(httplib::Response& response, const HeaderList& headers)
{
    for (const auto& [name, value] : headers) {
        // Looked up anew for each entry: of a name given twice in `headers`, the first value is
        // the one set.
        if (!response.has_header(name))
            response.set_header(name, value);
    }
}

} // namespace kelvo::service::http
