/*
 * Makes random ids and reads stored names back into typed values. An unreadable scope name is an
 * ordinary empty answer, while an unknown period or status word is an error, since only a damaged
 * or foreign database would hold one.
 */
#include "store/store_values.hpp"

#include <algorithm>
#include <openssl/rand.h>

namespace kelvo::service::store_values {

Result<std::string> random_text(std::string_view alphabet, std::size_t length)
{
    // The string holds one raw byte per letter, then each is overwritten in place: with 16
    // letters, byte 43 picks index 11.
    std::string bytes(length, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(length)) != 1)
        return make_error("the random number generator failed");
    // The alphabets have 16 or 32 letters, so taking the byte modulo their size keeps every letter equally likely.
    for (char& c : bytes)
        c = alphabet[static_cast<unsigned char>(c) % alphabet.size()];
    return bytes;
}

std::optional<ScopeName> read_pin_scope(std::string_view scope)
{
    if (scope == anonymous_pin_scope)
        return ScopeName {};
    constexpr std::string_view account_prefix = "acct:";
    if (!scope.starts_with(account_prefix))
        return std::nullopt;
    auto digits = scope.substr(account_prefix.size());
    // Eighteen digits fit a 64-bit id, so `stoll` cannot overflow. Refusing a leading zero leaves
    // one spelling per account: "acct:7" reads as 7, "acct:07" as nothing.
    if (digits.empty() || digits.size() > 18 || digits.front() == '0'
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return ScopeName { .account = std::stoll(std::string(digits)) };
}

Result<Period> period_from(std::string_view name)
{
    for (auto period : { Period::month, Period::year }) {
        if (period_name(period) == name)
            return period;
    }
    return make_error("unknown order period \"" + std::string(name) + "\" in the database");
}

Result<OrderStatus> order_status_from(std::string_view name)
{
    for (auto status : { OrderStatus::pending, OrderStatus::paid, OrderStatus::rejected, OrderStatus::cancelled }) {
        if (order_status_name(status) == name)
            return status;
    }
    return make_error("unknown order status \"" + std::string(name) + "\" in the database");
}

} // namespace kelvo::service::store_values
