/*
 * Drives registration, sign-in and the account route over real HTTP against a RunningService that
 * each test starts for itself, so accounts, tokens and throttle counts do not carry over between
 * tests. Requests go through the service's own helpers, or through post_from where the sender's
 * address decides the answer. Tests turn to service.store for what the routes do not offer here:
 * making a house owner, or showing that a refused registration left no account. Order matters
 * inside a test, above all for throttling, where earlier requests decide how a later one is
 * answered.
 */
#include "base/hex.hpp"
#include "http/tokens.hpp"
#include "service_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// Only lower case passes, so a token of 64 capital letters is no token here, which agrees with the
// service refusing one further down.
bool is_token(const std::string& text) { return is_lower_hex(text, 64); }

// A POST with a JSON body from another loopback address than the tests' own.
Reply post_from(const RunningService& service, const std::string& address, const std::string& path, const Json& body)
{
    // Every call opens its own connection, because the source address is fixed when the socket is
    // bound.
    httplib::Client client("127.0.0.1", service.port);
    client.set_interface(address);
    auto result = client.Post(path, dump_json(body), "application/json");
    // An empty result means that no HTTP answer came at all. Statuses such as 401 or 429 are
    // ordinary replies and go back to the caller.
    if (!result)
        throw std::runtime_error("POST " + path + " from " + address + ": " + httplib::to_string(result.error()));
    return { result->status, checked(parse_json(result->body)), result->headers };
}

// One body serves both /register and /login, so sign-ins here also carry an empty name and partner
// code. A test that needs a real name overwrites that field.
Json sign_in_body(const std::string& login, const std::string& password)
{
    return { { "name", "" }, { "login", login }, { "password", password }, { "ref", "" } };
}

TEST(Accounts, RegisteringSigningInAndReadingTheAccount)
{
    RunningService service;
    // The blanks around the name and the capital in the login are deliberate: the name must come
    // back trimmed, and the sign-in below spells the login "singer_1".
    auto registered = service.post("/register",
        { { "name", "  Певица  " }, { "login", "Singer_1" }, { "password", "correct horse" }, { "ref", "" } });
    ASSERT_EQ(registered.status, 200) << registered.body;
    const auto first = registered.body.value("token", "");
    EXPECT_TRUE(is_token(first)) << first;

    auto signed_in = service.post("/login", sign_in_body("singer_1", "correct horse"));
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    const auto second = signed_in.body.value("token", "");
    EXPECT_TRUE(is_token(second)) << second;
    EXPECT_NE(first, second) << "each sign-in has its own token";

    // Both tokens are tried after the second was issued, so a sign-in must leave earlier sessions
    // of the account working.
    for (const auto& token : { first, second }) {
        auto me = service.get("/me", token);
        ASSERT_EQ(me.status, 200) << me.body;
        EXPECT_EQ(me.body["name"], "Певица");
        EXPECT_EQ(me.body["role"], "free");
        EXPECT_FALSE(me.body.contains("until"));
        EXPECT_EQ(me.body["used"], 0);
        // The size of the quota is a matter of configuration, so only its type and sign are
        // checked.
        EXPECT_TRUE(me.body["quota"].is_number_integer() && me.body["quota"] > 0) << me.body;
        EXPECT_EQ(me.body["count"], 0);
        EXPECT_EQ(me.body["ownerTest"], false);
        EXPECT_TRUE(me.body["collections"].is_number_integer()) << me.body;
        EXPECT_EQ(me.body["tarvineOwner"], false);
        EXPECT_EQ(me.body["ownerService"], false);
    }
    EXPECT_EQ(service.get("/me", service.register_account("nameless")).body["name"], "nameless")
        << "an account without a name publishes under its login";
}

