#include "http/connection.hpp"

#include "http/cors.hpp"
#include "http/json_answers.hpp"
#include "http/multipart.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <utility>

namespace kelvo::service::http {

namespace {

namespace beast = boost::beast;
namespace asio = boost::asio;

// Bytes read at a time while a head comes in; the buffer holds at most a head and this much more.
constexpr std::size_t head_read_bytes = 4096;
// After an answer that closes the connection, what the client still sends is read and dropped for this long and up
// to this much, so its unread bytes do not reset the connection before it has read the answer.
constexpr auto linger_time = std::chrono::seconds(2);
constexpr std::size_t linger_bytes = std::size_t { 1 } * 1024 * 1024;
// A refused connection gets this long to take its 503.
constexpr auto refusal_write_time = std::chrono::seconds(2);
constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
// A file goes out by this much at a time at most before the other connections of the thread get their turn.
constexpr std::int64_t file_turn_bytes = std::int64_t { 1 } * 1024 * 1024;

std::string_view view(beast::string_view text) { return { text.data(), text.size() }; }

std::string_view view_of(const beast::flat_buffer& buffer)
{
    const auto data = buffer.data();
    return { static_cast<const char*>(data.data()), data.size() };
}

// A body that breaks HTTP's syntax (a bad chunk), as against one that ends early because the client left.
bool is_malformed_body(const beast::error_code& error)
{
    return error.category() == beast::http::make_error_code(beast::http::error::bad_chunk).category()
        && error != beast::http::error::end_of_stream && error != beast::http::error::partial_message;
}

// What every path a pattern matches starts with: the pattern up to its first special character, less the character
// before a quantifier (which may be absent). Nothing is certain of a pattern with alternatives.
std::string literal_prefix(std::string_view pattern)
{
    if (pattern.find('|') != std::string_view::npos)
        return {};
    const auto special = pattern.find_first_of("\\^$.?*+()[]{}");
    if (special == std::string_view::npos)
        return std::string(pattern);
    auto prefix = pattern.substr(0, special);
    if (!prefix.empty() && (pattern[special] == '?' || pattern[special] == '*' || pattern[special] == '{'))
        prefix.remove_suffix(1);
    return std::string(prefix);
}

} // namespace

void RouteTable::add(std::string_view method, const std::string& pattern, Handler handler, QuickHandler quick)
{
    if (method != "GET" && method != "POST" && method != "DELETE")
        throw std::invalid_argument("no route can answer the method " + std::string(method));
    if (quick && method != "GET")
        throw std::invalid_argument("only a GET route answers quickly");
    auto prefix = literal_prefix(pattern);
    const bool literal = prefix == pattern;
    m_routes.push_back(Route { .method = std::string(method),
        .pattern = std::regex(pattern),
        .prefix = std::move(prefix),
        .literal = literal,
        .handler = std::move(handler),
        .quick = std::move(quick) });
}

std::optional<RouteTable::Match> RouteTable::find(std::string_view method, const std::string& path) const
{
    if (method == "HEAD")
        method = "GET";
    for (const auto& route : m_routes) {
        // Most routes are told apart by their fixed start, or are a fixed path: no regular expression runs for them.
        if (route.method != method || !path.starts_with(route.prefix) || (route.literal && path != route.prefix))
            continue;
        std::smatch match;
        if (!route.literal && !std::regex_match(path, match, route.pattern))
            continue;
        Match found { .handler = &route.handler, .quick = &route.quick, .captures = {} };
        for (std::size_t group = 1; group < match.size(); ++group) {
            const auto& part = match[group];
            found.captures.push_back(part.matched
                    ? std::string_view(path).substr(
                        static_cast<std::size_t>(part.first - path.begin()), static_cast<std::size_t>(part.length()))
                    : std::string_view());
        }
        return found;
    }
    return std::nullopt;
}

BodyBudget::BodyBudget(std::size_t total)
    : m_left(total)
{
}

bool BodyBudget::take(std::size_t bytes)
{
    std::scoped_lock lock { m_mutex };
    if (bytes > m_left)
        return false;
    m_left -= bytes;
    return true;
}

void BodyBudget::give_back(std::size_t bytes)
{
    std::scoped_lock lock { m_mutex };
    m_left += bytes;
}

ServerCore::ServerCore(ServerOptions server_options, const CorsPolicy& cors_policy)
    : options(std::move(server_options))
    , cors(cors_policy)
    , bodies(options.max_body_bytes_in_flight)
    , io(static_cast<int>(std::max(1U, options.io_threads)))
    , read_routes(std::max(1U, options.read_route_threads))
    , post_routes(std::max(1U, options.post_route_threads))
{
}

Connection::Connection(ServerCore& core, asio::ip::tcp::socket socket, Strand strand)
    : m_core(core)
    , m_strand(std::move(strand))
    , m_stream(std::move(socket))
    , m_buffer(core.options.max_header_bytes + std::size_t { 64 } * 1024)
    , m_head_deadline(Clock::now() + core.options.header_timeout)
    , m_write_stall(core.options.write_stall_timeout)
    , m_stop_timer(m_strand)
    , m_stall_timer(m_strand)
{
    beast::error_code ignored;
    const auto peer = m_stream.socket().remote_endpoint(ignored);
    if (!ignored)
        m_remote_address = peer.address().to_string();
    m_stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
}

Connection::~Connection()
{
    release_body();
    if (m_refused)
        m_core.refusing.fetch_sub(1);
    std::scoped_lock lock { m_core.mutex };
    m_core.connections.erase(this);
}

void Connection::start() { next_request(); }

void Connection::refuse()
{
    m_refused = true;
    m_core.refusing.fetch_add(1);
    m_write_stall = std::chrono::duration_cast<std::chrono::milliseconds>(refusal_write_time);
    auto answer = error_answer(503, status_text(503));
    answer.headers.emplace_back("Retry-After", "1");
    send(std::move(answer), true);
}

void Connection::stop()
{
    m_stop_deadline = Clock::now() + m_core.options.stop_grace;
    switch (m_stage) {
    case Stage::waiting:
    case Stage::reading_head:
    case Stage::reading_body:
        close();
        break;
    case Stage::answering:
    case Stage::writing:
    case Stage::closing:
        // The answer goes out first, and says the connection closes; whatever it still waits for (its route, a client
        // that takes nothing) ends when the grace does.
        m_stop_timer.expires_at(*m_stop_deadline);
        m_stop_timer.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error)
                self->close();
        });
        break;
    case Stage::closed:
        break;
    }
}

