/*
 * Runs the operator's commands inside the test process and checks three things: the exit status,
 * the text on both output streams, and what a store opened beside the command then reads. Tests
 * usually seed accounts, tracks or orders straight through the store, run a command on the same
 * database, and read the store again. Status 0 means done, 1 means the command was understood but
 * refused, and 2 means the command line itself could not be read. Refusals are checked for leaving
 * the stored state as it was, not just for their message.
 */
#include "admin/admin.hpp"
#include "audio/audio_files.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "data_folder.hpp"
#include "http/passwords.hpp"
#include "store/store_test_support.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <openssl/evp.h>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace kelvo::service::testing {
namespace {

const fs::path fixtures = fs::path(KELVO_SERVICE_FIXTURES) / "admin";

// What one command left behind. Refusal tests look at all three: the reason belongs in `err`, and
// `out` stays empty where nothing was done.
struct Ran {
    int status {};
    std::string out;
    std::string err;
};

// A file that cannot be opened marks the test as failed and yields an empty string, so the caller
// carries on and may report further mismatches.
std::string file_bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.is_open()) << path;
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// Returns void because ASSERT_TRUE needs it; a failed write leaves this helper only, not the test
// that called it. Binary mode keeps the bytes exactly as given, which the broken manifests rely
// on.
void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

// Computed here with OpenSSL directly, so that the digest a command stored is compared with an
// independent one.
std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
    // The buffer has room for the longest digest; only the `length` bytes written count, 32 for
    // SHA-256, which makes 64 hex digits.
    return lower_hex(std::span(digest.data(), length));
}

// A data folder, a music folder beside it, and the admin commands run in this process against them.
class AdminCommand : public ::testing::Test {
protected:
    // Only names the folder and does not create it, so a test can check that a command never
    // touched it.
    fs::path data() const { return folder.path() / "data"; }
    fs::path music() const { return folder.path() / "music"; }

    // Runs `admin` with exactly these words.
    Ran run_words(const std::vector<std::string>& words, const std::string& input = "") const
    {
        // The views point into `words`, which outlives the call.
        const std::vector<std::string_view> views(words.begin(), words.end());
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        const int status = admin::run(views, in, out, err);
        return { status, out.str(), err.str() };
    }
    // Runs `admin` on this test's data folder.
    Ran admin(std::vector<std::string> words, const std::string& input = "") const
    {
        // Appended at the end so that the command's name stays the first word. `words` is a copy,
        // so the caller's list does not grow.
        words.push_back("--data");
        words.push_back(data().string());
        // With a server database the data folder alone does not say where the rows are, so the
        // command is given the same URI that store() connects to.
        if (storage.uri()) {
            words.push_back("--database");
            words.push_back(*storage.uri());
        }
        return run_words(words, input);
    }

    // The store as the server would see it: its own connection to the same file.
    Store& store()
    {
        // Opened on first use and then kept for the rest of the test. The folder has to be
        // prepared first, because the database file may lie inside it.
        if (!m_store) {
            checked(prepare_data_folder(data()));
            m_store = storage.open();
        }
        return *m_store;
    }
    // Goes straight to the store, past the checks of create-owner. The default hash is plain text
    // that nobody signs in with; tests that compare passwords pass a real hash.
    Account account(const std::string& login, AccountKind kind = AccountKind::member, std::string hash = "hash")
    {
        auto made = checked(store().create_account(
            { .login = login, .name = login, .password_hash = std::move(hash), .kind = kind }, at(1000)));
        // Names the login before value() throws on a refusal, so the failure says which account
        // was not made.
        EXPECT_TRUE(made.ok()) << login;
        return made.value();
    }

    // The published house tracks, oldest first: erase_if keeps the catalogue's order, so tests can
    // compare by index. Hidden tracks are in a separate list of the catalogue and never appear
    // here.
    std::vector<Track> house_tracks()
    {
        auto tracks = checked(store().catalogue()).tracks;
        std::erase_if(tracks, [](const Track& track) { return track.collection_id != house_collection_id; });
        return tracks;
    }

