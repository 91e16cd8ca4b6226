/*
 * Posts upload forms to a running service and checks the outcome in the reply, the catalogue and
 * the audio folder on disk. Each test starts with one member who owns one collection, takes a form
 * filled with valid values and changes the fields it is about. Collections, paid orders and older
 * tracks are written straight into the store, so a test needs no other route to set them up and
 * can date them as it likes. Counting the files on disk shows whether a refused upload left
 * something behind, which the reply alone cannot tell.
 */
#include "http/uploads.hpp"
#include "members.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

using namespace kelvo;
using namespace kelvo::service;
using namespace kelvo::service::testing;

// The form the page sends, part for part in its order.
struct Form {
    // Collection and audio have no default: form() fills both, and a Form made without it would
    // send an empty collection and an empty file.
    std::string collection;
    std::string title { "Тон" };
    std::string artist { "Певица" };
    std::string audio;
    std::string filename { "Тон.mp3" };
    std::string allow_download { "1" };

    // Copies the fields as they are at the call, so a test must finish its changes before it calls
    // this. Only the audio part carries a file name and a content type.
    httplib::MultipartFormDataItems items() const
    {
        return {
            { "collection", collection, "", "" },
            { "title", title, "", "" },
            { "artist", artist, "", "" },
            { "audio", audio, filename, "audio/mpeg" },
            { "allow_download", allow_download, "", "" },
        };
    }
};

// googletest builds a new fixture for each test. The file counts rely on that, as they expect an
// audio folder that was empty when the test began.
class Uploads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The member has to come first, since the collection is created under its id.
        singer = join(service, "singer");
        songs = collection_of(singer, "Песни");
    }

    // The result has two layers: checked() takes off the outer one, and ok() on the rest says
    // whether the store accepted the collection. It has to be EXPECT here, because ASSERT cannot
    // be used in a function that returns a value.
    std::string collection_of(const Member& member, const std::string& name)
    {
        auto made = checked(service.store->create_collection(member.id, name, std::nullopt, now_seconds()));
        EXPECT_TRUE(made.ok());
        return made.value().id;
    }

    // The other fields keep their defaults, so what a test changes afterwards is the only
    // difference from a form that is accepted.
    Form form(const std::string& collection) const { return { .collection = collection, .audio = tone }; }

    // Fetches the catalogue afresh on each call, so it sees a track published just before. A
    // missing id is recorded as a failure here, where the id can be named, and an empty Json goes
    // back to the caller.
    Json catalogue_entry(const std::string& id)
    {
        const auto catalogue = service.get("/catalog").body;
        for (const auto& track : catalogue["tracks"]) {
            if (track["id"] == id)
                return track;
        }
        ADD_FAILURE() << id << " is not in the catalogue";
        return Json();
    }

    // Every file the audio folder holds, finished or not.
    std::size_t audio_files() const
    {
        std::size_t count = 0;
        // The walk is recursive because content lies in subfolders named after the start of its
        // digest. Those subfolders are entries too, hence the test for regular files.
        for (const auto& entry : fs::recursive_directory_iterator(service.audio->folder()))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    RunningService service;
    Member singer;
    std::string songs;
    const std::string tone = fixture_bytes("tone.mp3");
};

