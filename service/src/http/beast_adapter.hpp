#pragma once

// The seam between Boost.Beast and the service's own request and answer: with the server's files, the only code
// that knows the library's types. Routes see a Request and give back an Answer; this turns one into the other.

#include "http/answer.hpp"
#include "http/request.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::service::http {

// An answer's body as Beast sends it: bytes shared with whoever made them, or a part of an open file, which Beast
// leaves alone: the connection sends it with sendfile after the head, so a file never passes through memory here.
// An answer to HEAD carries no body at all.
struct AnswerBody {
    struct value_type {
        std::shared_ptr<const std::string> bytes;
        FileBody file;
        bool omitted {};
    };

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
            : m_body(body)
        {
        }

        void init(boost::beast::error_code& error) { error = {}; }
        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& error);

    private:
        const value_type& m_body;
        bool m_sent {};
    };
};

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<AnswerBody>;

// What the server works out about a request beyond its head and body.
struct RequestFacts {
    std::string_view path; // decoded, without the query
    std::vector<std::string_view> captures; // what the route's pattern matched in `path`
    std::string_view remote_address;
    std::optional<std::vector<FormPart>> form; // the parts of a multipart/form-data body
};

// The service's view of the library's request: it refers to `request` and to what `facts` refer to, so it is valid
// while those live unchanged.
Request request_view(const BeastRequest& request, RequestFacts facts);

// The path of a request target in origin form ("/audio/t1?x=1" gives "/audio/t1"), with %XX escapes decoded;
// nothing for any other form of target.
std::optional<std::string> request_path(std::string_view target);

// Writes `answer` into the library's response: status, headers, Content-Type, Content-Length and body (a file part
// is left to the connection to send). With `head_only` the length is the body's but no body is sent, as HEAD is
// answered.
void write_answer(BeastResponse& response, Answer answer, bool head_only = false);

// Adds each of `headers` whose name the response does not carry yet.
void add_missing_headers(BeastResponse& response, const HeaderList& headers);

} // namespace kelvo::service::http