    void write_manifest(const Json& manifest) const
    {
        // Made even when a test adds no music, so that the folder named by --music exists.
        fs::create_directories(music());
        write_file(folder.path() / "manifest.json", dump_json(manifest));
    }
    // The two paths are fixed: a test changes what gets published by rewriting the manifest or the
    // music before the next call.
    Ran publish() const
    {
        return admin(
            { "publish-house", "--manifest", (folder.path() / "manifest.json").string(), "--music", music().string() });
    }
    void add_music(const std::string& name, const std::string& fixture) const
    {
        // Overwriting lets a test change the content behind a name that is already published.
        fs::create_directories(music());
        fs::copy_file(fixtures / fixture, music() / name, fs::copy_options::overwrite_existing);
    }

    // Declaration order matters. `storage` is built from the path of `folder`, and `m_store` comes
    // last so that it is destroyed first, closing its connection before the database and the
    // folder go.
    TempFolder folder;
    TestDatabase storage { folder.path() / "data" / database_file_name };

private:
    std::unique_ptr<Store> m_store;
};

// The artist and the id are decoys: publishing has to credit the house name instead, and the store
// gives the track an id of its own.
Json entry(const std::string& file, const std::string& title)
{
    return { { "file", file }, { "title", title }, { "artist", "Someone else" }, { "id", "tarvine-" + title } };
}

// ---- accounts ----

TEST_F(AdminCommand, CreateOwnerMakesTheOnlyHouseOwner)
{
    const std::string password = "long enough secret";
    auto created = admin({ "create-owner", "--login", "Keeper", "--password", password, "--name", "  Tarvine  " });
    ASSERT_EQ(created.status, 0) << created.err;
    // The output may end up in a terminal's history or a log, so neither the password nor, below,
    // its hash may appear in it.
    EXPECT_EQ(created.out.find(password), std::string::npos);

    auto owner = checked(store().house_owner());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->login, "Keeper");
    // The spaces around the given name were trimmed before it was stored.
    EXPECT_EQ(owner->name, "Tarvine");
    EXPECT_EQ(owner->role, owner_role);
    EXPECT_TRUE(http::password_matches(password, owner->password_hash));
    EXPECT_EQ(created.out.find(owner->password_hash), std::string::npos);
    // The house collection needs no command of its own: it is there, under its fixed id, as soon
    // as the owner is.
    auto house = checked(store().collection(house_collection_id));
    ASSERT_TRUE(house);
    EXPECT_EQ(house->owner, owner->id);

    // The login and password are acceptable here, so the existing owner is the only ground for
    // refusal. The message names that owner by login, and no account is left over from the
    // attempt.
    auto second = admin({ "create-owner", "--login", "another", "--password", "another long secret" });
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("house owner already: Keeper"), std::string::npos) << second.err;
    EXPECT_FALSE(checked(store().find_account_by_login("another")));
}

