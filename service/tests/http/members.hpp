#pragma once

// Accounts for the HTTP tests: made through the API (members) or the store (the house owner), with what a
// test needs to act for them.

#include "clock.hpp"
#include "http/tokens.hpp"
#include "service_fixture.hpp"

#include <chrono>
#include <string>

namespace kelvo::service::testing {

struct Member {
    std::string token;
    AccountId id {};

    httplib::Headers headers() const { return { { "Authorization", "Bearer " + token } }; }
};

inline Member join(RunningService& service, const std::string& login, const std::string& ref = "")
{
    auto reply = service.post(
        "/register", { { "name", "" }, { "login", login }, { "password", "correct horse" }, { "ref", ref } });
    EXPECT_EQ(reply.status, 200) << reply.body;
    Member member { .token = reply.body.value("token", "") };
    member.id = checked(service.store->find_account_by_login(login))->id;
    return member;
}

// The house owner signs in elsewhere; here it simply holds a known token.
inline Member house_owner(RunningService& service)
{
    auto created = checked(service.store->create_account(
        { .login = "house", .name = "Tarvine", .password_hash = "unused", .kind = AccountKind::house_owner },
        now_seconds()));
    Member owner { .token = std::string(64, 'b'), .id = created.value().id };
    checked(service.store->add_token(owner.id, http::token_hash(owner.token), now_seconds()));
    return owner;
}

} // namespace kelvo::service::testing
