/*
 * Sets up the HTTP service's routes, accepts its connections and runs its I/O threads. The
 * constructor fits the connection cap to the process's descriptor limit, builds the shared core
 * and fills its route table. bind() must succeed before run(), which starts the accept loop and
 * then works the I/O context on the calling thread and any extra ones. Each accepted socket gets
 * its own strand and becomes a Connection that is either listed in the core or told to refuse.
 * stop() sets the flag these steps check, closes the acceptor and passes the stop on to the listed
 * connections.
 */
#include "http/server.hpp"

#include "http/accounts.hpp"
#include "http/audio.hpp"
#include "http/catalogue.hpp"
#include "http/connection.hpp"
#include "http/cors.hpp"
#include "http/json_answers.hpp"
#include "http/library.hpp"
#include "http/orders.hpp"
#include "http/plans.hpp"
#include "http/routes.hpp"
#include "http/uploads.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <utility>

namespace kelvo::service::http {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Descriptors kept for the database, the audio files being sent and the listener, beside one per connection.
constexpr rlim_t reserved_descriptors = 64;
// Connections over the cap being answered 503 at once; past this the rest are closed without a word.
constexpr std::size_t max_refusing = 64;
// After a failed accept (no descriptors or memory left), the next is tried this much later rather than at once.
constexpr auto accept_pause = std::chrono::milliseconds(50);

// The cap that the process's descriptor limit allows, raising the soft limit to fit it when the hard one lets it.
std::size_t connection_cap(std::size_t wanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    // For 1024 wanted connections this is 1088. A soft limit of 256 under a hard one of 4096 is
    // raised to 1088; a hard limit of 512 allows only 512, which leaves a cap of 448.
    const auto needed = static_cast<rlim_t>(wanted) + reserved_descriptors;
    if (limit.rlim_cur < needed) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
        rlimit current {};
        // After a failed raise `limit` still holds the value asked for, so the one in force is
        // read back; the cap would otherwise count descriptors the process does not have.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 && ::getrlimit(RLIMIT_NOFILE, &current) == 0)
            limit = current;
    }
    // The subtraction below is unsigned and would wrap under 64, so a small limit is halved
    // instead: 100 descriptors give at most 50 connections, and the cap is never below 1.
    if (limit.rlim_cur <= 2 * reserved_descriptors)
        return std::max<std::size_t>(1, std::min<std::size_t>(wanted, limit.rlim_cur / 2));
    return std::min<std::size_t>(wanted, limit.rlim_cur - reserved_descriptors);
}

void admit(ServerCore& core, tcp::socket socket, Connection::Strand strand)
{
    if (core.stopping)
        return; // the socket closes as it goes
    auto connection = std::make_shared<Connection>(core, std::move(socket), std::move(strand));
    bool room = false;
    {
        // The size is checked and the place taken under one lock, so two sockets cannot both get
        // the last place. The table holds weak references: it does not keep a connection alive,
        // the posted handler does until it has run.
        std::scoped_lock lock { core.mutex };
        room = core.connections.size() < core.options.max_connections;
        if (room)
            core.connections.emplace(connection.get(), connection);
    }
    if (room) {
        asio::post(connection->strand(), [connection] { connection->start(); });
        return;
    }
    if (core.refusing.load() >= max_refusing)
        return;
    asio::post(connection->strand(), [connection] { connection->refuse(); });
}

void accept(ServerCore& core)
{
    // Accepting with this strand makes it the new socket's executor, so the connection's handlers
    // do not run at the same time on two I/O threads.
    auto strand = asio::make_strand(core.io);
    core.acceptor.async_accept(strand, [&core, strand](boost::system::error_code error, tcp::socket socket) {
        // Closing the acceptor also completes a pending accept; leaving here keeps that from being
        // retried as a failure.
        if (core.stopping || !core.acceptor.is_open())
            return;
        if (error) {
            core.accept_retry.expires_after(accept_pause);
            core.accept_retry.async_wait([&core](boost::system::error_code waited) {
                if (!waited && !core.stopping)
                    accept(core);
            });
            return;
        }
        // The next accept is started first, so an exception out of admit(), which run_io()
        // catches, does not end the loop.
        accept(core);
        admit(core, std::move(socket), strand);
    });
}

