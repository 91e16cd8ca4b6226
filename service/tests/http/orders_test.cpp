/*
 * Takes orders through their whole life over HTTP: placed, listed, cancelled, refused and
 * rewarded. Members place and read orders with their own tokens, while the operator's part is
 * played by calling confirm_order on the running service's store. An order has no effect on the
 * plan or on a partner's rewards until that call, so the tests read the state on both sides of it.
 * Every test starts its own service, so accounts and orders are not shared between them.
 */
#include "members.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// Nothing is checked here, so the refusal cases can pass products, periods and providers that do
// not exist. The defaults make a valid monthly order paid in roubles.
Json order_body(
    const std::string& product, const std::string& period = "month", const std::string& provider = "yookassa")
{
    return { { "product", product }, { "period", period }, { "provider", provider } };
}

TEST(Orders, ATestOrderWaitsForTheOperatorAndThenChangesThePlan)
{
    RunningService service;
    auto singer = join(service, "singer");

    auto created = service.post("/orders", order_body("artist", "year"), singer.headers());
    ASSERT_EQ(created.status, 200) << created.body;
    const auto id = created.body["id"].get<std::string>();
    EXPECT_GE(id.size(), 8u) << "the player shows the first eight characters";
    EXPECT_EQ(created.body["amount"], 1990);
    EXPECT_EQ(created.body["currency"], "RUB");
    EXPECT_EQ(created.body["status"], "pending");

    // A second order is accepted while the first is still pending. The provider decides the
    // currency: stars gives XTR, the default gave RUB.
    auto stars = service.post("/orders", order_body("artist_pro", "month", "stars"), singer.headers());
    ASSERT_EQ(stars.status, 200) << stars.body;
    EXPECT_EQ(stars.body["amount"], 250);
    EXPECT_EQ(stars.body["currency"], "XTR");

    auto listed = service.get("/orders", singer.token);
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_TRUE(listed.body.is_array());
    ASSERT_EQ(listed.body.size(), 2u);
    // The later checks rely on this order: index 0 is the stars order and index 1 the yearly one.
    EXPECT_EQ(listed.body[0]["id"], stars.body["id"]) << "newest first";
    for (const auto& order : listed.body) {
        for (const auto* field : { "id", "product", "amount", "currency", "status" })
            EXPECT_TRUE(order.contains(field)) << order;
    }
    EXPECT_EQ(service.get("/me", singer.token).body["role"], "free") << "nothing changes before the operator acts";

    // Stands for the operator's confirmation. It must come after the check of the free role above,
    // as it is what sets the role, the end date and the quota read next.
    ASSERT_EQ(checked(service.store->confirm_order(id, now_seconds())), OrderChange::done);
    auto me = service.get("/me", singer.token).body;
    EXPECT_EQ(me["role"], "artist");
    EXPECT_TRUE(me.contains("until"));
    EXPECT_EQ(me["quota"], 2'000'000'000);
    EXPECT_EQ(service.get("/orders", singer.token).body[1]["status"], "paid");

    // Cancelling: only one's own, only while pending.
    auto other = join(service, "other");
    const auto stars_id = stars.body["id"].get<std::string>();
    // The order is still pending here, so the 404 comes from whose it is and not from its state.
    // The next line is the reverse: the right member, but an order already paid, hence 409.
    EXPECT_EQ(service.post("/orders/cancel", { { "id", stars_id } }, other.headers()).status, 404);
    EXPECT_EQ(service.post("/orders/cancel", { { "id", id } }, singer.headers()).status, 409);
    auto cancelled = service.post("/orders/cancel", { { "id", stars_id } }, singer.headers());
    ASSERT_EQ(cancelled.status, 200) << cancelled.body;
    EXPECT_EQ(service.get("/orders", singer.token).body[0]["status"], "cancelled");
    EXPECT_EQ(checked(service.store->confirm_order(stars_id, now_seconds())), OrderChange::not_pending)
        << "a cancelled order cannot be confirmed";
    EXPECT_EQ(service.get("/orders", other.token).body, Json::array());
}

TEST(Orders, RefusesWhatCannotBeOrdered)
{
    RunningService service;
    auto singer = join(service, "singer");
    auto owner = house_owner(service);
    struct Case {
        const char* what;
        Json body;
        // A reference, so singer and owner have to be declared before the table and outlive it.
        const Member& who;
        int status;
    };
    // 400 is for a body that names something that cannot be ordered by anyone, 403 for a valid
    // order that this account may not place: "extra" is a real product, refused here because the
    // singer is on the free plan.
    const Case cases[] = {
        { "the free plan", order_body("free"), singer, 400 },
        { "the owner's role", order_body("owner"), singer, 400 },
        { "an unknown plan", order_body("gold"), singer, 400 },
        { "an unknown period", order_body("artist", "week"), singer, 400 },
        { "an unknown provider", order_body("artist", "month", "cash"), singer, 400 },
        { "extra storage on the free plan", order_body("extra"), singer, 403 },
        { "a plan for the house owner", order_body("artist"), owner, 403 },
        { "a product that is a number", { { "product", 1 }, { "period", "month" }, { "provider", "stars" } }, singer,
            400 },
    };
    for (const auto& [what, body, who, status] : cases) {
        auto reply = service.post("/orders", body, who.headers());
        EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
        error_text(reply);
    }
    EXPECT_EQ(service.post("/orders", order_body("artist"), {}).status, 401);
    EXPECT_EQ(service.get("/orders", singer.token).body, Json::array()) << "refusals create nothing";
}

// The inviter's code goes in as ref at registration, which ties the new account to the partner;
// the reward then follows from confirming that account's order.
TEST(Orders, APartnerEarnsFromTheOrdersOfThoseItInvited)
{
    RunningService service;
    auto partner = join(service, "partner");
    auto before = service.get("/partner", partner.token);
    ASSERT_EQ(before.status, 200) << before.body;
    EXPECT_EQ(before.body["enabled"], true);
    EXPECT_TRUE(before.body["mode"].is_string());
    EXPECT_EQ(before.body["invited"], 0);
    EXPECT_EQ(before.body["rewards"], Json::array());
    const auto code = before.body["code"].get<std::string>();
    // An empty code is the default ref of join(), so going on with one would register a member
    // without an inviter and blur the cause of the later failures.
    ASSERT_FALSE(code.empty());

    auto invited = join(service, "invited", code);
    auto order = service.post("/orders", order_body("artist", "month", "stars"), invited.headers());
    ASSERT_EQ(order.status, 200) << order.body;
    EXPECT_EQ(service.get("/partner", partner.token).body["rewards"], Json::array()) << "nothing before payment";
    ASSERT_EQ(
        checked(service.store->confirm_order(order.body["id"].get<std::string>(), now_seconds())), OrderChange::done);

    auto after = service.get("/partner", partner.token).body;
    EXPECT_EQ(after["invited"], 1);
    // Compared as a whole list, so a second reward for the one order would fail too. The order was
    // paid in stars, yet the 19 is counted from roubles.
    EXPECT_EQ(after["rewards"], Json::array({ { { "amount", 19 }, { "status", "available" } } }))
        << "a tenth of the plan's rouble price, whatever the provider";
    // The tie counts one way: being invited does not add to one's own invitations.
    EXPECT_EQ(service.get("/partner", invited.token).body["invited"], 0);
}

} // namespace
