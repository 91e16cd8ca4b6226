#include "http/audio.hpp"

#include "base/byte_range.hpp"
#include "base/csp_hash.hpp"
#include "base/system_error.hpp"
#include "base/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <variant>

namespace kelvo::service::http {

namespace {

constexpr std::string_view track_not_found = "Трек не найден";

// The audio `track` names, as `request` asks for it: the whole file or one range of it.
Result<Answer> answer_file(const AudioFiles& audio, const Request& request, const PublishedAudio& track)
{
    const auto& id = request.captures.at(0);
    const auto path = audio.path_of(track.sha256);
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        return system_error(
            "the audio of track " + std::string(id) + " cannot be opened (" + path.string() + ")", errno);
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        return system_error("cannot look at " + path.string(), errno);
    const std::int64_t size = status.st_size;
    if (size != track.bytes) {
        return make_error("the audio of track " + std::string(id) + " has " + std::to_string(size) + " bytes, not "
            + std::to_string(track.bytes));
    }

    const auto etag = "\"" + track.sha256 + "\"";
    HeaderList headers {
        { "Accept-Ranges", "bytes" },
        { "ETag", etag },
        { "X-Content-Type-Options", "nosniff" },
    };

    // One range is served as asked. Several (which players never ask for) and ranges of another version of the
    // content (If-Range) get the whole file, as a server may always answer.
    const auto if_range = request.header("If-Range");
    const auto range = if_range.empty() || if_range == etag
        ? parse_range_header(request.header("Range"), static_cast<std::uint64_t>(size))
        : RangeAnswer { WholeFile {} };
    if (std::holds_alternative<UnsatisfiableRange>(range)) {
        auto refusal = error_answer(416, "Запрошенный диапазон лежит за концом файла");
        refusal.headers = std::move(headers);
        refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refusal;
    }
    Answer answer {
        .status = 200,
        .body = FileBody {
            .file = std::make_shared<const UniqueFd>(std::move(file)),
            .first = 0,
            .length = size,
            .media_type = "audio/mpeg",
        },
        .headers = std::move(headers),
    };
    if (const auto* part = std::get_if<ByteRange>(&range)) {
        auto& body = std::get<FileBody>(answer.body);
        body.first = static_cast<std::int64_t>(part->first);
        body.length = static_cast<std::int64_t>(part->length());
        answer.status = 206;
        answer.headers.emplace_back("Content-Range",
            "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) + "/" + std::to_string(size));
    }
    return answer;
}

Result<Answer> answer_audio(Store& store, const AudioFiles& audio, const Request& request)
{
    const auto found = KELVO_TRY(store.published_track(request.captures.at(0)));
    if (!found)
        return error_answer(404, track_not_found);
    return answer_file(audio, request, PublishedAudio { .sha256 = found->sha256, .bytes = found->bytes });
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

Answer html_answer(int status, std::string html, HeaderList headers)
{
    return Answer {
        .status = status,
        .body = BytesBody {
            .bytes = std::make_shared<const std::string>(std::move(html)),
            .media_type = "text/html; charset=utf-8",
        },
        .headers = std::move(headers),
    };
}

Result<Answer> answer_track_page(Store& store, const std::string& policy, const Request& request)
{
    const auto found = KELVO_TRY(store.published_track(request.captures.at(0)));
    HeaderList headers {
        { "Content-Security-Policy", policy },
        { "X-Content-Type-Options", "nosniff" },
        { "Referrer-Policy", "no-referrer" },
    };
    if (!found) {
        const auto heading = std::string(track_not_found);
        return html_answer(404, page(heading, "<h1>" + heading + "</h1>\n"), std::move(headers));
    }
    const auto& track = *found;
    const auto title = escape_html(track.title);
    const auto artist = escape_html(track.artist);
    return html_answer(200,
        page(title + " — " + artist,
            "<h1>" + title + "</h1>\n<p>" + artist + "</p>\n<audio controls preload=\"none\" src=\"/audio/"
                + encode_uri_component(track.id) + "\"></audio>\n"),
        std::move(headers));
}

} // namespace

void add_audio_routes(Routes& routes, const AudioFiles& audio, CatalogueCache& catalogue)
{
    auto& store = routes.store();
    routes.get(R"(/audio/([^/]+))",
        [&store, &audio, &catalogue](const Request& request) {
            auto answer = answer_audio(store, audio, request);
            // The store answered this one; a look at whether the catalogue is still current lets the next ones be
            // answered without it.
            if (!catalogue.is_recent())
                catalogue.confirm(store);
            return answer;
        },
        // Players' audio mostly comes from the catalogue they have just read: its tracks are served straight from
        // the file. Anything amiss (a track it lacks, a file that is gone or changed) goes to the store as above.
        [&audio, &catalogue](const Request& request) -> std::optional<Answer> {
            const auto track = catalogue.recent_audio(request.captures.at(0));
            if (!track)
                return std::nullopt;
            auto answer = answer_file(audio, request, *track);
            if (!answer.ok())
                return std::nullopt;
            return std::move(answer).value();
        });
    routes.get(R"(/track/([^/]+))",
        [&store, policy = page_policy()](const Request& request) { return answer_track_page(store, policy, request); });
}

} // namespace kelvo::service::http
