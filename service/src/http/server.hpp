#pragma once

// The music service's HTTP server: JSON answers on every path, errors included, readable by the allowed
// page origins.
//
// Event-driven: a few threads wait on every connection at once, so a slow or idle client holds a little memory and
// nothing else; routes run on worker threads, off those. Every stage of a request has its limit: the head's time,
// size and field count, the body's size and minimum rate, the idle time between requests, the time a client may
// take to read an answer, and the number of connections.

#include "audio/audio_files.hpp"
#include "http/client_address.hpp"
#include "http/routes.hpp"
#include "http/throttle.hpp"
#include "store/store.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::service::http {

class CatalogueCache;
class CorsPolicy;
struct ServerCore;

// Room in an upload's request beyond its file: the other fields of the form and each part's head.
inline constexpr std::size_t multipart_form_margin = std::size_t { 1 } * 1024 * 1024;

struct ServerOptions {
    std::vector<std::string> allowed_origins;
    // The largest MP3 an upload may publish.
    std::size_t max_upload_file_bytes { std::size_t { 64 } * 1024 * 1024 };
    // The most a request body may hold; uploads are the largest bodies.
    std::size_t max_request_bytes { max_upload_file_bytes + multipart_form_margin };
    ThrottleLimits throttle {};
    // Peers whose X-Forwarded-For names the client (see client_address.hpp); none by default.
    TrustedProxies trusted_proxies {};

    // Beyond this many open connections a new one is answered 503 and closed.
    std::size_t max_connections { 1024 };
    // Request bodies held at once, all connections together; a body that would pass this is answered 503.
    std::size_t max_body_bytes_in_flight { 4 * max_request_bytes };
    // A request's head: its request line and header fields.
    std::size_t max_header_bytes { std::size_t { 16 } * 1024 };
    std::size_t max_header_fields { 64 };
    // From a request's first byte (or from the connection's start) to the end of its head.
    std::chrono::milliseconds header_timeout { std::chrono::seconds(10) };
    // A kept-alive connection may wait this long for its next request.
    std::chrono::milliseconds idle_timeout { std::chrono::seconds(30) };
    // A body must keep coming: on average at least this fast after a grace of header_timeout, and never pausing
    // longer than body_stall_timeout.
    std::size_t min_body_bytes_per_second { std::size_t { 8 } * 1024 };
    std::chrono::milliseconds body_stall_timeout { std::chrono::seconds(30) };
    // A client must take each piece of an answer within this time.
    std::chrono::milliseconds write_stall_timeout { std::chrono::seconds(60) };
    // On stop, answers still being sent get this long to finish.
    std::chrono::milliseconds stop_grace { std::chrono::seconds(5) };

    // Threads that wait on the connections; threads that run the routes: one pool for the GET, HEAD and DELETE
    // routes and another for the POST routes (password hashing, uploads), so reads never queue behind them.
    unsigned io_threads { 2 };
    unsigned read_route_threads { 4 };
    unsigned post_route_threads { 2 };
};

class Server {
public:
    Server(Store& store, const AudioFiles& audio, ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Port 0 picks a free port. Answers the port bound; connections wait until run().
    Result<int> bind(const std::string& host, int port);
    // Serves on the bound port until stop(), then lets the requests in flight finish; fails if it could not serve.
    Result<void> run();
    bool running() const;
    // Ends run(); safe from any thread, and a no-op when nothing is served.
    void stop();

private:
    void set_up(Store& store, const AudioFiles& audio);

    std::unique_ptr<CorsPolicy> m_cors;
    WriteCount m_writes;
    std::unique_ptr<CatalogueCache> m_catalogue;
    std::unique_ptr<LoginThrottle> m_throttle;
    std::unique_ptr<ServerCore> m_core;
    std::atomic<bool> m_running { false };
};

} // namespace kelvo::service::http