void Connection::next_request()
{
    if (m_core.stopping) {
        close();
        return;
    }
    release_body();
    m_stage = Stage::waiting;
    m_scanner.emplace(
        HeadLimits { .max_bytes = m_core.options.max_header_bytes, .max_fields = m_core.options.max_header_fields });
    m_parser.emplace();
    // The scanner has checked the head's size already; the parser's own limit only backs it up.
    m_parser->header_limit(static_cast<std::uint32_t>(m_core.options.max_header_bytes + 1024));
    // The body's limit is set once the head is read: refused inside the head, the request would lose the fields after
    // its length, Origin among them, which the refusal's CORS headers need.
    m_parser->body_limit(boost::none);
    m_path.clear();
    if (m_buffer.size() > 0) {
        // The next request came with the last one (pipelined): its head's time starts now. It is taken up as a handler
        // of its own: answered at once, each such request would otherwise nest the next one's calls in its own.
        m_stage = Stage::reading_head;
        m_head_deadline = Clock::now() + m_core.options.header_timeout;
        asio::post(m_strand, [self = shared_from_this()] {
            if (self->m_stage != Stage::closed)
                self->scan_head();
        });
        return;
    }
    m_stream.expires_at(m_first_request ? m_head_deadline : Clock::now() + m_core.options.idle_timeout);
    read_head();
}

void Connection::read_head()
{
    m_stream.async_read_some(m_buffer.prepare(head_read_bytes),
        [self = shared_from_this()](beast::error_code error, std::size_t bytes) { self->on_head_bytes(error, bytes); });
}

void Connection::on_head_bytes(beast::error_code error, std::size_t bytes)
{
    if (error) {
        close(); // the client left, or was too slow: nothing to answer
        return;
    }
    m_buffer.commit(bytes);
    if (m_stage == Stage::waiting) {
        m_stage = Stage::reading_head;
        if (!m_first_request)
            m_head_deadline = Clock::now() + m_core.options.header_timeout;
    }
    scan_head();
}

