/*
 * Builds JSON answers and reads the JSON bodies of requests. A body passes through
 * read_json_object, which checks type, size and syntax in that order, and then through text_member
 * once for each name asked for. The first check that fails yields a finished error answer, which a
 * route can return as it is.
 */
#include "http/json_answers.hpp"

namespace kelvo::service::http {

Answer ok_answer(Json body) { return Answer { 200, std::move(body) }; }

Answer error_answer(int status, std::string_view text)
{
    return Answer { status, Json { { "error", std::string(text) } } };
}

std::string_view status_text(int status)
{
    // A status without a text of its own falls to the default: 502 reads as a server error, 409 as
    // a refused request.
    switch (status) {
    case 400:
        return "Неверный запрос";
    case 401:
        return "Войдите в аккаунт";
    case 403:
        return "Доступ запрещён";
    case 404:
        return "Не найдено";
    case 405:
        return "Метод не поддерживается";
    case 413:
        return "Слишком большой запрос";
    case 414:
        return "Слишком длинный адрес запроса";
    case 416:
        return "Неверный диапазон";
    case 429:
        return "Слишком много попыток, попробуйте позже";
    case 431:
        return "Слишком большие заголовки запроса";
    case 503:
        return "Сервер занят, попробуйте чуть позже";
    case 505:
        return "Версия HTTP не поддерживается";
    case 507:
        return disk_full_text;
    default:
        return status >= 500 ? "Внутренняя ошибка сервера" : "Запрос отклонён";
    }
}

namespace {

// The media type of a Content-Type value, without its parameters (such as charset) and the blanks around it.
std::string_view media_type_of(std::string_view content_type)
{
    // Without a semicolon, find gives npos and the whole value is kept; "application/json;
    // charset=utf-8" becomes "application/json".
    content_type = content_type.substr(0, content_type.find(';'));
    const auto first = content_type.find_first_not_of(" \t");
    // For an empty or blank value, substr below would throw on npos.
    if (first == std::string_view::npos)
        return {};
    return content_type.substr(first, content_type.find_last_not_of(" \t") - first + 1);
}

Outcome<Json, Answer> read_json_object(const Request& request)
{
    // Only a JSON body named so: a page of another origin can send a form or text without asking first, but this
    // type only after a preflight, which CORS answers for the allowed origins alone.
    if (!equals_ignoring_case(media_type_of(request.header("Content-Type")), "application/json"))
        return error_answer(415, "Тело запроса отправляется как application/json");
    // Exactly 65536 bytes still pass.
    if (request.body.size() > max_json_body_bytes)
        return error_answer(413, status_text(413));
    auto parsed = parse_json(request.body);
    // Valid JSON that is an array, a number or a string is refused too, since members are looked
    // up by name next.
    if (!parsed.ok() || !parsed->is_object())
        return error_answer(400, "Тело запроса должно быть объектом JSON");
    return std::move(parsed).value();
}

Outcome<std::string, Answer> text_member(const Json& object, std::string_view name)
{
    auto found = object.find(std::string(name));
    if (found == object.end() || found->is_null())
        return std::string();
    // A number or boolean is refused, not converted to text.
    if (!found->is_string())
        return error_answer(400, "Поле «" + std::string(name) + "» должно быть строкой");
    return found->get<std::string>();
}

} // namespace

Outcome<JsonRequest, Answer> read_json_texts(const Request& request, std::initializer_list<std::string_view> names)
{
    auto body = read_json_object(request);
    if (!body.ok())
        return body.refusal();
    JsonRequest read { .body = body.value(), .texts = {} };
    // One wrong member refuses the whole request, so a successful result has exactly one text per
    // name and callers may index `texts` without checking its size.
    for (const auto name : names) {
        auto text = text_member(read.body, name);
        if (!text.ok())
            return text.refusal();
        read.texts.push_back(text.value());
    }
    return read;
}

} // namespace kelvo::service::http
