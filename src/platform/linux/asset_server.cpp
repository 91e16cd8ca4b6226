/*
 * Serves local files over loopback HTTP to a page that knows the run's secret. Setup draws the
 * secret, registers one handler for all paths, listens, and then derives host and origin from the
 * port it got. Each request passes the method, Host, secret and scope checks in that order before
 * its range is worked out and the matching slice of the mapped file is sent. Answering reads the
 * server's fields without changing them.
 */
#include "platform/linux/asset_server.hpp"

#include "assets/asset_request.hpp"
#include "assets/asset_scope.hpp"
#include "assets/media_types.hpp"
#include "base/byte_range.hpp"
#include "base/hex.hpp"

#include <array>
#include <sys/random.h>
#include <variant>

namespace kelvo::platform {

namespace {

Result<std::string> random_secret()
{
    std::array<unsigned char, 24> bytes {};
    // A short count is an error too, so a partly filled array cannot become the secret; a full one
    // gives 48 hex digits.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return make_error("no random bytes for the asset server's secret");
    return lower_hex(bytes);
}

// Ends a request with a status and an empty body. Headers already put on the response stay, which
// the unsatisfiable-range answer needs for its Content-Range.
void refuse(SoupServerMessage* message, guint status)
{
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
}

} // namespace

Result<std::unique_ptr<AssetServer>> AssetServer::create(
    std::vector<std::string> scope_roots, std::string allowed_origin)
{
    std::unique_ptr<AssetServer> server(new AssetServer);
    server->m_scope_roots = std::move(scope_roots);
    server->m_allowed_origin = std::move(allowed_origin);
    server->m_secret = KELVO_TRY(random_secret());
    server->m_server = adopt(soup_server_new("server-header", "", nullptr));
    // The handler keeps a raw pointer to the heap object. Its address stays the same when the
    // unique_ptr moves to the caller, but the object must outlive request handling.
    soup_server_add_handler(server->m_server.get(), nullptr, handle_request, server.get(), nullptr);

    GErrorPtr error;
    // Port 0 lets the system choose, so the real port can be read back only after listening
    // succeeds.
    auto address = adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    if (!soup_server_listen(
            server->m_server.get(), G_SOCKET_ADDRESS(address.get()), SoupServerListenOptions {}, error.out()))
        return make_error(std::string("the asset server cannot listen: ") + error.get()->message);

    GSList* uris = soup_server_get_uris(server->m_server.get());
    if (!uris)
        return make_error("the asset server has no address");
    int port = g_uri_get_port(static_cast<GUri*>(uris->data));
    // The caller owns the list and its URIs; the port is read out before they are released.
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    server->m_host = "127.0.0.1:" + std::to_string(port);
    server->m_origin = "http://" + server->m_host;
    return server;
}

void AssetServer::handle_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self)
{
    static_cast<const AssetServer*>(self)->answer(message);
}

void AssetServer::answer(SoupServerMessage* message) const
{
    std::string_view method = soup_server_message_get_method(message);
    if (method != "GET" && method != "HEAD")
        return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED);

    SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
    const char* host = soup_message_headers_get_one(request, "Host");
    if (!host || m_host != host)
        return refuse(message, SOUP_STATUS_FORBIDDEN);

    // libsoup has decoded the path once and refused escaped NUL bytes and escaped dot segments; it is never decoded
    // again, and the file is admitted by its canonical path alone.
    const char* request_path = g_uri_get_path(soup_server_message_get_uri(message));
    auto path = assets::asset_path_from_request(request_path ? request_path : "", m_secret);
    if (!path)
        return refuse(message, SOUP_STATUS_FORBIDDEN);
    auto file = assets::open_scoped_asset(*path, m_scope_roots);
    if (!file)
        return refuse(message, file.error() == assets::not_found_text ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_FORBIDDEN);

    // Set before the range is examined, so a 416 answer carries the cross-origin header as well.
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(response, "Access-Control-Allow-Origin", m_allowed_origin.c_str());
    soup_message_headers_replace(response, "Vary", "Origin");
    soup_message_headers_replace(response, "Accept-Ranges", "bytes");
    soup_message_headers_replace(response, "Cache-Control", "no-cache");
    soup_message_headers_replace(response, "X-Content-Type-Options", "nosniff");

    const char* range_header = soup_message_headers_get_one(request, "Range");
    auto range = parse_range_header(range_header ? range_header : "", file->size);
    if (std::holds_alternative<UnsatisfiableRange>(range)) {
        auto value = "bytes */" + std::to_string(file->size);
        soup_message_headers_replace(response, "Content-Range", value.c_str());
        return refuse(message, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
    }

    // These rules alone decide about ranges: libsoup would otherwise cut a whole-file answer up by itself.
    if (std::holds_alternative<WholeFile>(range))
        soup_message_headers_remove(request, "Range");

    // Both ends are inclusive: 1000 bytes give 0 to 999. For an empty file the unsigned size minus
    // one would wrap, so 0 stands in. A request for bytes=100-199 replaces this span and is
    // answered with 206 and "bytes 100-199/1000".
    ByteRange span { 0, file->size ? file->size - 1 : 0 };
    guint status = SOUP_STATUS_OK;
    if (const auto* partial = std::get_if<ByteRange>(&range)) {
        span = *partial;
        status = SOUP_STATUS_PARTIAL_CONTENT;
        auto value = "bytes " + std::to_string(span.first) + "-" + std::to_string(span.last) + "/"
            + std::to_string(file->size);
        soup_message_headers_replace(response, "Content-Range", value.c_str());
    }

    auto type = std::string(assets::media_type_for(file->canonical_path));
    soup_message_headers_set_content_type(response, type.c_str(), nullptr);
    soup_server_message_set_status(message, status, nullptr);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    // An empty file has no last byte: the size check below would compare 0 with 1 and turn a valid
    // empty answer into a 500.
    if (file->size == 0) {
        soup_message_body_complete(body);
        return;
    }

    // The file is mapped, not read: the kernel pages in only what is sent, and the mapping lives as long as the body.
    GErrorPtr error;
    GMappedFile* mapped = g_mapped_file_new_from_fd(file->fd.get(), FALSE, error.out());
    if (!mapped)
        return refuse(message, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    GBytesPtr whole(g_mapped_file_get_bytes(mapped));
    // The bytes object holds its own reference to the mapping, so this drops just the local one.
    g_mapped_file_unref(mapped);
    // The file may have shrunk since its size was taken. A span ending at 999 needs 1000 mapped
    // bytes, and the slice below requires its range to lie inside them.
    if (g_bytes_get_size(whole.get()) < span.last + 1)
        return refuse(message, SOUP_STATUS_INTERNAL_SERVER_ERROR);
    GBytesPtr part(g_bytes_new_from_bytes(whole.get(), span.first, span.length()));
    soup_message_body_append_bytes(body, part.get());
    soup_message_body_complete(body);
}

} // namespace kelvo::platform
