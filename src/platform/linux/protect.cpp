#include "platform/protect.hpp"

#include "base/build_info.hpp"
#include "base/durable_file.hpp"
#include "base/unique_fd.hpp"
#include "base/unique_handle.hpp"
#include "platform/app_paths.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

// Blobs are AES-256-GCM under one random key per user, kept in a file only that user can read:
//   version (1 byte) | nonce (12 bytes, random per blob) | cipher text | tag (16 bytes)
// The version byte and the caller's purpose are authenticated as associated data.

namespace kelvo::platform {

namespace {

// Both builds reach the key here; it sits beside the owner session file that it protects.
constexpr std::string_view key_folder_identifier = build::admin_identifier;
constexpr std::string_view key_file_name = "owner-session.key";

constexpr unsigned char blob_version = 1;
constexpr std::size_t key_size = 32;
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
constexpr std::size_t header_size = 1 + nonce_size;
constexpr std::uint64_t max_input_size = 0xFFFF'FFFFu;
// EVP lengths are ints: longer inputs go through in pieces.
constexpr std::size_t piece_size = std::size_t { 1 } << 30;

Error failed() { return make_error(std::string(protect_failed_text)); }

class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }

private:
    std::array<unsigned char, key_size> m_bytes {};
};

enum class KeyUse { Existing, CreateIfMissing };

// A key file is used only when it is exactly what `create_key` makes: a regular file of this user that nobody else
// may touch, holding 32 bytes. Anything else (a damaged or foreign file) is refused and left alone.
bool read_key_file(int fd, Key& key)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || (status.st_mode & 077) != 0 || status.st_size != static_cast<off_t>(key_size))
        return false;
    std::size_t filled = 0;
    while (filled < key_size) {
        ssize_t got = ::read(fd, key.data() + filled, key_size - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

enum class Created { Ours, Theirs };

// The key is written and flushed under a temporary name, then given its final name with link(2), which never replaces
// an existing file. So the final name only ever appears with a complete key behind it, and when two builds start
// together exactly one key wins; the loser reads the winner's.
Result<Created> create_key(const std::string& folder, const std::string& key_path, Key& key)
{
    if (!durable::make_private_folder(folder))
        return failed();
    auto file = durable::PendingFile::create_unique(folder, std::string(key_file_name) + ".");
    if (!file || RAND_priv_bytes(key.data(), key_size) != 1)
        return failed();
    auto written = file->write(std::string_view(reinterpret_cast<const char*>(key.data()), key_size));
    if (!written)
        return failed();
    if (auto added = file->add_new(key_path); !added)
        return added.error_kind() == ErrorKind::exists ? Result<Created>(Created::Theirs) : failed();
    return Created::Ours;
}

Result<void> load_key(Key& key, KeyUse use)
{
    auto folder = local_data_directory(key_folder_identifier);
    if (!folder)
        return failed();
    std::string key_path = *folder + "/" + std::string(key_file_name);
    // The second round reads the key of a build that won the creation race.
    for (int round = 0; round < 2; ++round) {
        UniqueFd fd(::open(key_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        if (fd)
            return read_key_file(fd.get(), key) ? Result<void> {} : failed();
        if (errno != ENOENT || use == KeyUse::Existing)
            return failed();
        auto created = create_key(*folder, key_path, key);
        if (!created)
            return std::move(created).take_error();
        if (*created == Created::Ours)
            return {};
    }
    return failed();
}

struct FreeCipher {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = UniqueHandle<EVP_CIPHER_CTX*, FreeCipher>;

enum class Direction { Open = 0, Seal = 1 };

// AES-256-GCM of `size` bytes from `input` into `output`. Sealing writes the tag; opening checks it and fails on any
// mismatch (wrong key, wrong purpose, a changed byte).
bool run_gcm(Direction direction, const Key& key, const unsigned char* nonce, std::string_view purpose,
    const unsigned char* input, std::size_t size, unsigned char* output, unsigned char* tag)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    int enc = static_cast<int>(direction);
    int length = 0;
    if (!context || purpose.size() > INT_MAX
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1
        || EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce, enc) != 1
        || EVP_CipherUpdate(context.get(), nullptr, &length, &blob_version, 1) != 1
        || EVP_CipherUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(purpose.data()),
               static_cast<int>(purpose.size()))
            != 1)
        return false;
    for (std::size_t done = 0; done < size;) {
        int piece = static_cast<int>(std::min(piece_size, size - done));
        if (EVP_CipherUpdate(context.get(), output + done, &length, input + done, piece) != 1 || length != piece)
            return false;
        done += static_cast<std::size_t>(piece);
    }
    if (direction == Direction::Open
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag) != 1)
        return false;
    if (EVP_CipherFinal_ex(context.get(), output + size, &length) != 1 || length != 0)
        return false;
    return direction == Direction::Open
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size), tag) == 1;
}

} // namespace

Result<std::string> protect_bytes(std::string_view bytes, std::string_view purpose)
{
    if (bytes.size() > max_input_size)
        return make_error(std::string(protect_too_long_text));
    Key key;
    if (auto loaded = load_key(key, KeyUse::CreateIfMissing); !loaded)
        return std::move(loaded).take_error();

    std::string blob(header_size + bytes.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = blob_version;
    unsigned char* nonce = out + 1;
    if (RAND_bytes(nonce, static_cast<int>(nonce_size)) != 1
        || !run_gcm(Direction::Seal, key, nonce, purpose, reinterpret_cast<const unsigned char*>(bytes.data()),
            bytes.size(), out + header_size, out + header_size + bytes.size()))
        return failed();
    return blob;
}

Result<std::string> unprotect_bytes(std::string_view blob, std::string_view purpose)
{
    if (blob.size() > max_input_size)
        return make_error(std::string(protect_too_long_text));
    if (blob.size() < header_size + tag_size || static_cast<unsigned char>(blob[0]) != blob_version)
        return failed();
    Key key;
    if (auto loaded = load_key(key, KeyUse::Existing); !loaded)
        return std::move(loaded).take_error();

    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    std::size_t size = blob.size() - header_size - tag_size;
    std::array<unsigned char, tag_size> tag {};
    std::copy_n(in + header_size + size, tag_size, tag.begin());
    std::string plain(size, '\0');
    if (!run_gcm(Direction::Open, key, in + 1, purpose, in + header_size, size,
            reinterpret_cast<unsigned char*>(plain.data()), tag.data())) {
        // GCM decrypts before it authenticates: nothing unverified leaves this function.
        OPENSSL_cleanse(plain.data(), plain.size());
        return failed();
    }
    return plain;
}

} // namespace kelvo::platform
