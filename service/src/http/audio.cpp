#include "http/audio.hpp"

#include "base/byte_range.hpp"
#include "base/csp_hash.hpp"
#include "base/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo::service::http {

namespace {

constexpr std::string_view track_not_found = "Трек не найден";
constexpr std::size_t piece_bytes = std::size_t { 256 } * 1024;

// Sends a piece of the open file at a time, as the library asks for them; the file closes with the answer.
class AudioReader {
public:
    AudioReader(UniqueFd file, std::int64_t first)
        : m_file(std::move(file))
        , m_first(first)
        , m_piece(piece_bytes)
    {
    }

    // `offset` counts from the first byte served.
    bool send(std::size_t offset, std::size_t length, httplib::DataSink& sink)
    {
        const auto wanted = std::min(length, m_piece.size());
        const auto got
            = ::pread(m_file.get(), m_piece.data(), wanted, static_cast<off_t>(m_first) + static_cast<off_t>(offset));
        // A file that fails or shrank now ends the answer short: the client sees a broken transfer.
        if (got <= 0)
            return false;
        return sink.write(m_piece.data(), static_cast<std::size_t>(got));
    }

private:
    UniqueFd m_file;
    std::int64_t m_first {};
    std::vector<char> m_piece;
};

void answer_audio(Store& store, const AudioFiles& audio, const httplib::Request& request, httplib::Response& response)
{
    auto found = store.published_track(request.matches[1].str());
    if (!found.ok())
        return answer_fault(request, response, found.error());
    if (!found.value())
        return write_answer(response, error_answer(404, track_not_found));
    const auto& track = *found.value();

    const auto path = audio.path_of(track.sha256);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return answer_fault(request, response,
            "the audio of track " + track.id + " cannot be opened (" + path.string() + "): " + std::strerror(errno));
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        return answer_fault(request, response, "cannot look at " + path.string() + ": " + std::strerror(errno));
    const std::int64_t size = status.st_size;
    if (size != track.bytes) {
        return answer_fault(request, response,
            "the audio of track " + track.id + " has " + std::to_string(size) + " bytes, not "
                + std::to_string(track.bytes));
    }

    const auto etag = "\"" + track.sha256 + "\"";
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", etag);
    response.set_header("X-Content-Type-Options", "nosniff");

    // One range is served as asked. Several (which players never ask for) and ranges of another version of the
    // content (If-Range) get the whole file, as a server may always answer.
    const auto if_range = request.get_header_value("If-Range");
    const auto range = if_range.empty() || if_range == etag
        ? parse_range_header(request.get_header_value("Range"), static_cast<std::uint64_t>(size))
        : RangeAnswer { WholeFile {} };
    if (std::holds_alternative<UnsatisfiableRange>(range)) {
        write_answer(response, error_answer(416, "Запрошенный диапазон лежит за концом файла"));
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    std::int64_t first = 0;
    std::int64_t length = size;
    response.status = 200;
    if (const auto* part = std::get_if<ByteRange>(&range)) {
        first = static_cast<std::int64_t>(part->first);
        length = static_cast<std::int64_t>(part->length());
        response.status = 206;
        response.set_header("Content-Range",
            "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) + "/" + std::to_string(size));
    }
    if (length == 0) {
        response.set_content("", "audio/mpeg");
        return;
    }
    auto reader = std::make_shared<AudioReader>(std::move(file), first);
    response.set_content_provider(static_cast<std::size_t>(length), "audio/mpeg",
        [reader](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            return reader->send(offset, length, sink);
        });
}

std::string escape_html(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// A URI component: every byte but the unreserved ones as %XX.
std::string encode_uri_component(std::string_view text)
{
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-'
            || c == '_' || c == '.' || c == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0x0f];
        }
    }
    return encoded;
}

// The player's own colours: a dark teal night and its mint accent.
constexpr std::string_view page_style
    = ":root{color-scheme:dark}"
      "body{font-family:system-ui,sans-serif;margin:0;min-height:100vh;color:#f0f2f8;"
      "background:radial-gradient(circle at 20% 0%,#123a44 0%,#081722 55%) #081722}"
      "main{max-width:40rem;margin:0 auto;padding:3rem 1.25rem}"
      ".brand{margin:0 0 2.5rem;font-weight:800;letter-spacing:.08em;font-size:.9rem}.brand span{color:#51d6ba}"
      "h1{font-size:1.75rem;margin:0 0 .3rem}p{margin:0 0 1.75rem;color:#9fb3c0}audio{width:100%}";

// The page's only style is its own inline sheet, admitted by its hash; nothing else may load but the audio.
std::string page_policy()
{
    return "default-src 'none'; media-src 'self'; style-src " + csp_sha256_source(page_style)
        + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::string page(std::string_view title, std::string_view body)
{
    return "<!doctype html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
        + std::string(title) + "</title>\n<style>" + std::string(page_style)
        + "</style>\n</head>\n<body>\n<main>\n<div class=\"brand\">KELVO<span>PLAY</span></div>\n" + std::string(body)
        + "</main>\n</body>\n</html>\n";
}

void answer_track_page(
    Store& store, const std::string& policy, const httplib::Request& request, httplib::Response& response)
{
    auto found = store.published_track(request.matches[1].str());
    if (!found.ok())
        return answer_fault(request, response, found.error());
    response.set_header("Content-Security-Policy", policy);
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    if (!found.value()) {
        response.status = 404;
        const auto heading = std::string(track_not_found);
        response.set_content(page(heading, "<h1>" + heading + "</h1>\n"), "text/html; charset=utf-8");
        return;
    }
    const auto& track = *found.value();
    const auto title = escape_html(track.title);
    const auto artist = escape_html(track.artist);
    response.status = 200;
    response.set_content(
        page(title + " — " + artist,
            "<h1>" + title + "</h1>\n<p>" + artist + "</p>\n<audio controls preload=\"none\" src=\"/audio/"
                + encode_uri_component(track.id) + "\"></audio>\n"),
        "text/html; charset=utf-8");
}

} // namespace

void add_audio_routes(Routes& routes, const AudioFiles& audio)
{
    auto& store = routes.store();
    routes.get_raw(R"(/audio/([^/]+))", [&store, &audio](const httplib::Request& request, httplib::Response& response) {
        answer_audio(store, audio, request, response);
    });
    routes.get_raw(R"(/track/([^/]+))",
        [&store, policy = page_policy()](const httplib::Request& request, httplib::Response& response) {
            answer_track_page(store, policy, request, response);
        });
}

} // namespace kelvo::service::http