TEST_F(AdminCommand, CreateOwnerRefusesWhatRegistrationRefuses)
{
    // Clashes with "TAKEN" below, since logins are unique without regard to ASCII letter case.
    account("taken");
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // Each case breaks one rule and keeps the others, so the message shows which check spoke. The
    // lengths lie just past the limits: 9 characters against 10, 257 bytes against 256, 33 against
    // 32 and 65 against 64. Twelve spaces are long enough, so only the white space rule can refuse
    // them. U+202E is the right-to-left override, which reorders the text after it.
    const std::vector<Case> cases {
        { { "--login", "owner", "--password", "123456789" }, "at least 10 characters" },
        // Characters count, not bytes: nine Cyrillic letters are eighteen bytes.
        { { "--login", "owner", "--password", "абвгдеёжз" }, "at least 10 characters" },
        { { "--login", "owner", "--password", std::string(257, 'p') }, "longer than 256 bytes" },
        { { "--login", "ow", "--password", "long enough secret" }, "3 to 32 characters" },
        { { "--login", "owner name", "--password", "long enough secret" }, "3 to 32 characters" },
        { { "--login", std::string(33, 'o'), "--password", "long enough secret" }, "3 to 32 characters" },
        { { "--login", "owner", "--password", "long enough secret", "--name", std::string(65, 'n') },
            "longer than 64 characters" },
        { { "--login", "TAKEN", "--password", "long enough secret" }, "login TAKEN is taken" },
        { { "--login", "owner", "--password", std::string(12, ' ') }, "must not be all white space" },
        { { "--login", "owner", "--password", "long enough \xff secret" }, "must be UTF-8 text" },
        { { "--login", "owner", "--password", "long enough secret", "--name", "Tar\u202evine" },
            "without control characters or marks that reorder text" },
        { { "--login", "owner", "--password", "long enough secret", "--name", "Tar\tvine" },
            "without control characters" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        auto words = test.words;
        words.insert(words.begin(), "create-owner");
        auto refused = admin(words);
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(test.message), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
        // Also keeps the cases independent: had one made an owner, the following ones could be
        // refused for that instead.
        EXPECT_FALSE(checked(store().house_owner()));
    }
}

TEST_F(AdminCommand, PasswordsComeFromTheFirstLineOfStandardInput)
{
    // The password ends before the line break, whether "\n" or "\r\n", and the second line is
    // ignored. A carriage return left in would make a password nobody can type.
    auto created = admin({ "create-owner", "--login", "keeper", "--password-stdin" }, "typed in a pipe\r\nnext line\n");
    ASSERT_EQ(created.status, 0) << created.err;
    auto owner = checked(store().house_owner());
    ASSERT_TRUE(owner);
    // Without --name the login serves as the name.
    EXPECT_EQ(owner->name, "keeper");
    EXPECT_TRUE(http::password_matches("typed in a pipe", owner->password_hash));

    // No input at all, an empty first line, and a password of five characters: none of them may
    // replace the hash already stored.
    for (const std::string input : { "", "\n", "short\n" }) {
        SCOPED_TRACE(input);
        auto refused = admin({ "set-password", "--login", "keeper", "--password-stdin" }, input);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(http::password_matches("typed in a pipe", checked(store().house_owner())->password_hash));
    }
}

TEST_F(AdminCommand, SetPasswordReplacesTheHashAndEndsEverySignIn)
{
    // A real hash this time, because the test checks below that the old password stops matching.
    const auto dana_id = account("Dana", AccountKind::member, checked(http::hash_password("the old password"))).id;
    checked(store().add_token(dana_id, digest(1), at(1000)));
    // A second signed-in account shows that only the tokens of the changed account are dropped.
    const auto other_id = account("Other", AccountKind::member, "unused").id;
    checked(store().add_token(other_id, digest(2), at(1000)));

    // The login is typed in another letter case than it was registered with, and still finds the
    // account.
    auto changed = admin({ "set-password", "--login", "dANA", "--password", "the new password" });
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(changed.out.find("the new password"), std::string::npos);
    auto dana = checked(store().find_account_by_login("Dana"));
    ASSERT_TRUE(dana);
    EXPECT_TRUE(http::password_matches("the new password", dana->password_hash));
    EXPECT_FALSE(http::password_matches("the old password", dana->password_hash));
    EXPECT_FALSE(checked(store().account_for_token_hash(digest(1)))) << "the old password's sign-ins end";
    EXPECT_TRUE(checked(store().account_for_token_hash(digest(2)))) << "other accounts keep theirs";

    auto unknown = admin({ "set-password", "--login", "nobody", "--password", "the new password" });
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no account has the login nobody"), std::string::npos) << unknown.err;
}

// ---- the house collection ----

TEST_F(AdminCommand, PublishHouseAddsTheManifestInOrderOnce)
{
    // The house collection has to exist before anything can be published into it.
    const auto owner = account("keeper", AccountKind::house_owner);
    // The names hold Cyrillic, an apostrophe, doubled spaces, a dash and "#", and must come
    // through unchanged. The first and third files have the same bytes, so two tracks name one
    // stored audio file and yet stay separate tracks.
    add_music("Северный ветер 320.mp3", "tone-a.mp3");
    add_music("Glass Harbour-320.mp3", "tone-b.mp3");
    add_music("Don't Wait  —  Part #2 320.mp3", "tone-a.mp3");
    const std::vector<Json> manifest { entry("Северный ветер 320.mp3", "Северный ветер"),
        entry("Glass Harbour-320.mp3", "Glass Harbour"), entry("Don't Wait  —  Part #2 320.mp3", "Don't Wait") };
    write_manifest(manifest);

    auto first = publish();
    ASSERT_EQ(first.status, 0) << first.err;
    auto tracks = house_tracks();
    ASSERT_EQ(tracks.size(), manifest.size());
    auto audio = checked(AudioFiles::open(data() / audio_folder_name));
    // Where the previous track's line began in the output. Each line must be found no earlier than
    // the one before, which proves that the command reports in manifest order.
    std::size_t previous_line = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        const auto file = manifest[i]["file"].get<std::string>();
        SCOPED_TRACE(file);
        const auto bytes = file_bytes(music() / file);
        EXPECT_EQ(track.filename, file);
        EXPECT_EQ(track.title, manifest[i]["title"].get<std::string>());
        // The manifest said "Someone else"; the house name wins.
        EXPECT_EQ(track.artist, "Tarvine");
        EXPECT_TRUE(track.is_protected);
        EXPECT_TRUE(track.allow_download);
        EXPECT_EQ(track.bytes, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(track.sha256, sha256_hex(bytes));
        // Reads the stored copy through its digest, so the file itself is checked and not just the
        // row that names it.
        EXPECT_EQ(file_bytes(audio.path_of(track.sha256)), bytes);
        const auto line = first.out.find("published " + file + " as " + track.id + "\n");
        ASSERT_NE(line, std::string::npos) << first.out;
        EXPECT_GE(line, previous_line);
        previous_line = line;
    }
    EXPECT_EQ(checked(store().tracks_of(owner.id)).size(), manifest.size());

    // A hidden house track stays hidden; a new entry joins the others.
    ASSERT_EQ(checked(store().hide_house_track(tracks[1].id)), Withdrawal::withdrawn);
    // The new name has the bytes of an already published file: entries are told apart by file
    // name, not by content.
    add_music("Сигнал 7 320.mp3", "tone-b.mp3");
    auto longer = manifest;
    longer.push_back(entry("Сигнал 7 320.mp3", "Сигнал 7"));
    write_manifest(longer);

    auto second = publish();
    ASSERT_EQ(second.status, 0) << second.err;
    auto now = house_tracks();
    // Three were published, one was hidden and one is new: 3 - 1 + 1 = 3. The hidden one drops out
    // of the list, so the former third track now stands second.
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].id, tracks[0].id);
    EXPECT_EQ(now[1].id, tracks[2].id);
    EXPECT_EQ(now[2].filename, "Сигнал 7 320.mp3");
    const auto hidden = checked(store().catalogue()).hidden_house_tracks;
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0].id, tracks[1].id);
    EXPECT_NE(
        second.out.find("kept Glass Harbour-320.mp3 as " + tracks[1].id + ", which stays hidden"), std::string::npos)
        << second.out;
    // All four entries are counted: one is new, and the three kept include the hidden one.
    EXPECT_NE(second.out.find("published 1 of 4 house tracks; kept 3 (1 hidden)"), std::string::npos) << second.out;

    // With an unchanged manifest the command adds nothing, so it can be repeated at will.
    auto third = publish();
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(house_tracks().size(), 3u);
    EXPECT_EQ(third.out.find("published Сигнал"), std::string::npos) << third.out;
}

