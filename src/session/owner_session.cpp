/*
 * Keeps one owner session in a sealed file that one build writes and another reads. Saving checks
 * the record, turns it into JSON, seals that and replaces the file; loading takes the same path
 * backwards and then compares the expiry with the clock. Both sides must use the same folder and
 * the same purpose, or the reader finds nothing it can open.
 */
#include "session/owner_session.hpp"

#include "base/build_info.hpp"
#include "base/durable_file.hpp"
#include "base/hex.hpp"
#include "base/system_error.hpp"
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

bool is_valid_token(std::string_view token)
{
    // The length test also refuses an empty token, for which all_of alone would answer true.
    return token.size() == 64 && std::all_of(token.begin(), token.end(), is_hex_digit);
}

// The token belongs either to this build's own service or to some service reached over TLS.
bool is_valid_endpoint(std::string_view endpoint)
{
    return endpoint == build::service_base_url || endpoint.starts_with("https://");
}

// The whole file, or nothing when it is no regular file or larger than the limit (it is then never read).
Result<std::optional<std::string>> read_session_file(const std::string& path)
{
    struct stat status { };
    // stat follows links, so a link to a regular file counts as one. A file of exactly 16384 bytes
    // is still read.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_size) > owner_session_size_limit)
        return std::optional<std::string> {};

    return platform::read_small_file(path, owner_session_size_limit);
}

} // namespace

Result<std::uint64_t> system_clock_ms()
{
    struct timespec now { };
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return system_error(errno);
    // A negative count would wrap to a huge unsigned number in the cast below and make sessions
    // look expired.
    if (now.tv_sec < 0)
        return make_error("The system clock is set before 1970-01-01");
    // Part milliseconds are cut off: 2 s and 1'999'999 ns give 2001.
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
    KELVO_TRY(durable::make_private_folder(folder));
    // Sealing comes before any file is written, so the plain JSON is not what lands on disk.
    auto blob = KELVO_TRY(platform::protect_bytes(dump_json(owner_bridge_to_json(session)), owner_session_purpose));
    auto target = folder + "/" + std::string(session_file_name);
    auto temporary = folder + "/" + std::string(temporary_file_name);
    KELVO_TRY(durable::replace_file(temporary, target, blob));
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
    // From here on a failure is an error, not null: a blob that does not open differs from having
    // no session.
    auto plain = KELVO_TRY(platform::unprotect_bytes(*blob, owner_session_purpose));
    auto json = KELVO_TRY(parse_json(plain));
    auto record = KELVO_TRY(owner_bridge_from_json(json));
    auto now = KELVO_TRY(clock());
    // A session ends at its expiry millisecond: at that very millisecond it is already gone.
    if (record.expires <= now)
        return Json(nullptr);
    // Built anew from the record, so extra members in the stored JSON are dropped.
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
    // Without this flush a power cut could bring the removed name back. If it fails the caller
    // gets an error although the file is already unlinked.
    KELVO_TRY(durable::flush_folder(folder));
    return Json(nullptr);
}

} // namespace kelvo::session