void run_io(ServerCore& core)
{
    // An exception from a handler leaves io.run(), which may simply be called again; a normal
    // return means the context has stopped or run out of work, and ends this thread's part.
    for (;;) {
        try {
            core.io.run();
            return;
        } catch (const std::exception& error) {
            std::cerr << "kelvo-service: " << error.what() << std::endl;
        }
    }
}

} // namespace

Server::Server(Store& store, const AudioFiles& audio, ServerOptions options)
    : m_cors(std::make_unique<CorsPolicy>(options.allowed_origins))
    , m_catalogue(std::make_unique<CatalogueCache>(m_writes))
    , m_throttle(std::make_unique<LoginThrottle>(store, options.throttle))
{
    // The cap must be settled before the options move into the core, where admit() reads it.
    options.max_connections = connection_cap(options.max_connections);
    m_core = std::make_unique<ServerCore>(std::move(options), *m_cors);
    set_up(store, audio);
}

// stop() does not wait for run() to return, and run() uses the members to its end, so it must have
// returned before the server is destroyed.
Server::~Server() { stop(); }

void Server::set_up(Store& store, const AudioFiles& audio)
{
    // The Routes object lives only for this call; its callback moves each handler into the core's
    // table, which keeps them.
    Routes routes([&table = m_core->routes](std::string_view method, const std::string& pattern, Handler handler,
                      QuickHandler quick) { table.add(method, pattern, std::move(handler), std::move(quick)); },
        store, m_writes);
    routes.get("/plans", [](const Request&) -> Result<Answer> { return ok_answer(plans_json()); });
    add_catalogue_routes(routes, *m_catalogue);
    add_account_routes(routes, *m_throttle);
    add_library_routes(routes);
    add_orders_routes(routes);
    add_audio_routes(routes, audio, *m_catalogue);
    add_upload_routes(routes, audio, m_core->options.max_upload_file_bytes);
}

Result<int> Server::bind(const std::string& host, int port)
{
    auto& core = *m_core;
    const auto where = host + ":" + std::to_string(port);
    boost::system::error_code error;
    tcp::resolver resolver(core.io);
    const auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, error);
    if (error || found.empty())
        return make_error("cannot listen on " + where + " (not an address here)");
    // Only the first address found is tried. Each later step runs only while `error` is clear, so
    // it keeps the first failure.
    const tcp::endpoint endpoint = *found.begin();
    core.acceptor.open(endpoint.protocol(), error);
    if (!error)
        core.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        core.acceptor.bind(endpoint, error);
    if (!error)
        core.acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        boost::system::error_code ignored;
        // run() tells a bound server by its open acceptor, so a half-prepared one is closed.
        core.acceptor.close(ignored);
        if (port == 0)
            return make_error("cannot listen on " + host + ": " + error.message());
        return make_error("cannot listen on " + where + " (in use, or not an address here)");
    }
    // Read back from the socket, since for port 0 the system has chosen the number.
    return static_cast<int>(core.acceptor.local_endpoint().port());
}

Result<void> Server::run()
{
    auto& core = *m_core;
    if (!core.acceptor.is_open())
        return make_error("the server serves no port: bind() first");
    if (core.stopping)
        return {};
    m_running = true;
    // Posted before any thread runs the context, which would otherwise find no work and return at
    // once.
    asio::post(core.accept_strand, [&core] { accept(core); });
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread is one of them: 2 I/O threads start one more
    // here.
    for (unsigned i = 1; i < core.options.io_threads; ++i)
        threads.emplace_back([&core] { run_io(core); });
    run_io(core);
    for (auto& thread : threads)
        thread.join();
    m_running = false;
    return {};
}

bool Server::running() const { return m_running && !m_core->stopping; }

void Server::stop()
{
    auto& core = *m_core;
    // Only the first call goes on; later ones find the flag set.
    if (core.stopping.exchange(true))
        return;
    asio::post(core.accept_strand, [&core] {
        boost::system::error_code ignored;
        core.acceptor.close(ignored);
        core.accept_retry.cancel();
        // The references are gathered under the lock and the stops posted after its release; a
        // connection already gone fails lock() and is skipped.
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::scoped_lock lock { core.mutex };
            for (const auto& [key, connection] : core.connections) {
                if (auto held = connection.lock())
                    open.push_back(std::move(held));
            }
        }
        for (auto& connection : open)
            asio::post(connection->strand(), [connection] { connection->stop(); });
    });
}

} // namespace kelvo::service::http
