#pragma once

#include "base/result.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelvo {

// Objects keep their members in insertion order: records are written in the order callers rely on.
using Json = nlohmann::ordered_json;

// Parses JSON text; a failure carries the reader's own message so callers can answer it unchanged.
inline Result<Json> parse_json(std::string_view text)
{
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return make_error(error.what());
    }
}

// Serialises without ever throwing: text that is not valid UTF-8 is written with U+FFFD.
inline std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An object's member `key`, or "missing field `key`": the texts records read from JSON answer with.
inline Result<const Json*> json_member(const Json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end())
        return make_error(std::string("missing field `") + key + "`");
    return &*it;
}

// An object's member `key` that must be a string.
inline Result<std::string> json_string_member(const Json& object, const char* key)
{
    const Json* value = KELVO_TRY(json_member(object, key));
    if (!value->is_string())
        return make_error(
            std::string("invalid type for `") + key + "`: expected a string, found " + value->type_name());
    return value->get<std::string>();
}

// Text as a JSON string literal, quotes and escapes included: how messages quote names they were given.
inline std::string json_quoted(std::string_view text) { return dump_json(Json(text)); }

} // namespace kelvo
