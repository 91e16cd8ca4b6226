/*
 * Serves local files over loopback HTTP. `start` sets the scope, the allowed origin and a new
 * secret before it opens the listener, whose host then completes the origin. `answer` checks
 * method, host, secret and scope in that order and looks at the byte range last, when the file's
 * size is known. The file goes into the response as a descriptor with offset and length, so its
 * content is not read here.
 */
#include "assets/asset_server.hpp"

#include "assets/asset_request.hpp"
#include "assets/asset_scope.hpp"
#include "assets/media_types.hpp"
#include "base/byte_range.hpp"
#include "base/hex.hpp"

#include <array>
#include <sys/random.h>
#include <variant>

namespace kelvo::assets {

namespace {

Result<std::string> random_secret()
{
    std::array<unsigned char, 24> bytes {};
    // The 24 bytes become 48 hex digits. A short read counts as failure, so that leftover zero
    // bytes do not end up in the secret.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return make_error("no random bytes for the asset server's secret");
    return lower_hex(bytes);
}

platform::FileResponse refusal(int status, std::vector<std::pair<std::string, std::string>> headers = {})
{
    headers.emplace_back("Content-Type", "text/plain");
    platform::FileResponse response;
    response.status = status;
    response.headers = std::move(headers);
    return response;
}

} // namespace

Result<std::unique_ptr<AssetServer>> AssetServer::start(
    std::vector<std::string> scope_roots, std::string allowed_origin)
{
    // The listener's callback keeps this object's raw address, which stays the same when the
    // unique_ptr is moved to the caller.
    std::unique_ptr<AssetServer> server(new AssetServer);
    server->m_scope_roots = std::move(scope_roots);
    server->m_allowed_origin = std::move(allowed_origin);
    server->m_secret = KELVO_TRY(random_secret());
    // The loopback server lives inside this object and answers only from the main loop, which runs later.
    server->m_server = KELVO_TRY(platform::LoopbackServer::start(
        [raw = server.get()](const platform::FileRequest& request) { return raw->answer(request); }));
    server->m_host = server->m_server->host();
    server->m_origin = "http://" + server->m_host;
    return server;
}

platform::FileResponse AssetServer::answer(const platform::FileRequest& request) const
{
    if (request.method != "GET" && request.method != "HEAD")
        return refusal(405);
    // An exact match, port included: a request that reaches this port under another host name, as
    // with DNS rebinding, is refused.
    if (request.host != m_host)
        return refusal(403);

    // The path was decoded once by the server; it is never decoded again, and the file is admitted by its canonical
    // path alone.
    auto path = asset_path_from_request(request.path, m_secret);
    if (!path)
        return refusal(403);
    auto file = open_scoped_asset(*path, m_scope_roots);
    if (!file)
        return refusal(file.error_kind() == ErrorKind::not_found ? 404 : 403);

    // Built before the range is judged, so that a 416 carries them too; the refusals above go out
    // without them.
    std::vector<std::pair<std::string, std::string>> headers {
        { "Access-Control-Allow-Origin", m_allowed_origin },
        { "Vary", "Origin" },
        { "Accept-Ranges", "bytes" },
        { "Cache-Control", "no-cache" },
        { "X-Content-Type-Options", "nosniff" },
    };
    auto range = parse_range_header(request.range, file->size);
    if (std::holds_alternative<UnsatisfiableRange>(range)) {
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(file->size));
        return refusal(416, std::move(headers));
    }

    // For 1000 bytes the span is 0 to 999. An empty file has no last byte, so it gets 0 to 0 and
    // the length below is set to 0 by hand.
    ByteRange span { 0, file->size ? file->size - 1 : 0 };
    int status = 200;
    // Bytes 200 to 299 of 1000 give "bytes 200-299/1000". When `range` holds neither alternative
    // tested here, the whole file goes out with 200.
    if (const auto* partial = std::get_if<ByteRange>(&range)) {
        span = *partial;
        status = 206;
        headers.emplace_back("Content-Range",
            "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/" + std::to_string(file->size));
    }
    headers.emplace_back("Content-Type", std::string(media_type_for(file->canonical_path)));
    return platform::FileResponse {
        .status = status,
        .headers = std::move(headers),
        .file = std::move(file->fd),
        .offset = span.first,
        .length = file->size == 0 ? 0 : span.length(),
    };
}

} // namespace kelvo::assets