void Connection::scan_head()
{
    switch (m_scanner->scan(view_of(m_buffer))) {
    case HeadState::incomplete:
        m_stream.expires_at(m_head_deadline);
        read_head();
        return;
    case HeadState::complete:
        parse_head();
        return;
    case HeadState::target_too_long:
        refuse_request(414);
        return;
    case HeadState::too_large:
        refuse_request(431);
        return;
    case HeadState::malformed:
        refuse_request(400);
        return;
    }
}

void Connection::parse_head()
{
    m_first_request = false;
    const auto head = view_of(m_buffer).substr(m_scanner->head_start(), m_scanner->head_length());
    beast::error_code error;
    m_parser->put(asio::buffer(head.data(), head.size()), error);
    m_buffer.consume(m_scanner->consumed());
    if (error || !m_parser->is_header_done()) {
        refuse_request(400);
        return;
    }
    const auto& request = m_parser->get();
    if (request.version() != 10 && request.version() != 11) {
        refuse_request(505);
        return;
    }
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    for (const auto& field : request)
        fields.emplace_back(view(field.name_string()), view(field.value()));
    auto path = request_path(view(request.target()));
    if (!has_unambiguous_framing(fields, request.version()) || !path) {
        refuse_request(400);
        return;
    }
    m_path = std::move(*path);
    if (m_parser->is_done()) {
        dispatch();
        return;
    }
    begin_body();
}

void Connection::begin_body()
{
    const auto length = m_parser->content_length();
    if (length && *length > m_core.options.max_request_bytes) {
        refuse_request(413);
        return;
    }
    // A chunked body may grow to the limit, so it takes that much.
    const auto lease = static_cast<std::size_t>(length.value_or(m_core.options.max_request_bytes));
    if (!m_core.bodies.take(lease)) {
        refuse_request(503);
        return;
    }
    m_body_lease = lease;
    m_parser->body_limit(m_core.options.max_request_bytes);
    m_stage = Stage::reading_body;
    m_parser->eager(true);
    m_body_received = 0;
    m_body_start = m_body_progress = Clock::now();
    const auto& request = m_parser->get();
    const auto expect = request[beast::http::field::expect];
    if (request.version() == 11 && beast::iequals(expect, "100-continue")) {
        // The client waits for a word before it sends the body.
        m_stream.expires_after(m_core.options.write_stall_timeout);
        asio::async_write(m_stream, asio::buffer(continue_line.data(), continue_line.size()),
            [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error)
                    self->close();
                else
                    self->read_body();
            });
        return;
    }
    read_body();
}

void Connection::read_body()
{
    // On average at least the minimum rate after a grace of the head's time, and no pause longer than the stall time.
    const auto rate = std::max<std::size_t>(1, m_core.options.min_body_bytes_per_second);
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(m_body_received) / static_cast<double>(rate)));
    m_stream.expires_at(std::min(
        m_body_start + m_core.options.header_timeout + earned, m_body_progress + m_core.options.body_stall_timeout));
    beast::http::async_read_some(m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code error, std::size_t bytes) { self->on_body_bytes(error, bytes); });
}

void Connection::on_body_bytes(beast::error_code error, std::size_t bytes)
{
    if (error == beast::http::error::body_limit) {
        refuse_request(413);
        return;
    }
    if (is_malformed_body(error)) {
        refuse_request(400);
        return;
    }
    if (error) {
        close();
        return;
    }
    m_body_received += bytes;
    if (bytes > 0)
        m_body_progress = Clock::now();
    if (m_parser->is_done())
        dispatch();
    else
        read_body();
}

