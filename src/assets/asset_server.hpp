#pragma once

// The asset server: local audio inside the asset scope, streamed to the page over loopback HTTP with byte ranges.
// Every URL carries a random secret of this run, the Host header must name the server itself, and only the page's
// origin may read the answers.

#include "base/result.hpp"
#include "platform/loopback_server.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelvo::assets {

class AssetServer {
public:
    // Listens on 127.0.0.1 at a port the system picks. `scope_roots` are the folders whose files may be served;
    // `allowed_origin` is the page's origin.
    static Result<std::unique_ptr<AssetServer>> start(std::vector<std::string> scope_roots, std::string allowed_origin);

    // "http://127.0.0.1:<port>", as the page's policy names it.
    const std::string& origin() const { return m_origin; }
    // Origin, secret and a slash: an asset URL is this followed by the encoded path.
    std::string base_url() const { return m_origin + "/" + m_secret + "/"; }

    // What a request is answered with.
    platform::FileResponse answer(const platform::FileRequest& request) const;

private:
    AssetServer() = default;

    std::vector<std::string> m_scope_roots;
    std::string m_allowed_origin;
    std::string m_secret;
    std::string m_host;
    std::string m_origin;
    std::unique_ptr<platform::LoopbackServer> m_server;
};

} // namespace kelvo::assets
