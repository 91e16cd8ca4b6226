/*
 * Serves the page's requests from a hook of the application. Registration hands WebKit the address
 * of the hook as user data, and WebKit passes it back to the handler with each request. The
 * handler asks the hook for the path and finishes the request once, either with an error or with a
 * response streamed from memory.
 */
#include "platform/linux/page_scheme.hpp"

#include "platform/linux/gobject_ptr.hpp"

namespace kelvo::platform {

namespace {

void answer_request(WebKitURISchemeRequest* request, gpointer data)
{
    const auto& answer = *static_cast<const PageAnswer*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto content = answer(path ? path : "/");
    if (!content) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, content.error().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The stream can be read after this function returns, so the page moves to the heap and the
    // GBytes owns it: its free function deletes the page when the last reference goes, and the
    // body needs no copy.
    auto* page = new PageResponse(std::move(content).value());
    GBytesPtr bytes(g_bytes_new_with_free_func(
        page->body.data(), page->body.size(), [](gpointer owner) { delete static_cast<PageResponse*>(owner); }, page));
    auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page->body.size())));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), page->content_type.c_str());
    // Content-Type among the headers too, or the page's fetch sees none.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page->content_type.c_str());
    for (const auto& [name, value] : page->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes over the header object, so it is not released here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_page_scheme(WebKitWebContext* context, const std::string& scheme, const PageAnswer& answer)
{
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(), answer_request, const_cast<PageAnswer*>(&answer), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace kelvo::platform