TEST(Accounts, TheHouseOwnerIsRecognisedByItsToken)
{
    RunningService service;
    // The account is written straight to the store, with its kind set there. Its password hash is
    // a mere word, so the test never signs in by password and adds a token by hand instead. The
    // outer checked unwraps the store call, the inner ok() tells whether the account was accepted.
    ASSERT_TRUE(checked(
        service.store->create_account(
            { .login = "house", .name = "Tarvine", .password_hash = "unused", .kind = AccountKind::house_owner },
            at(1000)))
                    .ok());
    auto account = checked(service.store->find_account_by_login("house"));
    // Any 64 lower-case hex digits have the form of a token. The store receives its hash, while
    // the request below carries the token itself.
    const std::string token(64, 'b');
    checked(service.store->add_token(account->id, http::token_hash(token), at(1000)));

    auto me = service.get("/me", token);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.body["role"], "owner");
    EXPECT_EQ(me.body["ownerService"], true);
    EXPECT_EQ(me.body["tarvineOwner"], true);
}

TEST(Accounts, RegistrationRefusesBadOrTakenDetails)
{
    RunningService service;
    service.register_account("taken");

    struct Case {
        const char* what;
        Json body;
        int status;
    };
    // Apart from the first, the cases about passwords and the partner code use the free login
    // "fresh", so nothing but the tested detail can cause the refusal. "пароль123" is 9 characters
    // but 15 bytes, and would pass a limit of ten counted in bytes. The mixed blanks are 11
    // characters, long enough, so they must be refused for being blank.
    const Case cases[] = {
        { "a taken login in other letter case", sign_in_body("TAKEN", "correct horse"), 409 },
        { "a nine-character password", sign_in_body("fresh", "123456789"), 400 },
        { "a short password counted in characters, not bytes", sign_in_body("fresh", "пароль123"), 400 },
        { "a two-letter login", sign_in_body("ab", "correct horse"), 400 },
        { "a 33-letter login", sign_in_body(std::string(33, 'a'), "correct horse"), 400 },
        { "a login with a space", sign_in_body("two words", "correct horse"), 400 },
        { "a login in Cyrillic", sign_in_body("певица", "correct horse"), 400 },
        { "a password that is a number", { { "login", "fresh" }, { "password", 1234567890123 } }, 400 },
        { "an unknown partner code", { { "login", "fresh" }, { "password", "correct horse" }, { "ref", "NOSUCHCODE" } },
            400 },
        { "a password of ten blanks", sign_in_body("fresh", std::string(10, ' ')), 400 },
        { "a password of blanks of every kind", sign_in_body("fresh", "\t \u00a0\u2003\u3000\n     "), 400 },
    };
    for (const auto& [what, body, status] : cases) {
        auto reply = service.post("/register", body);
        EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
        error_text(reply);
    }
    // Every listener sees an author's name: nothing in it may hide or reorder text.
    for (const auto& name : { std::string("Пев\0ица", 13), std::string("Пев\nица"), std::string("\x1b[31mred"),
             std::string("Певица\u202e"), std::string("\u2066Певица"), std::string("Певица\u200f"),
             std::string("\u061cПевица"), std::string("Пев\u0085ица") }) {
        // The first name is built with an explicit length, 12 bytes of Cyrillic and one NUL, since
        // a plain literal would end at the NUL and arrive as the harmless "Пев". The others hold
        // control characters or marks that change the direction of text.
        auto body = sign_in_body("fresh", "correct horse");
        body["name"] = name;
        auto reply = service.post("/register", body);
        // The name is printed as JSON, which escapes control characters such as the NUL and the
        // terminal sequence instead of sending them raw to the test log.
        EXPECT_EQ(reply.status, 400) << dump_json(Json(name)) << ": " << reply.body;
        error_text(reply);
    }
    EXPECT_FALSE(checked(service.store->find_account_by_login("fresh"))) << "refusals create nothing";
    // The lower bound itself: 6 letters and 4 digits make ten characters. It also shows that the
    // refusals above, all from this address, neither took the login nor used up the address's
    // registrations.
    EXPECT_EQ(service.post("/register", sign_in_body("fresh", "пароль1234")).status, 200)
        << "ten Cyrillic characters are enough";
}

// Status and text must both match, or the answer would tell a stranger which logins exist.
TEST(Accounts, AWrongPasswordAndAnUnknownLoginAnswerAlike)
{
    RunningService service;
    service.register_account("singer");
    auto wrong_password = service.post("/login", sign_in_body("singer", "wrong horse!"));
    auto unknown_login = service.post("/login", sign_in_body("nobody", "correct horse"));
    EXPECT_EQ(wrong_password.status, 401);
    EXPECT_EQ(unknown_login.status, 401);
    EXPECT_EQ(error_text(wrong_password), error_text(unknown_login));
}

