/*
 * Answers signed-in callers about their orders and their partner standing. A request passes from
 * the registered lambda to a handler, which checks the texts in the JSON body, calls the store and
 * turns what it returns into JSON. A request that breaks a rule gets an ordinary error answer with
 * its status code, while a store failure travels up as an error Result for the route layer to log
 * and answer. The handlers keep no state of their own, so the store holds everything that lasts
 * between requests.
 */
#include "http/orders.hpp"

#include "http/limits.hpp"
#include "http/plans.hpp"

namespace kelvo::service::http {

namespace {

// A partner earns this share of what the people they invited pay, in roubles.
constexpr std::int64_t referral_percent = 10;
constexpr std::string_view rouble_currency = "RUB";
constexpr std::string_view stars_currency = "XTR";

// Listing and creating share this shape, so a client can read a new order as it reads a listed
// one.
Json order_json(const Order& order)
{
    return Json {
        { "id", order.id },
        { "product", order.product },
        { "period", period_name(order.period) },
        { "provider", order.provider },
        { "amount", order.amount },
        { "currency", order.currency },
        { "status", order_status_name(order.status) },
    };
}

Result<Answer> list_orders(Store& store, const Account& account)
{
    Json list = Json::array();
    for (const auto& order : KELVO_TRY(store.orders_of(account.id)))
        list.push_back(order_json(order));
    return ok_answer(std::move(list));
}

Result<Answer> create_order(Store& store, const Request& request, const Account& account)
{
    // The texts come back in the order of the names asked for, so the indexes below must change
    // together with this list.
    auto read = read_json_texts(request, { "product", "period", "provider" });
    if (!read.ok())
        return read.refusal();
    const auto& product = read.value().texts[0];
    const auto& period = read.value().texts[1];
    const auto& provider = read.value().texts[2];
    // The free plan is in the same table as the paid ones, so finding the product is not enough:
    // it is refused by its id.
    const Plan* plan = find_plan(product);
    if (!plan || plan->id == free_plan)
        return error_answer(400, "Неизвестный тариф");
    // With the two accepted words checked here, the later test for "year" can take everything else
    // as a month.
    if (period != "month" && period != "year")
        return error_answer(400, "Период оплаты: месяц или год");
    const bool stars = provider == "stars";
    if (!stars && provider != "yookassa")
        return error_answer(400, "Неизвестный способ оплаты");
    if (account.house_owner)
        return error_answer(403, "Владельцу Tarvine подписка не нужна");
    // The extra storage adds to a paid plan, so the role the account has at this moment decides
    // whether it may be ordered.
    const auto limits = limits_of(account, now_seconds());
    if (plan->id == extra_storage_plan && limits.role == free_plan)
        return error_answer(403, "Дополнительное место подключается к платному тарифу");

    const bool yearly = period == "year";
    // The rouble price is worked out for a stars order too, because the referral reward is counted
    // from it whatever the currency paid.
    const std::int64_t roubles = yearly ? plan->year_rub : plan->month_rub;
    const std::int64_t stars_price = yearly ? plan->year_xtr : plan->month_xtr;
    // The reward multiplies before it divides, as whole numbers would turn 10 / 100 into 0, and
    // the division drops the fraction. A month of "artist" paid in stars has the amount 100 and
    // the currency XTR, with a reward of 199 * 10 / 100 = 19 roubles; a year gives 1990 * 10 / 100
    // = 199.
    auto order = KELVO_TRY(store.create_order(
        NewOrder {
            .account = account.id,
            .product = std::string(plan->id),
            .period = yearly ? Period::year : Period::month,
            .provider = provider,
            .amount = stars ? stars_price : roubles,
            .currency = std::string(stars ? stars_currency : rouble_currency),
            .referral_reward = roubles * referral_percent / 100,
        },
        now_seconds()));
    return ok_answer(order_json(order));
}

Result<Answer> cancel_order(Store& store, const Request& request, const Account& account)
{
    auto read = read_json_texts(request, { "id" });
    if (!read.ok())
        return read.refusal();
    const auto& id = read.value().texts[0];
    // One store call both attempts the change and says why it was not made, so no status read
    // beforehand can go stale here.
    switch (KELVO_TRY(store.cancel_order(account.id, id, now_seconds()))) {
    case OrderChange::done:
        return ok_answer(Json { { "id", id }, { "status", order_status_name(OrderStatus::cancelled) } });
    case OrderChange::not_found:
        return error_answer(404, "Счёт не найден");
    case OrderChange::not_pending:
        return error_answer(409, "Отменить можно только неоплаченный счёт");
    }
    // Reached only by a value outside the three cases; as an error Result it becomes a fault
    // answer, not a client's mistake.
    return make_error("an unknown order change");
}

Result<Answer> partner(Store& store, const Account& account)
{
    auto found = KELVO_TRY(store.partner_of(account.id));
    Json rewards = Json::array();
    for (const auto& reward : found.rewards)
        rewards.push_back({ { "amount", reward.amount }, { "status", reward.status } });
    // The share in the mode text is written out by hand, so changing referral_percent means
    // changing this text too.
    return ok_answer(Json {
        { "enabled", true },
        { "mode", "в тестовом режиме: 10 % от оплат приглашённых" },
        { "invited", found.invited },
        { "code", found.code },
        { "rewards", std::move(rewards) },
    });
}

} // namespace

void add_orders_routes(Routes& routes)
{
    // The lambdas keep a reference to the store, which therefore has to outlive the registered
    // routes.
    auto& store = routes.store();
    routes.get_signed_in(
        "/orders", [&store](const Request&, const Account& account) { return list_orders(store, account); });
    routes.post_signed_in("/orders",
        [&store](const Request& request, const Account& account) { return create_order(store, request, account); });
    routes.post_signed_in("/orders/cancel",
        [&store](const Request& request, const Account& account) { return cancel_order(store, request, account); });
    routes.get_signed_in(
        "/partner", [&store](const Request&, const Account& account) { return partner(store, account); });
}

} // namespace kelvo::service::http
