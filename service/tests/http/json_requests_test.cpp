// What every route that reads a JSON body takes: a JSON object sent as application/json, nothing else.

#include "members.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// The body as it is with this Content-Type header, or with none when the type is empty.
int status_of(const RunningService& service, const std::string& method, const std::string& path, const Json& body,
    const Member& caller, const std::string& type)
{
    httplib::Client client("127.0.0.1", service.port);
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = caller.headers();
    if (!type.empty())
        request.set_header("Content-Type", type);
    request.body = dump_json(body);
    auto result = client.send(request);
    if (!result)
        throw std::runtime_error(method + " " + path + ": " + httplib::to_string(result.error()));
    if (result->status == 415)
        EXPECT_FALSE(checked(parse_json(result->body)).value("error", "").empty()) << result->body;
    return result->status;
}

TEST(JsonRequests, OnlyApplicationJsonBodiesAreRead)
{
    RunningService service;
    const auto singer = join(service, "singer");
    struct Route {
        std::string method;
        std::string path;
        Json body;
    };
    const Route routes[] = {
        { "POST", "/register", { { "login", "fresh" }, { "password", "correct horse" } } },
        { "POST", "/login", { { "login", "singer" }, { "password", "correct horse" } } },
        { "POST", "/vote", { { "id", "t0" } } },
        { "POST", "/collection", { { "name", "Альбом" } } },
        { "POST", "/orders", { { "product", "artist" }, { "period", "month" }, { "provider", "yookassa" } } },
        { "POST", "/orders/cancel", { { "id", "0" } } },
        { "DELETE", "/track", { { "id", "t0" }, { "pinVersion", 1 } } },
    };
    // What a page of any origin may send without asking first (a form of fields, text), and near misses.
    const std::string refused[] = { "text/plain", "text/plain; charset=utf-8", "application/x-www-form-urlencoded",
        "application/jsonp", "application/json-seq", "json", "" };
    for (const auto& [method, path, body] : routes) {
        for (const auto& type : refused)
            EXPECT_EQ(status_of(service, method, path, body, singer, type), 415) << path << " as «" << type << "»";
    }
    EXPECT_FALSE(checked(service.store->find_account_by_login("fresh"))) << "a refused body changes nothing";

    const std::string accepted[] = { "application/json", "Application/JSON", "application/json; charset=utf-8",
        "application/json ;charset=UTF-8" };
    for (const auto& [method, path, body] : routes) {
        for (const auto& type : accepted)
            EXPECT_NE(status_of(service, method, path, body, singer, type), 415) << path << " as «" << type << "»";
    }
    EXPECT_TRUE(checked(service.store->find_account_by_login("fresh"))) << "an accepted body is read";
}

} // namespace