TEST_F(Uploads, APublishedFileReachesTheCatalogueAndIsServed)
{
    auto sent = form(songs);
    // Differs from the form's default of 1, so the 0 expected in the catalogue shows that the
    // field was read.
    sent.allow_download = "0";
    const auto reply = upload(service, singer.token, sent.items());
    ASSERT_EQ(reply.status, 200) << reply.body;
    // A reply without an id gives an empty string here, so the next check fails with the body
    // printed.
    const auto id = reply.body.value("id", "");
    ASSERT_FALSE(id.empty()) << reply.body;
    EXPECT_EQ(reply.body["bytes"], tone.size());

    const auto entry = catalogue_entry(id);
    EXPECT_EQ(entry["bytes"], tone.size());
    EXPECT_EQ(entry["sha256"], reply.body["sha256"]);
    // Storing the same bytes again gives the digest to compare with. It adds no file, because
    // content is kept once, so the count at the end of this test still holds.
    EXPECT_EQ(entry["sha256"], checked(service.audio->store(tone)).value().sha256);
    EXPECT_EQ(entry["title"], "Тон");
    EXPECT_EQ(entry["artist"], "Певица");
    EXPECT_EQ(entry["filename"], "Тон.mp3");
    EXPECT_EQ(entry["collection_id"], songs);
    EXPECT_EQ(entry["protected"], 0);
    EXPECT_EQ(entry["allow_download"], 0);

    // The track was published with allow_download 0, and its audio is still served here: the flag
    // does not close this route.
    const auto audio = fetch(service, "GET", "/audio/" + id);
    EXPECT_EQ(audio.status, 200);
    EXPECT_EQ(audio.body, tone);

    // A free account's uploads are kept for a week.
    const auto tracks = checked(service.store->tracks_of(singer.id));
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_TRUE(tracks[0].expires);
    // Measured from the track's own creation time and not from the clock, so the difference is
    // exactly seven days however slowly the test runs.
    const auto kept_for = *tracks[0].expires - tracks[0].created;
    EXPECT_EQ(kept_for, std::chrono::days(7));

    // This makes a second track with the same bytes; both tracks then share one file.
    EXPECT_EQ(upload(service, singer.token, form(songs).items()).status, 200);
    EXPECT_EQ(audio_files(), 1u) << "the same content twice is kept once";
}

TEST_F(Uploads, WhoMayPublishWhere)
{
    const auto other = join(service, "other");
    const auto others_songs = collection_of(other, "Чужие");
    const auto owner = house_owner(service);
    const auto owners_songs = collection_of(owner, "Личное");

    struct Case {
        const char* what;
        std::string token;
        std::string collection;
        int status;
    };
    // The rows with a bad token name the member's own collection, so only the token can cause the
    // 401. The rows after them use a good token, so only the collection can be the cause.
    const Case cases[] = {
        { "no token", "", songs, 401 },
        { "an unknown token", std::string(64, 'c'), songs, 401 },
        { "another account's collection", singer.token, others_songs, 403 },
        { "the house collection, by a member", singer.token, "tarvine", 403 },
        { "a collection that does not exist", singer.token, "c-nothing", 404 },
        { "no collection", singer.token, "", 400 },
        { "the house owner's own collection, by a member", singer.token, owners_songs, 403 },
    };
    for (const auto& [what, token, collection, status] : cases) {
        const auto reply = upload(service, token, form(collection).items());
        EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
        error_text(reply);
    }
    // One count after the loop covers the seven refusals together.
    EXPECT_EQ(audio_files(), 0u) << "refusals write no file";

    // The form still names its default artist, so the name found in the catalogue below must have
    // been put there by the service.
    const auto house = upload(service, owner.token, form("tarvine").items());
    ASSERT_EQ(house.status, 200) << house.body;
    const auto entry = catalogue_entry(house.body.value("id", ""));
    EXPECT_EQ(entry["artist"], "Tarvine") << "the house collection always publishes as Tarvine";
    EXPECT_EQ(entry["collection_id"], "tarvine");
    // The upload is listed under the owner's account although it went to the house collection. An
    // empty expiry means that the track has no end date.
    const auto house_tracks = checked(service.store->tracks_of(owner.id));
    ASSERT_EQ(house_tracks.size(), 1u);
    EXPECT_FALSE(house_tracks[0].expires) << "the house owner's uploads stay";
}

