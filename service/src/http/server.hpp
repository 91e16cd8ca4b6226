#pragma once

// The music service's HTTP server: JSON answers on every path, errors included, readable by the allowed
// page origins.

#include "audio/audio_files.hpp"
#include "http/throttle.hpp"
#include "store/store.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
class Server;
}

namespace kelvo::service::http {

class CatalogueCache;
class CorsPolicy;

struct ServerOptions {
    std::vector<std::string> allowed_origins;
    // The most a request body may hold; uploads are the largest bodies.
    std::size_t max_request_bytes { std::size_t { 64 } * 1024 * 1024 };
    ThrottleLimits throttle {};
};

class Server {
public:
    Server(Store& store, const AudioFiles& audio, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Port 0 picks a free port. Answers the port bound.
    Result<int> bind(const std::string& host, int port);
    // Serves on the bound port until stop(); fails if it could not.
    Result<void> run();
    bool running() const;
    // Ends run(); safe from any thread, and a no-op when nothing is served.
    void stop();

private:
    void set_up();

    Store& m_store;
    const AudioFiles& m_audio;
    std::unique_ptr<CorsPolicy> m_cors;
    std::unique_ptr<CatalogueCache> m_catalogue;
    std::unique_ptr<LoginThrottle> m_throttle;
    std::unique_ptr<httplib::Server> m_http;
};

} // namespace kelvo::service::http