void Connection::dispatch()
{
    m_stage = Stage::answering;
    m_stream.expires_never();
    const auto method = view(m_parser->get().method_string());
    if (method == "OPTIONS") {
        send(Answer { .status = 204,
            .body = BytesBody {},
            .headers = m_core.cors.preflight_headers(view(m_parser->get()[beast::http::field::origin])) });
        return;
    }
    auto route = m_core.routes.find(method, m_path);
    if (!route) {
        send(error_answer(404, status_text(404)));
        return;
    }
    if (*route->quick) {
        if (auto answer = run_quick(*route->quick, route->captures)) {
            send(std::move(*answer));
            return;
        }
    }
    // The connection waits for its answer; the work guard keeps the server running until it comes.
    auto& pool = method == "POST" ? m_core.post_routes : m_core.read_routes;
    asio::post(pool,
        [self = shared_from_this(), route = std::move(*route), work = asio::make_work_guard(m_core.io)]() mutable {
            auto answer = self->run_route(*route.handler, std::move(route.captures));
            const auto strand = self->m_strand;
            asio::post(strand,
                [self = std::move(self), answer = std::move(answer)]() mutable { self->send(std::move(answer)); });
        });
}

Answer Connection::run_route(const Handler& handler, std::vector<std::string_view> captures)
{
    const auto& request = m_parser->get();
    std::optional<std::vector<FormPart>> form;
    const auto content_type = view(request[beast::http::field::content_type]);
    if (is_multipart_form(content_type)) {
        auto parsed = parse_multipart_form(content_type, request.body());
        if (!parsed.ok())
            return error_answer(400, "Форма запроса повреждена");
        form = std::move(parsed).value();
    }
    std::string client;
    const auto view = route_request(std::move(captures), std::move(form), client);
    try {
        return handler(view);
    } catch (const std::exception& error) {
        return fault_answer(view, error.what());
    } catch (...) {
        return fault_answer(view, "an unknown exception");
    }
}

std::optional<Answer> Connection::run_quick(const QuickHandler& quick, std::vector<std::string_view> captures)
{
    std::string client;
    const auto view = route_request(std::move(captures), std::nullopt, client);
    try {
        return quick(view);
    } catch (...) {
        return std::nullopt; // the route's own handler answers, and says what went wrong
    }
}

Request Connection::route_request(
    std::vector<std::string_view> captures, std::optional<std::vector<FormPart>> form, std::string& client) const
{
    auto request = request_view(m_parser->get(),
        RequestFacts {
            .path = m_path,
            .captures = std::move(captures),
            .remote_address = m_remote_address,
            .form = std::move(form),
        });
    // Behind a named proxy, the client is who the proxy says it is.
    if (!m_core.options.trusted_proxies.empty()) {
        client = m_core.options.trusted_proxies.client_address(request.remote_address, request.headers);
        request.remote_address = client;
    }
    return request;
}

void Connection::send(Answer answer, bool close_after)
{
    if (m_stage == Stage::closed)
        return;
    bool head_only = false;
    bool keep_alive = false;
    std::string origin;
    if (m_parser && m_parser->is_header_done()) {
        const auto& request = m_parser->get();
        head_only = request.method() == beast::http::verb::head;
        keep_alive = request.keep_alive();
        origin = std::string(view(request[beast::http::field::origin]));
    }
    m_keep_alive = keep_alive && !close_after && !m_core.stopping;
    // The request is answered: its body goes now, not when the answer has been sent.
    m_parser.reset();
    release_body();

    m_response.emplace();
    m_response->version(11);
    write_answer(*m_response, std::move(answer), head_only);
    add_missing_headers(*m_response, m_core.cors.answer_headers(origin));
    m_response->keep_alive(m_keep_alive);
    if (m_keep_alive) {
        const auto idle = std::chrono::duration_cast<std::chrono::seconds>(m_core.options.idle_timeout).count();
        m_response->set(beast::http::field::keep_alive, "timeout=" + std::to_string(idle));
    }
    m_serializer.emplace(*m_response);
    m_stage = Stage::writing;
    // A file goes from the page cache to the socket by sendfile once the head is out, never through a buffer here.
    const auto& body = m_response->body();
    m_file_left = body.omitted || !body.file.file ? 0 : body.file.length;
    if (m_file_left > 0) {
        m_file_offset = static_cast<off_t>(body.file.first);
        m_serializer->split(true);
        if (send_head_at_once()) {
            send_file();
            return;
        }
    }
    write_piece();
}

Connection::Clock::time_point Connection::write_deadline() const
{
    auto deadline = Clock::now() + m_write_stall;
    if (m_stop_deadline)
        deadline = std::min(deadline, *m_stop_deadline);
    return deadline;
}

