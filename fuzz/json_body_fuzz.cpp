// Fuzzes how the music service's routes read a JSON body and the rules they check its texts against. The input is a
// Content-Type value, a newline, and the body. Every invariant breach ends in __builtin_trap so the fuzzer keeps the
// input.

#include "base/utf8.hpp"
#include "http/json_answers.hpp"
#include "http/passwords.hpp"
#include "http/text_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

using namespace kelvo;
using namespace kelvo::service::http;

static void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

static bool is_json_type(std::string_view type)
{
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return false;
    type = type.substr(first, type.find_last_not_of(" \t") - first + 1);
    return equals_ignoring_case(type, "application/json");
}

static void check_text(const std::string& text)
{
    // What JSON gives is UTF-8; the rules keep it so, and a displayable name holds nothing hidden.
    require(is_valid_text(text));
    const auto label = label_text(text);
    require(is_valid_text(label));
    require(utf8::each_code_point(
        label, [](std::uint32_t c) { return !is_control_character(c) && !is_reordering_mark(c); }));
    require(label.size() <= text.size());
    require(is_displayable_name(label));
    require(!is_displayable_name(text) || label == trimmed(text));
    require(character_count(text) <= text.size());
    if (is_valid_login(text))
        require(is_displayable_name(text) && !is_blank(text));
    const auto problem = new_password_problem(text);
    require(problem != PasswordProblem::not_text);
    if (!problem)
        require(!is_blank(text) && character_count(text) >= min_password_length);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const auto type = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const auto body = newline == std::string_view::npos ? input : input.substr(newline + 1);

    Request request;
    request.method = "POST";
    request.path = "/register";
    if (newline != std::string_view::npos)
        request.headers.emplace_back("Content-Type", type);
    request.body = body;

    const auto read = read_json_texts(request, { "login", "password", "name", "ref" });
    if (!read.ok()) {
        const auto& answer = read.refusal();
        require(answer.status == 400 || answer.status == 413 || answer.status == 415);
        require(answer.status != 415 || !is_json_type(type) || newline == std::string_view::npos);
        const auto* json = std::get_if<Json>(&answer.body);
        require(json && json->is_object() && json->contains("error") && (*json)["error"].is_string());
        return 0;
    }
    require(newline != std::string_view::npos && is_json_type(type));
    require(body.size() <= max_json_body_bytes);
    require(read.value().body.is_object());
    require(read.value().texts.size() == 4);
    for (const auto& text : read.value().texts)
        check_text(text);
    return 0;
}
