/*
 * Handles registration, sign-in and the caller's summary over HTTP. Both POST handlers run from
 * cheap checks to costly ones: the text is read and the throttle asked before any password is
 * hashed or checked, and both end in answer_new_token. What a client can put right comes back as
 * an Answer with a 4xx status, while a fault of the store, the throttle or the hashing leaves
 * early through KELVO_TRY as a failed Result. The handlers keep references to the store and the
 * throttle, so both must outlive the routes.
 */
#include "http/accounts.hpp"

#include "http/limits.hpp"
#include "http/passwords.hpp"
#include "http/text_rules.hpp"
#include "http/tokens.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace kelvo::service::http {

namespace {

Result<Answer> answer_new_token(Store& store, AccountId account)
{
    // The plain token appears just in this answer; the store is handed its hash, which
    // account_for_request computes again from the token a request carries.
    auto token = KELVO_TRY(new_token());
    KELVO_TRY(store.add_token(account, token_hash(token), now_seconds()));
    return ok_answer(Json { { "token", token } });
}

// A 429 that says when to try again (whole seconds, rounded up).
Answer wait_answer(std::string_view text, LoginThrottle::Clock::duration wait)
{
    // Rounding down would turn a wait of 400 ms into 0 and invite a retry that is still too early;
    // this gives 1.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    auto answer = error_answer(429, std::string(text) + std::to_string(seconds) + " с");
    answer.headers.emplace_back("Retry-After", std::to_string(seconds));
    return answer;
}

// Nothing means the password is acceptable. The views refer to string literals, so they stay valid
// after the call.
std::optional<std::string_view> password_refusal(std::string_view password)
{
    const auto problem = new_password_problem(password);
    if (!problem)
        return std::nullopt;
    // There is no default label, so a compiler can warn when a new problem has no text here.
    switch (*problem) {
    case PasswordProblem::too_short:
        return "Пароль должен быть не короче 10 символов";
    case PasswordProblem::too_long:
        return "Пароль слишком длинный";
    case PasswordProblem::blank:
        return "Пароль не может состоять из одних пробелов";
    case PasswordProblem::not_text:
        break;
    }
    return "Пароль должен быть текстом в UTF-8";
}

Result<Answer> register_account(Store& store, LoginThrottle& throttle, const Request& request)
{
    // The texts are taken by position, in the order of the names in this list: a change of the
    // list must change the indices below too.
    auto read = read_json_texts(request, { "login", "password", "name", "ref" });
    if (!read.ok())
        return read.refusal();
    const auto& texts = read.value().texts;
    const auto& login = texts[0];
    const auto& password = texts[1];
    const auto& name = texts[2];
    const auto& ref = texts[3];
    // The checks of login, password and name come before take_registration, so a form refused by
    // them does not count against the address.
    if (!is_valid_login(login))
        return error_answer(400, login_rule_text);
    if (const auto refusal = password_refusal(password))
        return error_answer(400, *refusal);
    auto author = trimmed(name);
    if (character_count(author) > max_name_length)
        return error_answer(400, "Имя автора: не длиннее 64 символов");
    if (!is_displayable_name(author))
        return error_answer(400, name_characters_rule_text);
    // A name of blanks alone is empty once trimmed, so it falls back to the login like a name left
    // out.
    if (author.empty())
        author = login;

    // Each registration costs a password hash: an address gets a few at a time.
    if (const auto wait
        = KELVO_TRY(throttle.take_registration(std::string(request.remote_address), LoginThrottle::Clock::now()));
        wait > LoginThrottle::Clock::duration::zero())
        return wait_answer("Слишком много регистраций с этого адреса. Повторите через ", wait);

    // Two layers of failure: KELVO_TRY passes on a fault, and what remains holds either the
    // account or the store's refusal. Whether the login is free is learnt from this call, with no
    // separate lookup that another registration could overtake.
    auto created = KELVO_TRY(store.create_account(
        NewAccount {
            .login = login,
            .name = std::move(author),
            .password_hash = KELVO_TRY(hash_password(password)),
            .referrer_code = trimmed(ref),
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
        // This becomes a failed Result, as the client has nothing to correct.
        return make_error("a member account was refused as a second house owner");
    }
    return answer_new_token(store, created.value().id);
}

Result<Answer> sign_in(Store& store, LoginThrottle& throttle, const Request& request)
{
    auto read = read_json_texts(request, { "login", "password" });
    if (!read.ok())
        return read.refusal();
    const auto& login = read.value().texts[0];
    const auto& password = read.value().texts[1];

    // The throttle is asked first, so an attempt made too early costs neither a lookup nor a
    // password check.
    const auto when = LoginThrottle::Clock::now();
    const std::string address(request.remote_address);
    if (const auto wait = KELVO_TRY(throttle.sign_in_wait(login, address, when));
        wait > LoginThrottle::Clock::duration::zero())
        return wait_answer("Слишком много неудачных попыток входа. Повторите через ", wait);

    // A login that breaks the rule or an overlong password skips the lookup and then fails like
    // any wrong pair, with the same 401.
    std::optional<Account> account;
    if (is_valid_login(login) && password.size() <= max_password_length)
        account = KELVO_TRY(store.find_account_by_login(login));
    // Without the check spent on an unknown login, its answer would come sooner than one for a
    // wrong password and tell which logins exist.
    bool matches = false;
    if (account)
        matches = password_matches(password, account->password_hash);
    else
        spend_password_check(password);
    if (!matches) {
        // The clock is read again because the password check has taken time since `when`.
        KELVO_TRY(throttle.record_failure(login, address, LoginThrottle::Clock::now()));
        return error_answer(401, "Неверный логин или пароль");
    }
    KELVO_TRY(throttle.record_success(login, address));
    // `account` is set here: `matches` can become true only in the branch that has one.
    return answer_new_token(store, account->id);
}

Result<Answer> describe_account(Store& store, const Account& account)
{
    const auto limits = limits_of(account, now_seconds());
    const auto usage = KELVO_TRY(store.usage(account.id));
    Json me {
        { "name", account.name },
        { "role", limits.role },
    };
    // "until" and "grace" are left out, not sent as null, when the account has no such time.
    if (limits.until)
        me["until"] = iso_time(*limits.until);
    me["used"] = usage.bytes;
    me["quota"] = limits.quota_bytes;
    me["count"] = usage.tracks;
    // Subscriptions are never tried out on the owner's account here: its role stays "owner".
    me["ownerTest"] = false;
    if (limits.grace)
        me["grace"] = iso_time(*limits.grace);
    me["collections"] = limits.collections;
    me["tarvineOwner"] = account.house_owner;
    me["ownerService"] = account.house_owner;
    return ok_answer(std::move(me));
}

} // namespace

void add_account_routes(Routes& routes, LoginThrottle& throttle)
{
    auto& store = routes.store();
    routes.post("/register",
        [&store, &throttle](const Request& request) { return register_account(store, throttle, request); });
    routes.post("/login", [&store, &throttle](const Request& request) { return sign_in(store, throttle, request); });
    routes.get_signed_in(
        "/me", [&store](const Request&, const Account& account) { return describe_account(store, account); });
}

} // namespace kelvo::service::http