TEST_F(AdminCommand, PublishHousePublishesNothingFromABadManifest)
{
    // With the owner in place, a refusal can only come from the manifest or the music.
    account("keeper", AccountKind::house_owner);
    add_music("a.mp3", "tone-a.mp3");
    add_music("b.mp3", "tone-b.mp3");
    // Begins like an MP3 with an ID3 tag but holds no audio frames, so neither the extension nor
    // the first bytes are enough to pass.
    write_file(music() / "notes.mp3", "ID3 these are words, not frames of audio");
    fs::create_directories(music() / "folder.mp3");
    // A valid entry that stands first in most cases. A command that published while still reading
    // would leave this track behind, and the check for an empty house collection would catch it.
    const auto a = entry("a.mp3", "A");

    struct Case {
        std::string manifest;
        std::string message;
    };
    // The cases go from the manifest as a whole, through the fields of an entry and its file name,
    // to the file itself and the title. The name with a zero byte is given its length, 5 + 1 + 1 =
    // 7, because a plain literal would end at the zero; the message shows that byte escaped.
    const std::vector<Case> cases {
        { "[{\"file\": \"a.mp3\", ", "is not JSON" },
        { dump_json(a), "is not a JSON array" },
        { dump_json(Json::array({ a, "b.mp3" })), "entry 2 of the manifest is not an object" },
        { dump_json(Json::array({ a, { { "title", "B" } } })), "entry 2 of the manifest has no \"file\"" },
        { dump_json(Json::array({ a, { { "file", 7 }, { "title", "B" } } })), "entry 2 of the manifest has no" },
        { dump_json(Json::array({ a, { { "file", "b.mp3" } } })),
            "entry 2 of the manifest (\"b.mp3\") has no \"title\"" },
        { dump_json(Json::array({ a, { { "file", "b.mp3" }, { "title", "" } } })), "has no \"title\"" },
        { dump_json(Json::array({ a, entry("../a.mp3", "B") })), "(\"../a.mp3\"): a file must be a plain name" },
        { dump_json(Json::array({ a, entry("sub/b.mp3", "B") })), "(\"sub/b.mp3\"): a file must be a plain name" },
        { dump_json(Json::array({ a, entry("sub\\b.mp3", "B") })), "a file must be a plain name" },
        { dump_json(Json::array({ a, entry("..", "B") })), "a file must be a plain name" },
        { dump_json(Json::array({ a, entry(".", "B") })), "a file must be a plain name" },
        { dump_json(Json::array({ a, entry("", "B") })), "a file must be a plain name" },
        { dump_json(Json::array({ a, entry(std::string("b.mp3\0x", 7), "B") })), "(\"b.mp3\\u0000x\"): a file" },
        { dump_json(Json::array({ a, entry("b.mp3", "B"), entry("a.mp3", "A again") })),
            "entry 3 of the manifest (\"a.mp3\") repeats entry 1" },
        { dump_json(Json::array({ a, entry("missing.mp3", "B") })), "missing.mp3 does not exist" },
        { dump_json(Json::array({ a, entry("folder.mp3", "B") })), "folder.mp3 is not a regular file" },
        { dump_json(Json::array({ a, entry("notes.mp3", "B") })), "notes.mp3 is not an MP3 file" },
        { dump_json(Json::array({ a, entry("b.mp3", "B\u202e") })), "(\"b.mp3\"): a title must not hold" },
        { dump_json(Json::array({ a, entry("b.mp3", "B\nC") })), "(\"b.mp3\"): a title must not hold" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.manifest);
        write_file(folder.path() / "manifest.json", test.manifest);
        auto refused = publish();
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(test.message), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(house_tracks().empty());
    }

    // The music folder exists here, so the missing manifest is what gets reported.
    auto missing
        = admin({ "publish-house", "--manifest", (folder.path() / "none.json").string(), "--music", music().string() });
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read the manifest"), std::string::npos) << missing.err;
}