TEST_F(Uploads, WhatIsNoMp3IsRefusedAndNothingKept)
{
    const auto wav = fixture_bytes("tone.wav");
    auto text = form(songs);
    text.audio = "Просто текст, а не музыка.\n";
    text.filename = "song.mp3";
    auto sound = form(songs);
    // Only the bytes change: the part still calls itself an .mp3 of type audio/mpeg, so the 415
    // must come from the content.
    sound.audio = wav;
    auto empty = form(songs);
    empty.audio = "";
    auto first_frame = form(songs);
    // The fixture's first frame is 104 bytes long. It is a valid frame, but one alone does not
    // make an MP3.
    first_frame.audio = tone.substr(0, 104);

    struct Case {
        const char* what;
        httplib::MultipartFormDataItems items;
        int status;
    };
    // A file that is empty or absent makes the request itself wrong and gets 400; content that is
    // there but is no MP3 gets 415.
    const Case cases[] = {
        { "text named .mp3", text.items(), 415 },
        { "WAV", sound.items(), 415 },
        { "a single frame", first_frame.items(), 415 },
        { "an empty file", empty.items(), 400 },
        { "no file part", { { "collection", songs, "", "" }, { "title", "Тон", "", "" } }, 400 },
    };
    for (const auto& [what, items, status] : cases) {
        const auto reply = upload(service, singer.token, items);
        EXPECT_EQ(reply.status, status) << what << ": " << reply.body;
        error_text(reply);
    }
    const auto json = service.request("POST", "/upload", dump_json(Json { { "collection", songs } }), singer.headers());
    EXPECT_EQ(json.status, 400) << json.body;

    EXPECT_EQ(audio_files(), 0u);
    EXPECT_TRUE(service.get("/catalog").body["tracks"].empty());
}

TEST_F(Uploads, AFewFramesInFrontOfOtherDataAreNoMp3)
{
    std::string page = "<!doctype html><html><body>";
    // Whole script elements are added until the page reaches 256 KiB, so it ends at that size or
    // slightly above. The tone alone is accepted in other tests, so the refusal is due to what
    // follows it.
    while (page.size() < std::size_t { 256 } * 1024)
        page += "<script>document.title = 'не музыка';</script>";
    auto disguised = form(songs);
    disguised.audio = tone + page;
    const auto reply = upload(service, singer.token, disguised.items());
    EXPECT_EQ(reply.status, 415) << reply.body;
    error_text(reply);
    EXPECT_EQ(audio_files(), 0u);
}

