// Which route answers a path: the first of the request's method whose pattern matches the whole path, with its
// groups as the captures. Fixed starts and fixed paths are told apart without a regular expression; these cases pin
// that the shortcut never changes which route answers.

#include "http/connection.hpp"

#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace kelvo;
using namespace kelvo::service::http;

Handler named(const std::string& name)
{
    return [name](const Request&) { return Answer { .status = 200, .body = Json(name), .headers = {} }; };
}

TEST(RouteTable, FindsTheFirstRouteWhoseWholePatternMatches)
{
    RouteTable table;
    table.add("GET", "/catalog", named("catalog"));
    table.add("GET", R"(/audio/([^/]+))", named("audio"));
    table.add("GET", "/tracks?", named("track or tracks"));
    table.add("GET", "/a|/b", named("a or b"));
    table.add("GET", R"(/x(/y)?)", named("x"));
    table.add("GET", "/v{2}", named("vv"));
    table.add("GET", R"(/first/(.*))", named("first"));
    table.add("GET", "/first/shadowed", named("shadowed"));
    table.add("POST", "/catalog", named("posted"));

    struct Case {
        const char* method;
        const char* path;
        const char* route; // nullptr: none
        std::vector<std::string> captures;
    };
    const Case cases[] = {
        { "GET", "/catalog", "catalog", {} },
        { "HEAD", "/catalog", "catalog", {} },
        { "POST", "/catalog", "posted", {} },
        { "DELETE", "/catalog", nullptr, {} },
        { "GET", "/catalog/", nullptr, {} },
        { "GET", "/catalogue", nullptr, {} },
        { "GET", "/catalo", nullptr, {} },
        { "GET", "/audio/t1", "audio", { "t1" } },
        { "GET", "/audio/", nullptr, {} },
        { "GET", "/audio/t1/more", nullptr, {} },
        { "GET", "/track", "track or tracks", {} },
        { "GET", "/tracks", "track or tracks", {} },
        { "GET", "/a", "a or b", {} },
        { "GET", "/b", "a or b", {} },
        { "GET", "/x", "x", { "" } },
        { "GET", "/x/y", "x", { "/y" } },
        { "GET", "/vv", "vv", {} },
        { "GET", "/v", nullptr, {} },
        { "GET", "/first/shadowed", "first", { "shadowed" } },
    };
    for (const auto& [method, path, route, captures] : cases) {
        const std::string searched = path; // the captures are views into it
        const auto found = table.find(method, searched);
        ASSERT_EQ(found.has_value(), route != nullptr) << method << ' ' << path;
        if (!found)
            continue;
        const auto answer = (*found->handler)(Request {});
        EXPECT_EQ(std::get<Json>(answer.body).get<std::string>(), route) << method << ' ' << path;
        EXPECT_EQ(std::vector<std::string>(found->captures.begin(), found->captures.end()), captures)
            << method << ' ' << path;
    }
}

} // namespace