TEST_F(AdminCommand, PublishHouseGivesBackAudioThatWasLost)
{
    account("keeper", AccountKind::house_owner);
    add_music("a.mp3", "tone-a.mp3");
    add_music("b.mp3", "tone-b.mp3");
    write_manifest(Json::array({ entry("a.mp3", "A"), entry("b.mp3", "B") }));
    ASSERT_EQ(publish().status, 0);
    const auto tracks = house_tracks();
    ASSERT_EQ(tracks.size(), 2u);
    const auto audio = checked(AudioFiles::open(data() / audio_folder_name));
    // Deletes the audio behind the store's back: the track's row still names a digest that no
    // longer has a file.
    fs::remove(audio.path_of(tracks[0].sha256));

    auto again = publish();
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("restored the audio of a.mp3 (" + tracks[0].id + ")\n"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("kept b.mp3 as " + tracks[1].id + "\n"), std::string::npos) << again.out;
    // A restored track counts as kept as well: none new, two kept, one of those with its audio put
    // back.
    EXPECT_NE(again.out.find("published 0 of 2 house tracks; kept 2 (0 hidden); restored the audio of 1\n"),
        std::string::npos)
        << again.out;
    EXPECT_EQ(file_bytes(audio.path_of(tracks[0].sha256)), file_bytes(music() / "a.mp3"));
    // The music file had not changed, so the track keeps its digest.
    EXPECT_EQ(house_tracks()[0].sha256, tracks[0].sha256);

    // Lost, and its file in the music folder changed since: the track takes the file as it is now.
    fs::remove(audio.path_of(tracks[0].sha256));
    // Same name, other bytes: the lost content can no longer be had from the music folder.
    add_music("a.mp3", "tone-b.mp3");
    ASSERT_EQ(publish().status, 0);
    const auto now = house_tracks();
    // The track is repaired in place under its old id, so whatever refers to that id still finds
    // it.
    EXPECT_EQ(now[0].id, tracks[0].id);
    // Both tracks now name the content of b.mp3 and share its one stored file. `tracks` is the
    // list read before the repair, so it still gives the digest to compare with.
    EXPECT_EQ(now[0].sha256, tracks[1].sha256);
    EXPECT_EQ(file_bytes(audio.path_of(now[0].sha256)), file_bytes(music() / "a.mp3"));
    EXPECT_EQ(publish().out.find("restored"), std::string::npos) << "nothing more to restore";
}

