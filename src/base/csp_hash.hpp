#pragma once

// The source a Content-Security-Policy admits one inline script or style by: 'sha256-<base64 of its digest>'.

#include <array>
#include <cstddef>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo {

inline std::string csp_sha256_source(std::string_view content)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot compute a SHA-256 digest");
    // EVP_EncodeBlock writes a terminating NUL after the text.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int written
        = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest.data(), static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(written));
    return "'sha256-" + base64 + "'";
}

} // namespace kelvo
