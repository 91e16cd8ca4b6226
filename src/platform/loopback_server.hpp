#pragma once

// A small HTTP server on 127.0.0.1 that streams local files: each request is answered with what the handler
// decides, the body read from an open file so large files stream and seek. Runs on the main loop.

#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::platform {

struct FileRequest {
    std::string method;
    std::string host; // the Host header; empty when there is none
    std::string path; // decoded once by the server, which refuses escaped NUL bytes and dot segments itself
    std::string range; // the Range header; empty when there is none
};

struct FileResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: `length` bytes of `file` from `offset`; no body without a file.
    UniqueFd file;
    std::uint64_t offset { 0 };
    std::uint64_t length { 0 };
};

class LoopbackServer {
public:
    using Handler = std::function<FileResponse(const FileRequest&)>;

    // Listens on 127.0.0.1 at a port the system picks.
    static Result<std::unique_ptr<LoopbackServer>> start(Handler handler);
    virtual ~LoopbackServer() = default;

    // "127.0.0.1:<port>"
    virtual const std::string& host() const = 0;
};

} // namespace kelvo::platform
