#include "session/account_token.hpp"

#include "base/durable_file.hpp"
#include "base/system_error.hpp"
#include "platform/app_paths.hpp"
#include "platform/files.hpp"
#include "platform/protect.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace kelvo::session {

namespace {

constexpr std::string_view token_file_name = "account-token.bin";
// Each save writes its own temporary file, so two windows of one build saving at once never mix their bytes.
constexpr std::string_view temporary_prefix = "account-token.";
constexpr std::string_view invalid_token_text = "Некорректный токен";

// Whether a look-up found nothing under the path: the name is missing, or a folder on the way is not one.
bool names_nothing(const Result<platform::FileStatus>& status)
{
    return !status.ok()
        && (status.error_kind() == ErrorKind::not_found || status.error() == system_error_text(ENOTDIR));
}

// The whole file, or nothing when nothing is there, when it is no regular file, or when it is larger than the limit
// (it is then never opened).
Result<std::optional<std::string>> read_token_file(const std::string& path)
{
    auto status = platform::file_status(path, platform::FollowLinks::Yes);
    if (names_nothing(status))
        return std::optional<std::string> {};
    if (!status)
        return std::move(status).take_error();
    if (status->kind != platform::FileKind::Regular || status->size > account_token_file_size_limit)
        return std::optional<std::string> {};

    return platform::read_small_file(path, account_token_file_size_limit);
}

Result<Json> remove_token_file(const std::string& folder)
{
    auto path = folder + "/" + std::string(token_file_name);
    if (auto removed = platform::remove_file(path); !removed) {
        if (names_nothing(platform::file_status(path, platform::FollowLinks::No)))
            return Json(nullptr);
        return std::move(removed).take_error();
    }
    KELVO_TRY(durable::flush_folder(folder));
    return Json(nullptr);
}

} // namespace

std::string account_token_purpose(std::string_view app_identifier)
{
    return std::string(app_identifier) + "/account-token";
}

Result<std::string> account_token_path(std::string_view app_identifier)
{
    auto folder = KELVO_TRY(platform::local_data_directory(app_identifier));
    return folder + "/" + std::string(token_file_name);
}

bool is_valid_account_token(std::string_view token)
{
    return !token.empty() && token.size() <= account_token_max_size
        && std::all_of(token.begin(), token.end(), [](char c) { return c >= '\x21' && c <= '\x7e'; });
}

Result<Json> save_account_token(std::string_view app_identifier, std::string_view token)
{
    if (!token.empty() && !is_valid_account_token(token))
        return make_error(std::string(invalid_token_text));
    auto folder = KELVO_TRY(platform::local_data_directory(app_identifier));
    if (token.empty())
        return remove_token_file(folder);

    KELVO_TRY(durable::make_private_folder(folder));
    auto blob = KELVO_TRY(platform::protect_bytes(token, account_token_purpose(app_identifier)));
    auto file = KELVO_TRY(durable::PendingFile::create_unique(folder, temporary_prefix));
    KELVO_TRY(file.write(blob));
    KELVO_TRY(file.replace(folder + "/" + std::string(token_file_name)));
    return Json(nullptr);
}

Result<Json> load_account_token(std::string_view app_identifier)
{
    auto path = KELVO_TRY(account_token_path(app_identifier));
    auto blob = KELVO_TRY(read_token_file(path));
    if (!blob)
        return Json("");
    // A blob that does not open (another user's key, damage, another build's purpose) is no token; the file stays.
    auto plain = platform::unprotect_bytes(*blob, account_token_purpose(app_identifier));
    if (!plain || !is_valid_account_token(*plain))
        return Json("");
    return Json(std::move(*plain));
}

} // namespace kelvo::session
