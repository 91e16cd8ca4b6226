/*
 * Answers HTTP requests on a loopback port through libsoup, leaving the choice of answer to a
 * handler supplied by the caller. start() builds the server, listen() binds it and records the
 * resulting address for host(). Each request goes from handle_request() to answer(), which turns
 * it into a FileRequest, calls the handler, and copies the returned status, headers and file range
 * into the libsoup message. File contents are passed on as slices of a memory mapping.
 */
#include "platform/loopback_server.hpp"

#include "platform/linux/gobject_ptr.hpp"

#include <libsoup/soup.h>

namespace kelvo::platform {

namespace {

class SoupLoopbackServer final : public LoopbackServer {
public:
    explicit SoupLoopbackServer(Handler handler)
        : m_handler(std::move(handler))
    {
    }

    Result<void> listen()
    {
        m_server = adopt(soup_server_new("server-header", "", nullptr));
        // The null path registers the handler for all paths. libsoup keeps the raw pointer to this
        // object, which therefore must not move while the server runs.
        soup_server_add_handler(m_server.get(), nullptr, handle_request, this, nullptr);
        GErrorPtr error;
        // Port 0 lets the system pick a free port, so the real number is known only after
        // listening and is read back from the server's URI below.
        auto address = adopt(g_inet_socket_address_new_from_string("127.0.0.1", 0));
        if (!soup_server_listen(
                m_server.get(), G_SOCKET_ADDRESS(address.get()), SoupServerListenOptions {}, error.out()))
            return make_error(std::string("the asset server cannot listen: ") + error.get()->message);
        GSList* uris = soup_server_get_uris(m_server.get());
        if (!uris)
            return make_error("the asset server has no address");
        int port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        m_host = "127.0.0.1:" + std::to_string(port);
        return {};
    }

    const std::string& host() const override { return m_host; }

private:
    static void handle_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self)
    {
        static_cast<const SoupLoopbackServer*>(self)->answer(message);
    }

    static std::string header(SoupMessageHeaders* headers, const char* name)
    {
        // A missing header becomes an empty string, so the handler cannot tell it from a header
        // sent empty.
        const char* value = soup_message_headers_get_one(headers, name);
        return value ? value : "";
    }

    void answer(SoupServerMessage* message) const
    {
        SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(message);
        // libsoup has decoded the path once and refused escaped NUL bytes and escaped dot segments.
        const char* path = g_uri_get_path(soup_server_message_get_uri(message));
        FileResponse response = m_handler(FileRequest {
            .method = soup_server_message_get_method(message),
            .host = header(request_headers, "Host"),
            .path = path ? path : "",
            .range = header(request_headers, "Range"),
        });
        // The handler alone decides about ranges: libsoup would otherwise cut a whole answer up by itself.
        soup_message_headers_remove(request_headers, "Range");

        SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
        // Replacing rather than appending means that a name listed twice keeps its last value.
        for (const auto& [name, value] : response.headers)
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
        SoupMessageBody* body = soup_server_message_get_response_body(message);
        if (!response.file || response.length == 0) {
            soup_server_message_set_status(message, response.status, nullptr);
            soup_message_body_complete(body);
            return;
        }
        // The file is mapped, not read: the kernel pages in only what is sent, and the mapping lives as long as
        // the body.
        GErrorPtr error;
        GMappedFile* mapped = g_mapped_file_new_from_fd(response.file.get(), FALSE, error.out());
        if (!mapped)
            return fail(message);
        GBytesPtr whole(g_mapped_file_get_bytes(mapped));
        // The bytes hold their own reference to the mapping, so this one can go at once.
        g_mapped_file_unref(mapped);
        // The slice below must lie inside the mapping. With offset 1000 and length 500 the file
        // needs at least 1500 bytes; a shorter one is answered with a 500 status.
        if (g_bytes_get_size(whole.get()) < response.offset + response.length)
            return fail(message);
        // The slice shares the mapping's memory and keeps it referenced, so nothing is copied.
        GBytesPtr part(g_bytes_new_from_bytes(whole.get(), response.offset, response.length));
        soup_server_message_set_status(message, response.status, nullptr);
        soup_message_body_append_bytes(body, part.get());
        soup_message_body_complete(body);
    }

    static void fail(SoupServerMessage* message)
    {
        soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "", 0);
    }

    Handler m_handler;
    // Declared after m_handler and so destroyed before it: the handler outlives this reference to
    // the server.
    GObjectPtr<SoupServer> m_server;
    std::string m_host;
};

} // namespace

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(Handler handler)
{
    // Allocated before listen() because that call registers the object's address; moving the
    // unique_ptr on return leaves the address unchanged.
    auto server = std::make_unique<SoupLoopbackServer>(std::move(handler));
    KELVO_TRY(server->listen());
    return std::unique_ptr<LoopbackServer>(std::move(server));
}

} // namespace kelvo::platform
