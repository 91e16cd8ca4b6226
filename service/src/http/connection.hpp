#pragma once

// One client connection, and what all connections of a server share. A connection answers its requests one after
// another, in the order they came (pipelined ones included), and does only I/O itself: each request's route runs on a
// worker thread, which hands the answer back to the connection.
//
// A route with a quick handler may answer on the connection's own thread instead (see QuickHandler).
//
// A connection moves through these stages, each with its own limit:
//   waiting       for the first byte of a request: the head's time on a new connection, the idle time after an answer
//   reading_head  the rest of the head: until the head's time is up, within its size and field count
//   reading_body  the body: within the size limit and the minimum rate, never pausing too long
//   answering     a route runs on a worker; no limit here (the route's own work)
//   writing       the answer: each piece within the write stall time
//   closing       after an answer that ends the connection: the rest of what the client sends is read and dropped
//                 for a moment, so the client reads the answer before the connection closes
// Anything that breaks the framing or a limit is answered (400, 413, 414, 431, 503, 505) and the connection closed.

#include "http/beast_adapter.hpp"
#include "http/request_head.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/serializer.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace kelvo::service::http {

class Connection;

// The routes by method, in the order they were added: the first whose pattern matches the whole path answers.
class RouteTable {
public:
    void add(std::string_view method, const std::string& pattern, Handler handler, QuickHandler quick = {});

    struct Match {
        const Handler* handler {};
        const QuickHandler* quick {}; // refers to an empty function when the route has none
        std::vector<std::string_view> captures; // views into the path searched
    };
    // The route of `method` whose pattern matches `path` (HEAD finds the GET routes); none when no route does.
    std::optional<Match> find(std::string_view method, const std::string& path) const;

private:
    struct Route {
        std::string method;
        std::regex pattern;
        std::string prefix; // what every path the pattern matches starts with
        bool literal {}; // the pattern is that one path
        Handler handler;
        QuickHandler quick;
    };
    std::vector<Route> m_routes;
};

// Bytes of request bodies held at once by all connections together.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t total);
    // Takes `bytes` from the budget; false, taking nothing, when that would pass it.
    bool take(std::size_t bytes);
    void give_back(std::size_t bytes);

private:
    std::mutex m_mutex;
    std::size_t m_left;
};

// What every connection of a server shares. Declared so that the connections, which the I/O context owns, go before
// the registry they leave when they end.
struct ServerCore {
    ServerCore(ServerOptions server_options, const CorsPolicy& cors_policy);

    const ServerOptions options;
    const CorsPolicy& cors;
    RouteTable routes;
    BodyBudget bodies;
    std::atomic<bool> stopping { false };

    // The connections being served, for the connection cap and for stopping; each removes itself as it ends.
    std::mutex mutex;
    std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections;
    // Connections being answered 503 because of the cap: few at a time, the rest are closed at once.
    std::atomic<std::size_t> refusing { 0 };

    boost::asio::io_context io;
    // The listener and its retry timer keep to one strand: stop() closes the listener from whatever thread calls it.
    boost::asio::strand<boost::asio::io_context::executor_type> accept_strand { boost::asio::make_strand(io) };
    boost::asio::ip::tcp::acceptor acceptor { accept_strand };
    boost::asio::steady_timer accept_retry { accept_strand };
    // Routes run here, never on the I/O threads (only quick handlers do): reads (GET, HEAD, DELETE) and posts in pools
    // of their own.
    boost::asio::thread_pool read_routes;
    boost::asio::thread_pool post_routes;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Clock = std::chrono::steady_clock;

    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    // `strand` is the socket's executor: everything the connection does runs there.
    Connection(ServerCore& core, boost::asio::ip::tcp::socket socket, Strand strand);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Serves requests until the client leaves, a limit is passed or the server stops. The server has registered the
    // connection in its core first.
    void start();
    // Answers 503 without reading a request, and closes: the server has as many connections as it takes.
    void refuse();
    // The server stops: a connection waiting for or reading a request closes at once; one with a request in flight
    // answers it first. Call on the connection's executor.
    void stop();

    const Strand& strand() const { return m_strand; }

private:
    enum class Stage { waiting, reading_head, reading_body, answering, writing, closing, closed };
    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

    void next_request();
    void read_head();
    void on_head_bytes(boost::beast::error_code error, std::size_t bytes);
    void scan_head();
    void parse_head();
    void begin_body();
    void read_body();
    void on_body_bytes(boost::beast::error_code error, std::size_t bytes);
    void dispatch();
    Answer run_route(const Handler& handler, std::vector<std::string_view> captures);
    std::optional<Answer> run_quick(const QuickHandler& quick, std::vector<std::string_view> captures);
    // The service's view of the request being answered, for a route; `client` holds what it names as the client.
    Request route_request(
        std::vector<std::string_view> captures, std::optional<std::vector<FormPart>> form, std::string& client) const;
    void send(Answer answer, bool close_after = false);
    Clock::time_point write_deadline() const;
    void write_piece();
    void on_written(boost::beast::error_code error);
    void send_file();
    void wait_until_writable();
    // Sends the head of a file answer without waiting, marked to leave with the file's first bytes; false when not
    // all of it went (the asynchronous write sends the rest).
    bool send_head_at_once();
    void answer_sent();
    void refuse_request(int status);
    void linger_close();
    void drain();
    void close();
    void release_body();

    ServerCore& m_core;
    Strand m_strand;
    boost::beast::tcp_stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::string m_remote_address;
    Stage m_stage { Stage::waiting };
    Clock::time_point m_head_deadline;
    bool m_first_request { true };
    bool m_refused {};

    // The request being read or answered.
    std::optional<HeadScanner> m_scanner;
    std::optional<Parser> m_parser;
    std::string m_path;
    std::size_t m_body_lease {};
    std::size_t m_body_received {};
    Clock::time_point m_body_start;
    Clock::time_point m_body_progress;

    // The answer being written.
    std::optional<BeastResponse> m_response;
    std::optional<boost::beast::http::serializer<false, AnswerBody>> m_serializer;
    bool m_keep_alive {};
    std::chrono::milliseconds m_write_stall {};
    std::optional<Clock::time_point> m_stop_deadline;
    boost::asio::steady_timer m_stop_timer; // ends the connection at the stop deadline
    // The part of a file answer still to send after the head, and where it goes on from.
    std::int64_t m_file_left {};
    off_t m_file_offset {};
    boost::asio::steady_timer m_stall_timer;
    bool m_waiting_to_write {};
    std::size_t m_drained {};
};

} // namespace kelvo::service::http
