#pragma once

// JSON answers and JSON requests: most routes answer a status and a JSON body. Refusals are answers too, with the
// Russian text the player shows to its user as it is.

#include "base/json.hpp"
#include "http/answer.hpp"
#include "http/request.hpp"
#include "store/store.hpp"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::service::http {

Answer ok_answer(Json body);
Answer error_answer(int status, std::string_view text);

// The text a bare status is answered with when nothing more specific is known (the library's own errors).
std::string_view status_text(int status);

// What a write the disk could not take answers, with status 507.
inline constexpr std::string_view disk_full_text = "На сервере закончилось место";
// A request about a track that names none.
inline constexpr std::string_view no_track_named = "Не указан трек";

// JSON bodies are small: anything longer is refused before it is parsed.
inline constexpr std::size_t max_json_body_bytes = std::size_t { 64 } * 1024;

// The request's JSON object and the named text members of it, in the order named (an absent or null member
// reads as empty text), or the answer that refuses the request: 415 unless its Content-Type is application/json
// (parameters such as charset allowed), 413 when it is too long, 400 when it is no JSON object.
struct JsonRequest {
    Json body;
    std::vector<std::string> texts;
};
Outcome<JsonRequest, Answer> read_json_texts(const Request& request, std::initializer_list<std::string_view> names);

} // namespace kelvo::service::http