TEST(Accounts, RepeatedFailuresHoldBackThatLoginFromThatAddressOnly)
{
    // With the first and the longest delay both an hour, the hold cannot run out while the test is
    // running, and its length is known exactly.
    RunningService service([] {
        auto options = RunningService::default_options();
        options.throttle.first_delay = std::chrono::hours(1);
        options.throttle.longest_delay = std::chrono::hours(1);
        return options;
    }());
    service.register_account("singer");
    service.register_account("listener");
    // The fifth failure is still answered 401; the hold it starts is met by the next request.
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(service.post("/login", sign_in_body("singer", "wrong horse!")).status, 401) << attempt;
    // The capitals show that failures are counted for the login whatever its letter case, so
    // respelling it does not escape the hold.
    auto held = service.post("/login", sign_in_body("SINGER", "correct horse"));
    EXPECT_EQ(held.status, 429) << "even the right password waits";
    // A few milliseconds of the hour have already passed, so the remaining time has to be rounded
    // up: rounded down it would read 3599.
    EXPECT_EQ(held.header("Retry-After"), "3600");
    error_text(held);

    EXPECT_EQ(service.post("/login", sign_in_body("listener", "correct horse")).status, 200)
        << "other logins from the same address still sign in";
    // Sent while the hold is still on, so the count must belong to the pair of login and address,
    // and a stranger's failures cannot lock the owner out everywhere.
    EXPECT_EQ(post_from(service, "127.0.0.2", "/login", sign_in_body("singer", "correct horse")).status, 200)
        << "the owner signs in from elsewhere";
}

TEST(Accounts, RegistrationsFromOneAddressAreThrottled)
{
    RunningService service([] {
        auto options = RunningService::default_options();
        options.throttle.registrations_per_address = 2;
        options.throttle.registration_window = std::chrono::hours(1);
        return options;
    }());
    // These two use up the limit of 2 for this address, so the third registration is the first to
    // be held.
    service.register_account("first");
    service.register_account("second");
    auto refused = service.post("/register", sign_in_body("third", "correct horse"));
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_FALSE(refused.header("Retry-After").empty());
    error_text(refused);
    EXPECT_FALSE(checked(service.store->find_account_by_login("third")));
    // The same login and password as in the refused request, so the address alone makes the
    // difference.
    EXPECT_EQ(post_from(service, "127.0.0.2", "/register", sign_in_body("third", "correct horse")).status, 200)
        << "another address registers";
    // This address is still over its limit, yet the answer is 400 and not 429: bad details must be
    // reported ahead of the throttle.
    EXPECT_EQ(service.post("/register", sign_in_body("bad login!", "correct horse")).status, 400)
        << "a request refused for its details is told so, not held";
}

TEST(Accounts, SignedInRoutesRefuseAMissingOrWrongToken)
{
    RunningService service;
    const auto token = service.register_account("singer");
    struct Case {
        const char* what;
        httplib::Headers headers;
    };
    // The cut token has 63 digits and the capitals are the right length in the wrong case, so both
    // fail on form. The row of "f" is well formed and fails only because no account holds it.
    const Case cases[] = {
        { "no header", {} },
        { "another scheme", { { "Authorization", "Basic " + token } } },
        { "no token", { { "Authorization", "Bearer " } } },
        { "a token in capitals", { { "Authorization", "Bearer " + std::string(64, 'A') } } },
        { "a cut token", { { "Authorization", "Bearer " + token.substr(1) } } },
        { "an unknown token", { { "Authorization", "Bearer " + std::string(64, 'f') } } },
    };
    for (const auto& [what, headers] : cases) {
        auto reply = service.request("GET", "/me", "", headers);
        EXPECT_EQ(reply.status, 401) << what;
        // One text for all the cases, so the answer does not tell a malformed token from an
        // unknown one.
        EXPECT_EQ(error_text(reply), "Войдите в аккаунт") << what;
    }
    // The real token still works, so the refusals above came from the headers and not from a
    // broken route.
    EXPECT_EQ(service.get("/me", token).status, 200);
}

} // namespace