void Connection::write_piece()
{
    m_stream.expires_at(write_deadline());
    auto on_written = [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_written(error); };
    if (m_file_left > 0)
        beast::http::async_write_header(m_stream, *m_serializer, std::move(on_written));
    else
        beast::http::async_write_some(m_stream, *m_serializer, std::move(on_written));
}

void Connection::on_written(beast::error_code error)
{
    if (error) {
        close();
        return;
    }
    if (m_file_left > 0) {
        send_file();
        return;
    }
    if (!m_serializer->is_done()) {
        write_piece();
        return;
    }
    answer_sent();
}

void Connection::send_file()
{
    if (m_stage == Stage::closed)
        return;
    const int socket = m_stream.socket().native_handle();
    const int file = m_response->body().file.file->get();
    std::int64_t this_turn = 0;
    while (m_file_left > 0) {
        if (this_turn >= file_turn_bytes) {
            asio::post(m_strand, [self = shared_from_this()] { self->send_file(); });
            return;
        }
        const auto sent = ::sendfile(
            socket, file, &m_file_offset, static_cast<std::size_t>(std::min(m_file_left, file_turn_bytes)));
        if (sent > 0) {
            m_file_left -= sent;
            this_turn += sent;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_until_writable();
            return;
        } else {
            // The file failed or shrank, or the client left: the answer ends short, a broken transfer to the client.
            close();
            return;
        }
    }
    answer_sent();
}

void Connection::wait_until_writable()
{
    // The socket's wait has no deadline of its own: a timer closes the connection when the client takes nothing for
    // the stall time. A timer that had already fired when its wait was cancelled finds a later expiry and does nothing.
    m_waiting_to_write = true;
    m_stall_timer.expires_at(write_deadline());
    m_stall_timer.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error && self->m_waiting_to_write && self->m_stall_timer.expiry() <= Clock::now())
            self->close();
    });
    m_stream.socket().async_wait(
        asio::ip::tcp::socket::wait_write, [self = shared_from_this()](beast::error_code error) {
            self->m_waiting_to_write = false;
            self->m_stall_timer.cancel();
            if (error)
                self->close();
            else
                self->send_file();
        });
}

bool Connection::send_head_at_once()
{
    std::array<iovec, 16> pieces {};
    std::size_t count = 0;
    bool fits = true;
    beast::error_code error;
    m_serializer->next(error, [&](beast::error_code&, const auto& buffers) {
        for (const auto buffer : beast::buffers_range_ref(buffers)) {
            if (count == pieces.size()) {
                fits = false;
                return;
            }
            pieces.at(count++) = iovec { .iov_base = const_cast<void*>(buffer.data()), .iov_len = buffer.size() };
        }
    });
    if (error || !fits)
        return false;
    msghdr message {};
    message.msg_iov = pieces.data();
    message.msg_iovlen = count;
    ssize_t sent = 0;
    do
        sent = ::sendmsg(m_stream.socket().native_handle(), &message, MSG_MORE | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent <= 0)
        return false; // the socket is full or broken: the asynchronous write takes it from here
    m_serializer->consume(static_cast<std::size_t>(sent));
    return m_serializer->is_header_done();
}

void Connection::answer_sent()
{
    m_serializer.reset();
    m_response.reset();
    if (m_keep_alive)
        next_request();
    else
        linger_close();
}

void Connection::refuse_request(int status) { send(error_answer(status, status_text(status)), true); }

void Connection::linger_close()
{
    m_stage = Stage::closing;
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    m_stream.expires_after(linger_time);
    m_buffer.clear();
    drain();
}

void Connection::drain()
{
    m_stream.async_read_some(
        m_buffer.prepare(head_read_bytes), [self = shared_from_this()](beast::error_code error, std::size_t bytes) {
            self->m_drained += bytes;
            if (error || self->m_drained > linger_bytes) {
                self->close();
                return;
            }
            self->m_buffer.clear();
            self->drain();
        });
}

void Connection::close()
{
    if (m_stage == Stage::closed)
        return;
    m_stage = Stage::closed;
    beast::error_code ignored;
    m_stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_stream.close();
    m_stop_timer.cancel();
}

void Connection::release_body()
{
    if (m_body_lease > 0)
        m_core.bodies.give_back(m_body_lease);
    m_body_lease = 0;
}

} // namespace kelvo::service::http
