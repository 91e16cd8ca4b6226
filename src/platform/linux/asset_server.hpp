#pragma once

// The loopback HTTP server that streams local audio inside the asset scope to the page, with byte ranges.
// Every URL carries a random secret of this run; the Host header must name the server itself.

#include "base/result.hpp"
#include "platform/linux/gobject_ptr.hpp"

#include <libsoup/soup.h>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::platform {

class AssetServer {
public:
    // Listens on 127.0.0.1 at a port the system picks.
    static Result<std::unique_ptr<AssetServer>> create(
        std::vector<std::string> scope_roots, std::string allowed_origin);

    // "http://127.0.0.1:<port>", as the page's policy names it.
    const std::string& origin() const { return m_origin; }
    // Origin, secret and a slash: an asset URL is this followed by the encoded path.
    std::string base_url() const { return m_origin + "/" + m_secret + "/"; }

private:
    AssetServer() = default;
    static void handle_request(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self);
    void answer(SoupServerMessage* message) const;

    GObjectPtr<SoupServer> m_server;
    std::vector<std::string> m_scope_roots;
    std::string m_allowed_origin;
    std::string m_secret;
    std::string m_origin;
    std::string m_host;
};

} // namespace kelvo::platform
