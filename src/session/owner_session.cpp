#include "session/owner_session.hpp"

#include "app/config.hpp"
#include "base/unique_fd.hpp"
#include "platform/app_paths.hpp"
#include "platform/files.hpp"
#include "platform/protect.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::session {

namespace {

constexpr std::string_view session_file_name = "owner-player-session.bin";
constexpr std::string_view temporary_file_name = "owner-player-session.tmp";
constexpr std::string_view admin_only_text = "Только приложение администратора";
constexpr std::string_view invalid_session_text = "Некорректный сеанс";

Error system_error(int code) { return make_error(platform::system_error_text(code)); }

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_valid_token(std::string_view token)
{
    return token.size() == 64 && std::all_of(token.begin(), token.end(), is_hex_digit);
}

// The token belongs either to this build's own service or to some service reached over TLS.
bool is_valid_endpoint(std::string_view endpoint)
{
    return endpoint == app::service_base_url || endpoint.starts_with("https://");
}

bool is_folder(const std::string& path)
{
    struct stat status { };
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates `path` and any missing parents, new ones readable by the user alone. Answers 0 or the failure's errno.
int make_private_folders(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return 0;
    if (errno == EEXIST)
        return is_folder(path) ? 0 : ENOTDIR;
    auto slash = path.find_last_of('/');
    if (errno != ENOENT || slash == std::string::npos || slash == 0)
        return errno;
    if (int error = make_private_folders(path.substr(0, slash)))
        return error;
    if (::mkdir(path.c_str(), 0700) == 0)
        return 0;
    return errno == EEXIST && is_folder(path) ? 0 : errno;
}

int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

int sync_folder(const std::string& path)
{
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder || ::fsync(folder.get()) != 0)
        return errno;
    return 0;
}

// Writes `bytes` to `temporary`, flushes it and renames it over `target`, then flushes the folder: the target name
// holds either the old content or the new, whole, also after a power cut.
Result<void> replace_file(
    const std::string& folder, const std::string& temporary, const std::string& target, std::string_view bytes)
{
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd)
        return system_error(errno);
    int error = ::fchmod(fd.get(), 0600) == 0 ? write_all(fd.get(), bytes) : errno;
    if (error == 0 && ::fsync(fd.get()) != 0)
        error = errno;
    if (error == 0 && ::close(fd.release()) != 0)
        error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.c_str());
        return system_error(error);
    }
    if (int synced = sync_folder(folder))
        return system_error(synced);
    return {};
}

// The whole file, or nothing when it is no regular file or larger than the limit (it is then never read).
Result<std::optional<std::string>> read_session_file(const std::string& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_size) > owner_session_size_limit)
        return std::optional<std::string> {};

    // The file may have been replaced since: what was opened is checked again.
    auto file = KELVO_TRY(platform::open_for_reading(path));
    if (!file.regular || file.size > owner_session_size_limit)
        return std::optional<std::string> {};
    std::string bytes(owner_session_size_limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = ::read(file.fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return system_error(errno);
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > owner_session_size_limit)
        return std::optional<std::string> {};
    bytes.resize(filled);
    return std::optional<std::string>(std::move(bytes));
}

} // namespace

Result<std::uint64_t> system_clock_ms()
{
    struct timespec now { };
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return system_error(errno);
    if (now.tv_sec < 0)
        return make_error("The system clock is set before 1970-01-01");
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

Result<std::string> owner_session_path()
{
    auto folder = KELVO_TRY(platform::local_data_directory(admin_app_identifier));
    return folder + "/" + std::string(session_file_name);
}

Result<Json> save_owner_session(std::string_view app_identifier, const OwnerBridge& session)
{
    if (app_identifier != admin_app_identifier)
        return make_error(std::string(admin_only_text));
    if (!is_valid_token(session.token) || !is_valid_endpoint(session.endpoint))
        return make_error(std::string(invalid_session_text));

    auto folder = KELVO_TRY(platform::local_data_directory(admin_app_identifier));
    if (int error = make_private_folders(folder))
        return system_error(error);
    auto blob = KELVO_TRY(platform::protect_bytes(dump_json(owner_bridge_to_json(session)), owner_session_purpose));
    auto target = folder + "/" + std::string(session_file_name);
    auto temporary = folder + "/" + std::string(temporary_file_name);
    if (auto replaced = replace_file(folder, temporary, target, blob); !replaced)
        return std::move(replaced).take_error();
    return Json(nullptr);
}

Result<Json> load_owner_session(std::string_view app_identifier)
{
    return load_owner_session(app_identifier, system_clock_ms);
}

Result<Json> load_owner_session(std::string_view app_identifier, const MillisecondClock& clock)
{
    if (app_identifier != player_app_identifier)
        return Json(nullptr);
    auto path = KELVO_TRY(owner_session_path());
    auto blob = KELVO_TRY(read_session_file(path));
    if (!blob)
        return Json(nullptr);
    auto plain = KELVO_TRY(platform::unprotect_bytes(*blob, owner_session_purpose));
    auto json = KELVO_TRY(parse_json(plain));
    auto record = KELVO_TRY(owner_bridge_from_json(json));
    auto now = KELVO_TRY(clock());
    // A session ends at its expiry millisecond: at that very millisecond it is already gone.
    if (record.expires <= now)
        return Json(nullptr);
    return owner_bridge_to_json(record);
}

Result<Json> clear_owner_session(std::string_view app_identifier)
{
    if (app_identifier != admin_app_identifier)
        return make_error(std::string(admin_only_text));
    auto folder = KELVO_TRY(platform::local_data_directory(admin_app_identifier));
    auto path = folder + "/" + std::string(session_file_name);
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return Json(nullptr);
    if (::unlink(path.c_str()) != 0)
        return system_error(errno);
    if (int error = sync_folder(folder))
        return system_error(error);
    return Json(nullptr);
}

} // namespace kelvo::session
