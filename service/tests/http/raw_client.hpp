#pragma once

// A client that writes exactly the bytes a test gives it to a loopback port and reads answers as they come, for
// the cases no well-behaved HTTP client can send: idle and trickling connections, oversized or ambiguous heads,
// pipelined requests. Every wait has a bound, so a server that never answers fails the test instead of hanging it.

#include "base/unique_fd.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>

namespace kelvo::service::testing {

using RawClock = std::chrono::steady_clock;

struct RawAnswer {
    int status {};
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string& lower_name) const
    {
        const auto found = headers.find(lower_name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class RawConnection {
public:
    explicit RawConnection(int port)
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (!m_socket)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
        const int on = 1;
        ::setsockopt(m_socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A server that neither reads nor closes must not hang the test in send().
        const timeval send_limit { .tv_sec = 10, .tv_usec = 0 };
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    }

    // Sends all of `bytes`; false when the server closed or reset the connection first.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const auto sent = ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // The next answer, read whole by its Content-Length (HEAD answers carry none: say so with `head`); nothing when
    // the connection closed or `within` passed first.
    std::optional<RawAnswer> answer(std::chrono::milliseconds within = std::chrono::seconds(10), bool head = false)
    {
        const auto deadline = RawClock::now() + within;
        std::size_t head_end = std::string::npos;
        while ((head_end = m_received.find("\r\n\r\n")) == std::string::npos) {
            if (!receive(deadline))
                return std::nullopt;
        }
        RawAnswer answer;
        const auto head_text = m_received.substr(0, head_end);
        if (!head_text.starts_with("HTTP/1.1 ") || head_text.size() < 12)
            throw std::runtime_error("not an HTTP/1.1 answer: " + head_text.substr(0, 80));
        answer.status = std::stoi(head_text.substr(9, 3));
        std::size_t line = head_text.find("\r\n");
        while (line != std::string::npos) {
            const auto next = head_text.find("\r\n", line + 2);
            const auto field = head_text.substr(line + 2, next == std::string::npos ? next : next - line - 2);
            const auto colon = field.find(':');
            if (colon != std::string::npos) {
                std::string name = field.substr(0, colon);
                for (auto& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                answer.headers[name] = field.substr(field.find_first_not_of(' ', colon + 1));
            }
            line = next;
        }
        const auto length_text = answer.header("content-length");
        const std::size_t length = head || length_text.empty() ? 0 : std::stoul(length_text);
        while (m_received.size() < head_end + 4 + length) {
            if (!receive(deadline))
                return std::nullopt;
        }
        answer.body = m_received.substr(head_end + 4, length);
        m_received.erase(0, head_end + 4 + length);
        return answer;
    }

    // Whether the server closes (or resets) the connection within `within`, reading whatever comes before that.
    bool closes_within(std::chrono::milliseconds within)
    {
        const auto deadline = RawClock::now() + within;
        for (;;) {
            const auto got = receive_some(deadline);
            if (got == Received::closed)
                return true;
            if (got == Received::timed_out)
                return false;
        }
    }

    // Bytes received and not yet taken as an answer.
    const std::string& unread() const { return m_received; }

private:
    enum class Received { data, closed, timed_out };

    Received receive_some(RawClock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RawClock::now()).count();
        if (left <= 0)
            return Received::timed_out;
        pollfd wanted { .fd = m_socket.get(), .events = POLLIN, .revents = 0 };
        const int ready = ::poll(&wanted, 1, static_cast<int>(left));
        if (ready == 0)
            return Received::timed_out;
        if (ready < 0)
            return errno == EINTR ? Received::data : Received::closed;
        char piece[16384];
        const auto got = ::recv(m_socket.get(), piece, sizeof piece, 0);
        if (got <= 0)
            return got < 0 && errno == EINTR ? Received::data : Received::closed;
        m_received.append(piece, static_cast<std::size_t>(got));
        return Received::data;
    }

    bool receive(RawClock::time_point deadline) { return receive_some(deadline) == Received::data; }

    UniqueFd m_socket;
    std::string m_received;
};

inline std::string get_request(const std::string& path, const std::string& extra_fields = "")
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_fields + "\r\n";
}

} // namespace kelvo::service::testing
