#pragma once

// What a route answers, in the service's own terms: a status, headers and a body, which is JSON, bytes made
// beforehand (a cached catalogue, a page) or a part of an open file (audio). The server layer writes it out.

#include "base/json.hpp"
#include "base/unique_fd.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kelvo::service::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr auto json_media_type = "application/json; charset=utf-8";

// Bytes sent as they are, shared with whatever keeps them (a cache), so no answer copies them.
struct BytesBody {
    std::shared_ptr<const std::string> bytes;
    std::string media_type;
};

// `length` bytes of an open file from byte `first` on, read as they are sent; the file closes with the last answer
// that holds it. A file that fails or shrank meanwhile ends the answer short: the client sees a broken transfer.
struct FileBody {
    std::shared_ptr<const UniqueFd> file;
    std::int64_t first {};
    std::int64_t length {};
    std::string media_type;
};

struct Answer {
    int status { 200 };
    std::variant<Json, BytesBody, FileBody> body;
    HeaderList headers {};
};

} // namespace kelvo::service::http