// The manifest and its music are both in order, which leaves the missing owner as the only reason
// to refuse.
TEST_F(AdminCommand, PublishHouseNeedsTheHouseOwner)
{
    add_music("a.mp3", "tone-a.mp3");
    write_manifest(Json::array({ entry("a.mp3", "A") }));
    auto refused = publish();
    EXPECT_EQ(refused.status, 1);
    // Compares the whole text, since the message also has to tell the operator which command to
    // run first.
    EXPECT_EQ(refused.err, "kelvo-service admin: no house owner: run kelvo-service admin create-owner first\n");
}

TEST_F(AdminCommand, HideHouseWithdrawsOnlyPublishedHouseTracks)
{
    const auto owner = account("keeper", AccountKind::house_owner);
    const auto dana = account("dana");
    const auto songs = checked(store().create_collection(dana.id, "Songs", std::nullopt, at(1000))).value();
    // Adds a row without any audio file: the digest is made up, which is enough because this test
    // never reads audio.
    auto add = [&](const Account& uploader, const std::string& collection) {
        return checked(store().add_track(uploader.id,
                           { .collection_id = collection,
                               .filename = "song.mp3",
                               .title = "Song",
                               .artist = "Tarvine",
                               .bytes = 10,
                               .sha256 = digest(1) },
                           std::nullopt, at(1000)))
            .value();
    };
    // One track in the house collection and one in a member's own, alike in everything else, so
    // only the collection decides which may be hidden.
    const auto house = add(owner, std::string(house_collection_id));
    const auto own = add(dana, songs.id);

    auto hidden = admin({ "hide-house", house.id });
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    EXPECT_EQ(hidden.out, "house track " + house.id + " hidden\n");
    const auto catalogue = checked(store().catalogue());
    // Hiding moves the house track from the published list to the hidden one, while the member's
    // track stays published.
    ASSERT_EQ(catalogue.hidden_house_tracks.size(), 1u);
    EXPECT_EQ(catalogue.hidden_house_tracks[0].id, house.id);
    ASSERT_EQ(catalogue.tracks.size(), 1u);
    EXPECT_EQ(catalogue.tracks[0].id, own.id);

    struct Case {
        std::string id;
        std::string message;
    };
    // Three refusals the operator has to tell apart: the track was hidden before, it belongs to
    // someone else's collection, or there is none with that id.
    for (const auto& test : std::vector<Case> { { house.id, "house track " + house.id + " is hidden already" },
             { own.id, "track " + own.id + " is not a house track" }, { "t0000", "no track t0000" } }) {
        SCOPED_TRACE(test.id);
        auto refused = admin({ "hide-house", test.id });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "kelvo-service admin: " + test.message + "\n");
    }
    // The member's track is still published after the refused attempts.
    EXPECT_EQ(checked(store().catalogue()).tracks.size(), 1u);
}

