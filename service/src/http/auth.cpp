/*
 * Finds the account behind a bearer token by the token's hash; text without a token's form never
 * reaches the store.
 */
#include "http/auth.hpp"

#include "http/tokens.hpp"

namespace kelvo::service::http {

Result<std::optional<Account>> account_for_request(Store& store, const Request& request)
{
    const auto token = bearer_token(request.header("Authorization"));
    if (!is_token_text(token))
        return std::optional<Account> {};
    return store.account_for_token_hash(token_hash(token));
}

} // namespace kelvo::service::http
