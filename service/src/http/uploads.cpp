#include "http/uploads.hpp"

#include "audio/claimed_audio.hpp"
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
    auto name = trimmed(without_hidden_characters(sent, ""));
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

// The texts of the form the upload reads, the file's name included.
constexpr std::string_view text_fields[] = { "collection", "title", "artist", "allow_download" };

bool form_texts_are_valid(const Request& request, const FormPart& file)
{
    return is_valid_text(file.filename) && std::all_of(std::begin(text_fields), std::end(text_fields), [&](auto name) {
        const auto* part = request.form_part(name);
        return !part || is_valid_text(part->content);
    });
}

Result<Answer> upload(
    Store& store, const AudioFiles& audio, const Request& request, const Account& account, std::size_t max_file_bytes)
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
    if (file->content.size() > max_file_bytes)
        return error_answer(413, "Файл больше " + std::to_string(max_file_bytes >> 20) + " МБ");
    if (!form_texts_are_valid(request, *file))
        return error_answer(400, "Текст формы должен быть в кодировке UTF-8");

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

    // The file comes first, under a claim: a crash before the track is added leaves only a file nothing names, which
    // goes at the next start, never a track without its audio. Refused or withdrawn, it goes at once.
    ClaimedAudio claimed(store, audio);
    const auto stored = KELVO_TRY(claimed.store(file->content, now));
    if (!stored.ok())
        return error_answer(507, disk_full_text);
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
    if (auto released = claimed.release(); !released.ok())
        log_fault(request, released.error());
    if (!added.ok())
        return refusal_of(added.refusal());
    const auto& track = added.value();
    return ok_answer(Json { { "id", track.id }, { "bytes", track.bytes }, { "sha256", track.sha256 } });
}

Result<Answer> withdraw(Store& store, const AudioFiles& audio, const Request& request, const Account& account)
{
    auto read = read_json_texts(request, { "id" });
    if (!read.ok())
        return read.refusal();
    const auto& [body, texts] = read.value();
    const auto& id = texts[0];
    if (id.empty())
        return error_answer(400, no_track_named);
    // The version is the one /pin/state answered, sent back as it came: a number.
    const auto version = body.find("pinVersion");
    if (version == body.end() || !version->is_number_integer())
        return error_answer(400, "Не указана версия PIN-кода");
    switch (KELVO_TRY(store.withdraw_track(account.id, id, version->get<std::int64_t>()))) {
    case Withdrawal::withdrawn:
        // The track is gone whatever happens to its file: a file that stays is removed at the next tidy.
        if (auto removed = remove_unused_audio(store, audio); !removed.ok())
            log_fault(request, removed.error());
        return ok_answer(Json { { "id", id }, { "withdrawn", true } });
    case Withdrawal::not_found:
        return error_answer(404, "Трек не найден");
    case Withdrawal::not_yours:
        return error_answer(403, "Снять с публикации можно только свой трек");
    case Withdrawal::stale_pin_version:
        return error_answer(409, "PIN-код был сброшен. Обновите состояние PIN и повторите");
    }
    return make_error("an unknown withdrawal outcome");
}

} // namespace

void add_upload_routes(Routes& routes, const AudioFiles& audio, std::size_t max_file_bytes)
{
    auto& store = routes.store();
    routes.post_signed_in("/upload", [&store, &audio, max_file_bytes](const Request& request, const Account& account) {
        return upload(store, audio, request, account, max_file_bytes);
    });
    routes.delete_signed_in("/track", [&store, &audio](const Request& request, const Account& account) {
        return withdraw(store, audio, request, account);
    });
}

} // namespace kelvo::service::http
