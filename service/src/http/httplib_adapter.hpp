#pragma once

// The seam between cpp-httplib and the service's own request and answer: with the server, the only code that
// knows the library's types. Routes see a Request and give back an Answer; this turns one into the other.

#include "http/answer.hpp"
#include "http/request.hpp"

#include <httplib.h>

namespace kelvo::service::http {

// The service's view of the library's request: it refers to `request`, so it is valid while that lives unchanged.
Request request_view(const httplib::Request& request);

// Writes `answer` into the library's response: status, headers and body (a file part is read as it is sent).
void write_answer(httplib::Response& response, Answer answer);

// Adds each of `headers` whose name the response does not carry yet.
void add_missing_headers(httplib::Response& response, const HeaderList& headers);

} // namespace kelvo::service::http
