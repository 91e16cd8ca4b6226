#include "http/uploads.hpp"

#include "http/limits.hpp"
#include "http/text_rules.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

namespace kelvo::service::http {

namespace {

constexpr std::size_t max_title_length = 200;
constexpr std::size_t max_artist_length = 200;
constexpr std::size_t max_filename_bytes = 255;
// An ending longer than this is no file type: a long name is cut as a whole instead.
constexpr std::size_t max_extension_bytes = 16;

bool is_control(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Text for a label: control characters become blanks, blanks at either end go.
std::string label_text(std::string_view text)
{
    std::string cleaned(text);
    std::replace_if(cleaned.begin(), cleaned.end(), is_control, ' ');
    return trimmed(cleaned);
}

// At most `bytes` bytes of the text, never ending inside a UTF-8 character.
std::string_view cut_to_bytes(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xc0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

// The last component of the name the browser sent (some send a whole path), without control characters,
// short enough for any file system; empty when nothing usable is left.
std::string file_name_of(std::string_view sent)
{
    if (const auto separator = sent.find_last_of("/\\"); separator != std::string_view::npos)
        sent.remove_prefix(separator + 1);
    std::string name;
    std::copy_if(sent.begin(), sent.end(), std::back_inserter(name), [](char c) { return !is_control(c); });
    name = label_text(name);
    if (name == "." || name == "..")
        return {};
    if (name.size() <= max_filename_bytes)
        return name;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > max_extension_bytes)
        return std::string(cut_to_bytes(name, max_filename_bytes));
    const auto extension = name.substr(dot);
    return std::string(cut_to_bytes(name.substr(0, dot), max_filename_bytes - extension.size())) + extension;
}

std::string stem_of(std::string_view file_name)
{
    const auto dot = file_name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? file_name : file_name.substr(0, dot));
}

// A text part of the form; an absent part reads as empty text.
std::string form_field(const Request& request, std::string_view name)
{
    const auto* part = request.form_part(name);
    return part ? std::string(part->content) : std::string();
}

Answer refusal_of(TrackRefusal refusal)
{
    switch (refusal) {
    case TrackRefusal::unknown_collection:
        return error_answer(404, "Сборник не найден");
    case TrackRefusal::not_your_collection:
        return error_answer(403, "Это не ваш сборник");
    case TrackRefusal::over_quota:
        break;
    }
    return error_answer(413, "Недостаточно места в хранилище тарифа");
}

Result<Answer> upload(Store& store, const AudioFiles& audio, const Request& request, const Account& account)
{
    if (!request.is_multipart_form)
        return error_answer(400, "Файл отправляется формой multipart/form-data");
    const auto* file = request.form_part("audio");
    if (!file)
        return error_answer(400, "В запросе нет файла");
    if (request.form_part_count("audio") > 1)
        return error_answer(400, "Файлы публикуются по одному");
    if (file->content.empty())
        return error_answer(400, "Файл пустой");

    // Who may publish where: decided before anything is written.
    const auto collection_id = form_field(request, "collection");
    if (collection_id.empty())
        return error_answer(400, "Выберите сборник");
    const auto collection = KELVO_TRY(store.collection(collection_id));
    if (!collection)
        return refusal_of(TrackRefusal::unknown_collection);
    if (collection->owner != account.id)
        return refusal_of(TrackRefusal::not_your_collection);
    const auto now = now_seconds();
    const auto limits = limits_of(account, now);
    if (!limits.may_publish_into(collection_id))
        return error_answer(403, "Льготный период: загрузки остановлены");

    auto file_name = file_name_of(file->filename);
    auto title = label_text(form_field(request, "title"));
    if (title.empty())
        title = label_text(stem_of(file_name));
    if (title.empty())
        title = "Без названия";
    if (character_count(title) > max_title_length)
        return error_answer(400, "Название: не длиннее 200 символов");
    auto artist = collection_id == house_collection_id ? std::string(house_collection_name)
                                                       : label_text(form_field(request, "artist"));
    if (artist.empty())
        artist = account.name;
    if (character_count(artist) > max_artist_length)
        return error_answer(400, "Имя исполнителя: не длиннее 200 символов");
    if (file_name.empty())
        file_name = std::string(cut_to_bytes(title, max_filename_bytes - 4)) + ".mp3";

    if (!is_mp3(file->content))
        return error_answer(415, "Файл не похож на MP3");
    // The store checks the quota again when it adds the track; this early look keeps a refused upload from
    // leaving its file behind.
    const auto quota = limits.quota();
    const auto used = KELVO_TRY(store.usage(account.id));
    const auto size = static_cast<std::int64_t>(file->content.size());
    if (used.bytes + size > quota.bytes || used.tracks >= quota.tracks)
        return refusal_of(TrackRefusal::over_quota);

    // The file comes first: a crash before the track is added leaves only a file nothing names, which goes at the
    // next start, never a track without its audio.
    const auto stored = KELVO_TRY(audio.store(file->content));
    if (!stored.ok())
        return error_answer(507, "На сервере закончилось место");
    std::optional<Time> expires;
    if (limits.keep_tracks_for)
        expires = now + *limits.keep_tracks_for;
    const auto added = KELVO_TRY(store.add_track(account.id,
        NewTrack {
            .collection_id = collection_id,
            .filename = std::move(file_name),
            .title = std::move(title),
            .artist = std::move(artist),
            .is_protected = false,
            .allow_download = form_field(request, "allow_download") != "0",
            .bytes = stored.value().bytes,
            .sha256 = stored.value().sha256,
            .expires = expires,
        },
        quota, now));
    if (!added.ok())
        return refusal_of(added.refusal());
    const auto& track = added.value();
    return ok_answer(Json { { "id", track.id }, { "bytes", track.bytes }, { "sha256", track.sha256 } });
}

} // namespace

void add_upload_routes(Routes& routes, const AudioFiles& audio)
{
    auto& store = routes.store();
    routes.post_signed_in("/upload", [&store, &audio](const Request& request, const Account& account) {
        return upload(store, audio, request, account);
    });
}

} // namespace kelvo::service::http