TEST_F(Uploads, TheSizeLimitCountsTheFileAlone)
{
    // The form written out once, as the page sends it, with a file one byte over the limit: the longest title and the
    // other fields come on top of the file.
    const std::string boundary = "----kelvo-limit";
    // Writes one text part: boundary line, header, blank line, value, and the line break that must
    // precede the next boundary.
    const auto field = [&](const std::string& name, const std::string& value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // 200 characters is the longest title accepted; TitlesAndFileNamesAreTidied shows 201 being
    // refused.
    std::string body = field("collection", songs) + field("title", std::string(200, 't')) + field("artist", "Певица")
        + "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"big.mp3\"\r\nContent-Type: "
          "audio/mpeg\r\n\r\n";
    // The position of the file's first byte. Filling, cutting and the later erase all count from
    // it, so the parts before it do not blur the limit.
    const auto file_start = body.size();
    body.reserve(file_start + http::max_upload_file_bytes + 1024);
    while (body.size() - file_start < http::max_upload_file_bytes)
        body += tone;
    // The loop may overshoot by part of a tone, so this cuts the file back to exactly the limit.
    body.resize(file_start + http::max_upload_file_bytes);
    // The byte \xff is the one over the limit; the rest closes the form.
    body += "\xff\r\n--" + boundary + "--\r\n";
    // Holds the body by reference, so the second call sends it as it is after the erase. With no
    // reply at all there is no status to compare, so it throws.
    const auto send = [&] {
        httplib::Client client("127.0.0.1", service.port);
        auto result
            = client.Post("/upload", singer.headers(), body, ("multipart/form-data; boundary=" + boundary).c_str());
        if (!result)
            throw std::runtime_error("POST /upload: " + httplib::to_string(result.error()));
        return Reply { result->status, checked(parse_json(result->body)), result->headers };
    };

    const auto refused = send();
    EXPECT_EQ(refused.status, 413) << refused.body;
    error_text(refused);
    EXPECT_EQ(audio_files(), 0u);

    // The free plan's quota is smaller than the limit: this account pays for more.
    const auto order = checked(service.store->create_order(
        { .account = singer.id, .product = "artist", .provider = "yookassa", .amount = 199, .currency = "RUB" },
        now_seconds()));
    ASSERT_EQ(checked(service.store->confirm_order(order.id, now_seconds())), OrderChange::done);
    // Takes out only the \xff, which leaves a file of exactly the limit in an otherwise equal
    // form: the limit itself is allowed. The file may now end inside a frame, which the MP3 check
    // accepts.
    body.erase(file_start + http::max_upload_file_bytes, 1);
    const auto accepted = send();
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(accepted.body["bytes"], http::max_upload_file_bytes);
}

TEST_F(Uploads, WithdrawnAudioLeavesTheDiskAtOnce)
{
    // Distinct content each round, as three long uploads would be.
    for (int round = 1; round <= 3; ++round) {
        auto sent = form(songs);
        // Round 1 sends one copy of the tone and round 3 sends three, so each round has a digest
        // of its own.
        for (int copy = 1; copy < round; ++copy)
            sent.audio += tone;
        const auto reply = upload(service, singer.token, sent.items());
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(audio_files(), 1u);
        const auto withdrawn = service.request(
            "DELETE", "/track", dump_json({ { "id", reply.body["id"] }, { "pinVersion", 1 } }), singer.headers());
        ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
        // Counted right after the reply with no waiting, so the file must be gone by the time the
        // request is answered.
        EXPECT_EQ(audio_files(), 0u) << "round " << round;
    }
    EXPECT_EQ(service.get("/me", singer.token).body["used"], 0);

    // Content two tracks share stays until the second goes.
    std::vector<std::string> ids;
    for (int copy = 0; copy < 2; ++copy)
        ids.push_back(upload(service, singer.token, form(songs).items()).body.value("id", ""));
    for (const auto& id : ids) {
        // Checked before each withdrawal: first with both tracks in place, then with only the
        // second one left to hold the file.
        EXPECT_EQ(audio_files(), 1u);
        const auto withdrawn
            = service.request("DELETE", "/track", dump_json({ { "id", id }, { "pinVersion", 1 } }), singer.headers());
        ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
    }
    EXPECT_EQ(audio_files(), 0u);
}

TEST_F(Uploads, ThePlanLimitsWhatFits)
{
    // The free plan keeps ten tracks.
    for (int seed = 1; seed <= 10; ++seed) {
        // These tracks exist only in the store, with no audio behind them, which is why the folder
        // can still be expected empty at the end.
        auto added = checked(service.store->add_track(singer.id,
            { .collection_id = songs, .title = "Старое", .bytes = 1000, .sha256 = digest(seed) }, std::nullopt,
            now_seconds()));
        ASSERT_TRUE(added.ok());
    }
    const auto reply = upload(service, singer.token, form(songs).items());
    EXPECT_EQ(reply.status, 413) << reply.body;
    error_text(reply);
    EXPECT_EQ(audio_files(), 0u) << "a refused upload leaves no file";
}

TEST_F(Uploads, AnEndedPaidPlanStopsPublishingInItsGracePeriod)
{
    // The order and its payment are both dated forty days back, so the paid period is over while
    // the grace period still runs.
    const auto paid_at = now_seconds() - std::chrono::days(40);
    const auto order = checked(service.store->create_order(
        { .account = singer.id, .product = "artist", .provider = "yookassa", .amount = 199, .currency = "RUB" },
        paid_at));
    ASSERT_EQ(checked(service.store->confirm_order(order.id, paid_at)), OrderChange::done);

    const auto reply = upload(service, singer.token, form(songs).items());
    EXPECT_EQ(reply.status, 403) << reply.body;
    // A foreign collection is also answered with 403, so the text is what shows that the plan was
    // the reason.
    EXPECT_EQ(error_text(reply), "Льготный период: загрузки остановлены");
}

TEST_F(Uploads, TitlesAndFileNamesAreTidied)
{
    // 304 bytes long. The stored name is 251 letters plus the four of .mp3, 255 in all: the cut
    // shortens the stem and keeps the extension.
    const std::string long_name = std::string(300, 'a') + ".mp3";
    // After the label come the three fields as sent, then the three values the catalogue must show
    // for them.
    struct Case {
        const char* what;
        std::string filename;
        std::string title;
        std::string allow_download;
        std::string stored_filename;
        std::string stored_title;
        int allowed;
    };
    // Only "0" turns downloads off; "yes" and an empty field give 1. A blank title falls back to
    // the file name without its extension, and a missing file name to the title plus .mp3. Control
    // characters become a space in a title but vanish from a file name, while marks that reorder
    // text vanish from both.
    const Case cases[] = {
        { "as sent", "Песня.mp3", "Песня", "1", "Песня.mp3", "Песня", 1 },
        { "a path for a name", "C:\\Музыка\\Песня.mp3", "  Песня  ", "yes", "Песня.mp3", "Песня", 1 },
        { "a Unix path", "/home/me/Песня.mp3", "Песня", "", "Песня.mp3", "Песня", 1 },
        { "no title", "Песня.MP3", " ", "0", "Песня.MP3", "Песня", 0 },
        { "control characters", "Пес\x01ня.mp3", "Пес\nня", "1", "Песня.mp3", "Пес ня", 1 },
        { "a name too long", long_name, "Длинное", "1", std::string(251, 'a') + ".mp3", "Длинное", 1 },
        { "marks that reorder text", "\u202eПесня.mp3", "Пес\u2067ня\u200f", "1", "Песня.mp3", "Песня", 1 },
        { "a C1 control character", "Пес\u009bня.mp3", "Пес\u0085ня", "1", "Песня.mp3", "Пес ня", 1 },
        { "no name at all", "", "Без имени", "1", "Без имени.mp3", "Без имени", 1 },
    };
    // One free account uploads all nine rows, and its plan keeps ten tracks, so the table has room
    // for just one more row.
    for (const auto& [what, filename, title, allow_download, stored_filename, stored_title, allowed] : cases) {
        auto sent = form(songs);
        sent.filename = filename;
        sent.title = title;
        sent.allow_download = allow_download;
        const auto reply = upload(service, singer.token, sent.items());
        ASSERT_EQ(reply.status, 200) << what << ": " << reply.body;
        const auto entry = catalogue_entry(reply.body.value("id", ""));
        EXPECT_EQ(entry["filename"], stored_filename) << what;
        EXPECT_EQ(entry["title"], stored_title) << what;
        EXPECT_EQ(entry["allow_download"], allowed) << what;
    }

    auto too_long = form(songs);
    too_long.title = std::string(201, 'x');
    auto not_utf8 = form(songs);
    // \xd0 opens a two-byte sequence, and the letter after it starts a sequence of its own instead
    // of continuing this one.
    not_utf8.title = "Пес\xd0ня";
    auto name_not_utf8 = form(songs);
    // Neither byte occurs anywhere in valid UTF-8.
    name_not_utf8.filename = "\xff\xfe.mp3";
    auto artist_not_utf8 = form(songs);
    // An overlong encoding of the slash, which UTF-8 forbids. Broken encoding is refused, whereas
    // control characters in valid text are tidied away.
    artist_not_utf8.artist = "\xc0\xaf";
    for (const auto& refused : { too_long, not_utf8, name_not_utf8, artist_not_utf8 }) {
        const auto reply = upload(service, singer.token, refused.items());
        EXPECT_EQ(reply.status, 400) << reply.body;
        error_text(reply);
    }
}

} // namespace
