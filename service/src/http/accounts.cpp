#include "http/accounts.hpp"

#include "http/passwords.hpp"
#include "http/plans.hpp"
#include "http/tokens.hpp"

#include <algorithm>
#include <ctime>

namespace kelvo::service::http {

namespace {

constexpr std::size_t min_login_length = 3;
constexpr std::size_t max_login_length = 32;
constexpr std::size_t max_name_length = 64;

bool is_login_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-';
}

bool is_valid_login(std::string_view login)
{
    return login.size() >= min_login_length && login.size() <= max_login_length
        && std::all_of(login.begin(), login.end(), is_login_character);
}

// Characters as people count them: UTF-8 continuation bytes do not start one.
std::size_t character_count(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string iso_time(Time time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    ::gmtime_r(&seconds, &parts);
    char text[32] {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

Result<Answer> answer_new_token(Store& store, AccountId account)
{
    auto token = KELVO_TRY(new_token());
    KELVO_TRY(store.add_token(account, token_hash(token), now_seconds()));
    return ok_answer(Json { { "token", token } });
}

Result<Answer> register_account(Store& store, const httplib::Request& request)
{
    auto body = read_json_object(request);
    if (!body.ok())
        return body.refusal();
    auto login = text_member(body.value(), "login");
    auto password = text_member(body.value(), "password");
    auto name = text_member(body.value(), "name");
    auto ref = text_member(body.value(), "ref");
    for (const auto* member : { &login, &password, &name, &ref }) {
        if (!member->ok())
            return member->refusal();
    }
    if (!is_valid_login(login.value()))
        return error_answer(400, "Логин: от 3 до 32 символов — латинские буквы, цифры, «.», «_» и «-»");
    if (character_count(password.value()) < min_password_length)
        return error_answer(400, "Пароль должен быть не короче 10 символов");
    if (password.value().size() > max_password_length)
        return error_answer(400, "Пароль слишком длинный");
    auto author = trimmed(name.value());
    if (character_count(author) > max_name_length)
        return error_answer(400, "Имя автора: не длиннее 64 символов");
    if (author.empty())
        author = login.value();

    auto created = KELVO_TRY(store.create_account(
        NewAccount {
            .login = login.value(),
            .name = std::move(author),
            .password_hash = KELVO_TRY(hash_password(password.value())),
            .referrer_code = trimmed(ref.value()),
        },
        now_seconds()));
    if (!created.ok()) {
        switch (created.refusal()) {
        case AccountRefusal::login_taken:
            return error_answer(409, "Этот логин уже занят");
        case AccountRefusal::unknown_referrer_code:
            return error_answer(400, "Код партнёра не найден");
        case AccountRefusal::house_owner_exists:
            break;
        }
        return make_error("a member account was refused as a second house owner");
    }
    return answer_new_token(store, created.value().id);
}

Result<Answer> sign_in(Store& store, LoginThrottle& throttle, const httplib::Request& request)
{
    auto body = read_json_object(request);
    if (!body.ok())
        return body.refusal();
    auto login = text_member(body.value(), "login");
    auto password = text_member(body.value(), "password");
    if (!login.ok())
        return login.refusal();
    if (!password.ok())
        return password.refusal();

    const auto when = LoginThrottle::Clock::now();
    if (!throttle.allows(login.value(), request.remote_addr, when))
        return error_answer(429, "Слишком много неудачных попыток входа. Попробуйте через 10 минут");

    std::optional<Account> account;
    if (is_valid_login(login.value()) && password.value().size() <= max_password_length)
        account = KELVO_TRY(store.find_account_by_login(login.value()));
    bool matches = false;
    if (account)
        matches = password_matches(password.value(), account->password_hash);
    else
        spend_password_check(password.value());
    if (!matches) {
        throttle.record_failure(login.value(), request.remote_addr, when);
        return error_answer(401, "Неверный логин или пароль");
    }
    throttle.record_success(login.value());
    return answer_new_token(store, account->id);
}

bool still_running(const std::optional<Time>& until, Time now) { return until && *until > now; }

Result<Answer> describe_account(Store& store, const Account& account)
{
    const auto now = now_seconds();
    const auto usage = KELVO_TRY(store.usage(account.id));
    std::int64_t quota = owner_storage_bytes;
    std::int64_t collections = owner_collections;
    if (!account.house_owner) {
        const auto* plan = find_plan(account.role);
        quota = plan ? plan->bytes : 0;
        collections = plan ? plan->collections : 0;
        if (still_running(account.extra_until, now))
            quota += find_plan(extra_storage_plan)->bytes;
    }
    Json me {
        { "name", account.name },
        { "role", account.role },
    };
    if (account.paid_until)
        me["until"] = iso_time(*account.paid_until);
    me["used"] = usage.bytes;
    me["quota"] = quota;
    me["count"] = usage.tracks;
    me["ownerTest"] = false;
    me["collections"] = collections;
    me["tarvineOwner"] = account.house_owner;
    me["ownerService"] = account.house_owner;
    return ok_answer(std::move(me));
}

} // namespace

void add_account_routes(Routes& routes, LoginThrottle& throttle)
{
    auto& store = routes.store();
    routes.post("/register", [&store](const httplib::Request& request) { return register_account(store, request); });
    routes.post(
        "/login", [&store, &throttle](const httplib::Request& request) { return sign_in(store, throttle, request); });
    routes.get_signed_in(
        "/me", [&store](const httplib::Request&, const Account& account) { return describe_account(store, account); });
}

} // namespace kelvo::service::http
