/*
 * Turns a path into a byte stream and hashes that stream to a 64-bit number. Each path_digest
 * function builds the stream for its platform and passes it to siphash13_zero_key; both kinds of
 * stream end with the pieces and tally from append_pieces. The import derives a track's id, and
 * from it the name of the copy, from the Linux digest, and looks that name up to see whether the
 * file was imported before. Changing the stream's bytes or the hash settings would therefore give
 * known files new names and copy them again.
 */
#include "tracks/path_digest.hpp"

#include <array>
#include <bit>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace kelvo::tracks {

namespace {

struct FreeMac {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct FreeMacContext {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

Error digest_unavailable() { return make_error("SipHash is not available"); }

// Shifting the value out, low byte first, gives the same bytes whatever the machine's own byte
// order.
void append_u64(std::string& stream, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        stream += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The length in front marks where the text ends: server "ab" with share "c" differs from server
// "a" with share "bc".
void append_sized(std::string& stream, std::string_view text)
{
    append_u64(stream, text.size());
    stream += text;
}

// Appends the pieces of `rest` between separators, then the tally.
void append_pieces(std::string& stream, std::string_view rest, char separator)
{
    std::uint64_t tally = 0;
    std::size_t start = 0;
    // `start` may equal the size, after a trailing separator or for empty text; that last round
    // finds no piece and moves past the end. Empty text thus adds just a zero tally.
    while (start <= rest.size()) {
        std::size_t end = rest.find(separator, start);
        if (end == std::string_view::npos)
            end = rest.size();
        if (end > start) {
            stream += rest.substr(start, end - start);
            // The tally tells apart paths whose joined bytes are equal. For "/home/a" it goes from
            // 0 to rotr(4, 2) = 1, then to rotr(2, 2) = 0x8000000000000000; "/hom/ea" also streams
            // "homea" but ends at 0xB000000000000000.
            tally = std::rotr(tally + (end - start), 2);
        }
        start = end + 1;
    }
    append_u64(stream, tally);
}

// The text of `path` up to its next "\" (all of it without one) and what follows that "\".
std::pair<std::string_view, std::string_view> split_next(std::string_view path)
{
    auto slash = path.find('\\');
    if (slash == std::string_view::npos)
        return { path, {} };
    return { path.substr(0, slash), path.substr(slash + 1) };
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

Result<std::uint64_t> siphash13_zero_key(std::string_view bytes)
{
    // One context keyed and set up once; each digest works on a copy of it.
    static const std::unique_ptr<EVP_MAC_CTX, FreeMacContext> prepared = [] {
        std::unique_ptr<EVP_MAC, FreeMac> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr));
        std::unique_ptr<EVP_MAC_CTX, FreeMacContext> context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
        // The static is initialised once, so a failure here or at EVP_MAC_init lasts: later calls
        // in this process answer the error too.
        if (!context)
            return context;
        // OpenSSL's SipHash defaults to 2 and 4 rounds and a 16-byte result, so all three settings
        // must be given. These locals need to last only until EVP_MAC_init has read them.
        unsigned int c_rounds = 1;
        unsigned int d_rounds = 3;
        std::size_t size = 8;
        OSSL_PARAM parameters[] = {
            OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
            OSSL_PARAM_construct_end(),
        };
        const std::array<unsigned char, 16> key {};
        if (EVP_MAC_init(context.get(), key.data(), key.size(), parameters) != 1)
            context.reset();
        return context;
    }();
    if (!prepared)
        return digest_unavailable();
    // Updating and finishing change a context, so the work is done on a duplicate; the prepared
    // one stays ready for the next call, and concurrent calls share no running state.
    std::unique_ptr<EVP_MAC_CTX, FreeMacContext> context(EVP_MAC_CTX_dup(prepared.get()));
    if (!context)
        return digest_unavailable();
    if (EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
        return digest_unavailable();
    std::array<unsigned char, 8> output {};
    std::size_t written = 0;
    if (EVP_MAC_final(context.get(), output.data(), &written, output.size()) != 1 || written != output.size())
        return digest_unavailable();
    // The 64-bit result comes out little-endian.
    std::uint64_t digest = 0;
    for (std::size_t i = 0; i < output.size(); ++i)
        digest |= static_cast<std::uint64_t>(output[i]) << (8 * i);
    return digest;
}

std::string component_stream_windows(std::string_view path)
{
    constexpr std::string_view verbatim = "\\\\?\\";
    std::string stream;
    std::string_view rest = path;
    if (path.starts_with(verbatim)) {
        std::string_view after = path.substr(verbatim.size());
        if (after.starts_with("UNC\\")) {
            auto [server, beyond_server] = split_next(after.substr(4));
            auto [share, beyond_share] = split_next(beyond_server);
            append_u64(stream, 1);
            append_sized(stream, server);
            append_sized(stream, share);
            rest = beyond_share; // a separator never yields a piece, so the one after the share needs no keeping
        } else {
            auto [name, beyond] = split_next(after);
            // For "\\?\c:\Music" the name is "c:", so the stream is kind 2, "C", "Music" and the
            // tally rotr(5, 2) = 0x4000000000000001, 22 bytes in all. Only the drive letter has
            // its case folded; the pieces keep theirs.
            if (name.size() == 2 && is_ascii_letter(name[0]) && name[1] == ':') {
                append_u64(stream, 2);
                stream += static_cast<char>(name[0] >= 'a' ? name[0] - 'a' + 'A' : name[0]);
            } else {
                append_u64(stream, 0);
                append_sized(stream, name);
            }
            rest = beyond;
        }
    }
    append_pieces(stream, rest, '\\');
    return stream;
}

std::string component_stream_linux(std::string_view canonical_path)
{
    std::string stream;
    append_pieces(stream, canonical_path, '/');
    return stream;
}

Result<std::uint64_t> path_digest_windows(std::string_view verbatim_path)
{
    return siphash13_zero_key(component_stream_windows(verbatim_path));
}

Result<std::uint64_t> path_digest_linux(std::string_view canonical_path)
{
    return siphash13_zero_key(component_stream_linux(canonical_path));
}

} // namespace kelvo::tracks