// ---- orders and PINs ----

TEST_F(AdminCommand, OrdersAreConfirmedOrRejectedOnce)
{
    const auto dana = account("dana");
    // Leaves the period at its default, one month.
    auto order = [&] {
        return checked(store().create_order(
            { .account = dana.id, .product = "artist", .provider = "yookassa", .amount = 299, .currency = "RUB" },
            at(1000)));
    };
    // Two orders of the same account, so that confirming one can be seen to leave the other
    // pending until it is rejected.
    const auto first = order();
    const auto second = order();

    auto confirmed = admin({ "confirm-order", first.id });
    ASSERT_EQ(confirmed.status, 0) << confirmed.err;
    EXPECT_EQ(confirmed.out, "order " + first.id + " confirmed\n");
    auto rejected = admin({ "reject-order", second.id });
    ASSERT_EQ(rejected.status, 0) << rejected.err;
    EXPECT_EQ(rejected.out, "order " + second.id + " rejected\n");

    // Reads the status afresh from the store on each call. A missing order is reported as a
    // failure, and the value returned then, pending, matches none of the statuses expected below.
    auto status_of = [&](const std::string& id) {
        for (const auto& made : checked(store().orders_of(dana.id))) {
            if (made.id == id)
                return made.status;
        }
        ADD_FAILURE() << "no order " << id;
        return OrderStatus::pending;
    };
    EXPECT_EQ(status_of(first.id), OrderStatus::paid);
    EXPECT_EQ(status_of(second.id), OrderStatus::rejected);
    // Confirming also makes the product the account's role; the rejected order for the same
    // product plays no part in this.
    EXPECT_EQ(checked(store().find_account_by_login("dana"))->role, "artist");

    struct Case {
        std::string command;
        std::string id;
        std::string message;
    };
    // Once settled, an order refuses both commands, also the one that would repeat what was done.
    // Twenty zeros have the shape of an order id, so that case reaches the lookup and finds
    // nothing.
    const std::vector<Case> cases {
        { "confirm-order", first.id, "order " + first.id + " is not pending" },
        { "reject-order", first.id, "order " + first.id + " is not pending" },
        { "confirm-order", second.id, "order " + second.id + " is not pending" },
        { "reject-order", "00000000000000000000", "no order 00000000000000000000" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command + " " + test.id);
        auto refused = admin({ test.command, test.id });
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "kelvo-service admin: " + test.message + "\n");
    }
    // A late confirm or reject must not turn a paid order into a rejected one, or the reverse.
    EXPECT_EQ(status_of(first.id), OrderStatus::paid);
    EXPECT_EQ(status_of(second.id), OrderStatus::rejected);
}

TEST_F(AdminCommand, ResetPinRaisesTheScopesVersion)
{
    const auto dana = account("dana");
    const auto dana_scope = "acct:" + std::to_string(dana.id);
    // Versions start at 1, so the first reset gives 2 and the next 3. The account's scope counts
    // on its own: its first reset gives 2 although the anonymous scope is already at 3.
    EXPECT_EQ(admin({ "reset-pin", "anon" }).out, "PIN scope anon is now at version 2\n");
    EXPECT_EQ(admin({ "reset-pin", "anon" }).out, "PIN scope anon is now at version 3\n");
    EXPECT_EQ(admin({ "reset-pin", dana_scope }).out, "PIN scope " + dana_scope + " is now at version 2\n");
    // Asking for a scope reports its version without raising it.
    EXPECT_EQ(checked(store().pin_scope_for(std::nullopt)).version, 3);
    EXPECT_EQ(checked(store().pin_scope_for(dana.id)).version, 2);

    // A well-formed name for an account that does not exist, a word that is neither "anon" nor
    // starts with "acct:", and an empty name all get the same answer.
    for (const std::string scope : { "acct:999", "account", "" }) {
        SCOPED_TRACE(scope);
        auto refused = admin({ "reset-pin", scope });
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("no PIN scope"), std::string::npos) << refused.err;
    }
}

