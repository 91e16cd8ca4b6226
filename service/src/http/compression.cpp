/*
 * Packs a whole body into gzip in memory and judges from an Accept-Encoding value whether the
 * client takes it. The two functions do not call each other and keep no state between calls. The
 * header is walked as views into the caller's text, without copying.
 */
#include "http/compression.hpp"

#include "http/request.hpp"
#include "http/text_rules.hpp"

#include <optional>
#include <zlib.h>

namespace kelvo::service::http {

namespace {

// "q=0", "q=0.0", "q=0.000": the coding is refused.
bool is_zero_weight(std::string_view parameter)
{
    parameter = trimmed_view(parameter);
    if (!parameter.starts_with("q=") && !parameter.starts_with("Q="))
        return false;
    const auto value = parameter.substr(2);
    // "0.5" stops at the 5 and is no zero; for a bare "0" the search starts past the end and finds
    // nothing, so it counts as zero.
    return !value.empty() && value.front() == '0' && value.find_first_not_of("0.", 1) == std::string_view::npos;
}

} // namespace

Result<std::string> gzip(std::string_view bytes)
{
    z_stream stream {};
    // 15 window bits plus 16: a gzip header and trailer rather than zlib's.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return make_error("cannot start gzip compression");
    // The bound depends on the stream's settings, so it is asked after deflateInit2; with that
    // much room a single Z_FINISH call can complete the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const auto written = stream.total_out;
    // Ends the stream before the status is checked, so the failure path frees zlib's state too.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return make_error("gzip compression did not finish");
    out.resize(written);
    return out;
}

bool accepts_gzip(std::string_view accept_encoding)
{
    // An explicit "gzip" decides; otherwise "*" does.
    std::optional<bool> gzip_allowed;
    std::optional<bool> any_allowed;
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        const auto item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
        const auto semicolon = item.find(';');
        const auto coding = trimmed_view(item.substr(0, semicolon));
        bool refused = false;
        auto parameters = semicolon == std::string_view::npos ? std::string_view() : item.substr(semicolon + 1);
        while (!parameters.empty()) {
            const auto next = parameters.find(';');
            // One zero weight among the item's parameters is enough to refuse it.
            refused = refused || is_zero_weight(parameters.substr(0, next));
            parameters = next == std::string_view::npos ? std::string_view() : parameters.substr(next + 1);
        }
        if (equals_ignoring_case(coding, "gzip"))
            gzip_allowed = !refused;
        else if (coding == "*")
            any_allowed = !refused;
    }
    // "gzip;q=0, *" gives false, since the named coding outweighs the wildcard; "br, *" gives
    // true, and "br" or an empty header false.
    return gzip_allowed.value_or(any_allowed.value_or(false));
}

} // namespace kelvo::service::http
