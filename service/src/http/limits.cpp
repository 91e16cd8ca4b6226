/*
 * Works out an account's limits at a given moment: the house owner's are fixed, the others come
 * from the plan that its payment dates leave in force.
 */
#include "http/limits.hpp"

#include "http/plans.hpp"

namespace kelvo::service::http {

Limits limits_of(const Account& account, Time now)
{
    if (account.house_owner) {
        return {
            .role = std::string(owner_role), .quota_bytes = owner_storage_bytes, .collections = owner_collections
        };
    }
    const Plan* plan = find_plan(account.role);
    Limits limits { .role = account.role };
    const bool paid = plan && account.role != free_plan;
    // Paid until day 100: the plan holds through day 99, grace runs from day 100 to before day
    // 130, then the free plan applies.
    if (paid && account.paid_until && *account.paid_until > now) {
        limits.until = account.paid_until;
    } else if (paid && account.paid_until && *account.paid_until + grace_period > now) {
        limits.until = account.paid_until;
        limits.grace = *account.paid_until + grace_period;
    } else {
        limits.role = std::string(free_plan);
        plan = find_plan(free_plan);
    }
    limits.quota_bytes = plan->bytes;
    limits.most_tracks = plan->tracks;
    limits.collections = plan->collections;
    limits.keep_tracks_for = plan->keep_tracks_for;
    // Added to whichever plan was chosen above, the free one included.
    if (account.extra_until && *account.extra_until > now)
        limits.quota_bytes += find_plan(extra_storage_plan)->bytes;
    return limits;
}

} // namespace kelvo::service::http