// ---- the command line ----

TEST_F(AdminCommand, CommandLinesItCannotReadAreUsageErrors)
{
    // `this->` is needed because the new variable already hides the method of the same name within
    // its own initializer.
    const auto data = this->data().string();
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // These words go through run_words, because admin() would add a --data of its own and spoil
    // the cases about that option. Options may stand before or after the plain words, as the
    // reset-pin and hide-house cases show.
    const std::vector<Case> cases {
        { {}, "which command?" },
        { { "--data", data }, "unknown command: --data" },
        { { "frobnicate", "--data", data }, "unknown command: frobnicate" },
        { { "create-owner", "--data", data, "--login", "keeper" },
            "create-owner needs either --password or --password-stdin" },
        { { "create-owner", "--data", data, "--login", "keeper", "--password", "long enough secret",
              "--password-stdin" },
            "create-owner needs either --password or --password-stdin" },
        { { "create-owner", "--data", data, "--password", "long enough secret" }, "create-owner needs --login" },
        { { "create-owner", "--data", data, "--login" }, "--login needs a value" },
        { { "create-owner", "--data", data, "--login", "a", "--login", "b", "--password-stdin" },
            "--login is given twice" },
        { { "create-owner", "--data", data, "--login", "keeper", "--password=long enough secret" },
            "create-owner has no option --password=…" },
        { { "create-owner", "--data", data, "--login", "keeper", "--password-stdin", "extra" },
            "create-owner takes nothing but its options" },
        { { "set-password", "--data", data, "--login", "keeper", "--name", "Keeper", "--password-stdin" },
            "set-password has no option --name" },
        { { "publish-house", "--data", data, "--manifest", "m.json" }, "publish-house needs --music" },
        { { "confirm-order", "--data", data }, "confirm-order takes one ORDER" },
        { { "reject-order", "--data", data, "a", "b" }, "reject-order takes one ORDER" },
        { { "reset-pin", "anon", "--data", data, "--force" }, "reset-pin has no option --force" },
        { { "hide-house", "--data" }, "--data needs a value" },
        { { "hide-house", "t1", "--data", "" }, "--data needs a folder" },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        auto failed = run_words(test.words);
        EXPECT_EQ(failed.status, 2);
        EXPECT_EQ(failed.out, "");
        // rfind from position 0 matches only at the very start, so nothing may come before the
        // message, and the usage text has to follow it after one blank line.
        EXPECT_EQ(failed.err.rfind("kelvo-service admin: " + test.message + "\n\nusage: kelvo-service admin", 0), 0u)
            << failed.err;
        // Some of these lines carry a password, once glued to its option as "--password=long
        // enough secret". The message shows "…" in its place, so the secret is not repeated on the
        // screen.
        EXPECT_EQ(failed.err.find("long enough secret"), std::string::npos);
        // The usage text after an error lists every command, not just the one that was mistyped.
        for (const auto* command : { "create-owner", "set-password", "publish-house", "confirm-order", "reject-order",
                 "reset-pin", "hide-house" })
            EXPECT_NE(failed.err.find(command), std::string::npos) << command;
    }
    // Holds because this test never calls store(), which would create the folder itself. The
    // command line is therefore checked in full before anything is opened or created.
    EXPECT_FALSE(fs::exists(data)) << "a usage error touched the data folder";

    // Help is a success and goes to standard output. It needs neither --data nor the options a
    // command otherwise insists on, and it works before or after a command's name.
    for (const auto& words : std::vector<std::vector<std::string>> {
             { "--help" }, { "help" }, { "create-owner", "--help" }, { "reset-pin", "-h" } }) {
        auto help = run_words(words);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: kelvo-service admin", 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

} // namespace
} // namespace kelvo::service::testing
