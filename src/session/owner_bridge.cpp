/*
 * Turns the owner session record into JSON and back, so that what one direction writes the other
 * can read. Reading checks only the shape of the members and stops at the first that fails; what a
 * token or endpoint may contain is for the caller to check.
 */
#include "session/owner_bridge.hpp"

namespace kelvo::session {

Result<OwnerBridge> owner_bridge_from_json(const Json& value)
{
    if (!value.is_object())
        return make_error(std::string("invalid type: expected an owner session object, found ") + value.type_name());
    OwnerBridge record;
    record.token = KELVO_TRY(json_string_member(value, "token"));
    record.endpoint = KELVO_TRY(json_string_member(value, "endpoint"));
    auto expires = value.find("expires");
    if (expires == value.end())
        return make_error("missing field `expires`");
    // The JSON reader keeps the three number kinds apart: only an unsigned integer is an expiry.
    if (!expires->is_number_unsigned())
        return make_error("invalid value for `expires`: " + expires->dump() + ", expected a non-negative integer");
    // Values such as -1 and 5.0 were refused above, so this conversion neither wraps nor
    // truncates.
    record.expires = expires->get<std::uint64_t>();
    return record;
}

Json owner_bridge_to_json(const OwnerBridge& record)
{
    Json object = Json::object();
    object["token"] = record.token;
    object["endpoint"] = record.endpoint;
    object["expires"] = record.expires;
    return object;
}

} // namespace kelvo::session
