/*
 * Pins down how a command name and its JSON arguments become a typed call or an exact error text.
 * find_command turns a name into an id and command_name turns it back; decode_command looks the
 * name up, then checks the arguments and fills the struct for that command. The tests go from
 * names to failures to decoded values and stop there, so no command is run. runs_on_file_worker
 * decides from the id alone which thread a call belongs to.
 */
#include "bridge/command_table.hpp"

#include <gtest/gtest.h>

using namespace kelvo;
using namespace kelvo::bridge;

namespace {

// Json::parse throws on malformed text, so a slip in a test's own JSON ends that test with an
// exception and is not mistaken for a decoding error.
Json args(const char* text) { return Json::parse(text); }

} // namespace

TEST(CommandTable, NamesMatchExactly)
{
    // The round trip catches a table entry whose id and name have drifted apart: the id found for
    // share_track has to give share_track back, not export_track.
    for (const char* name : { "import_tracks", "share_track", "export_track", "save_owner_session",
             "load_owner_session", "clear_owner_session", "save_account_token", "load_account_token", "window_chrome",
             "report_player_state" }) {
        SCOPED_TRACE(name);
        // Stops here on an unknown name, because the next line dereferences the optional and that
        // is undefined when it is empty.
        ASSERT_TRUE(find_command(name).has_value());
        EXPECT_EQ(command_name(*find_command(name)), name);
    }
    // Near misses: other letter case, blanks or a newline at the ends, hyphens for underscores, a
    // bare suffix. Lookup has to compare the whole name without trimming or folding.
    // plugin:dialog|open is a name the dispatcher does answer, but by another route, so this table
    // must not know it.
    for (const char* name : { "Import_tracks", "IMPORT_TRACKS", "import_tracks ", " import_tracks", "import-tracks",
             "window_chrome\n", "", "x", "plugin:dialog|open", "save_account_token ", "Load_account_token",
             "load-account-token", "account_token" }) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(find_command(name).has_value());
        // The arguments are a plain empty object, so the name is the one thing wrong. The error
        // repeats the name as it came: for the name that ends in a newline the text has that
        // newline before " not found".
        auto call = decode_command(name, Json::object());
        ASSERT_FALSE(call.ok());
        EXPECT_EQ(call.error(), "Command " + std::string(name) + " not found");
    }
}

// Every failure names the first key that fails, in table order, and the command; the command never runs.
TEST(CommandTable, ArgumentErrorTexts)
{
    struct Case {
        const char* name;
        // Kept as text so that the trace shows the case as it was written; it is parsed just
        // before the call.
        const char* args;
        // Compared whole, because the dispatcher passes this text on as the answer the page gets.
        const char* error;
    };
    // An empty object, an array and null all count as having no keys, so the first three rows
    // share one text. For export_track the table order is id, then destination: a call with just a
    // destination fails on id, and a call with an id gets as far as destination. Texts with
    // json.exception are the JSON library's own wording, so a library that words type errors
    // differently breaks those rows. Inside session the outer key is still named first and the
    // inner field after the colon, as in missing field `expires`.
    const Case cases[] = {
        { "import_tracks", "{}",
            "invalid args `paths` for command `import_tracks`: command import_tracks missing required key paths" },
        { "import_tracks", "[]",
            "invalid args `paths` for command `import_tracks`: command import_tracks missing required key paths" },
        { "import_tracks", "null",
            "invalid args `paths` for command `import_tracks`: command import_tracks missing required key paths" },
        { "import_tracks", "{\"Paths\": []}",
            "invalid args `paths` for command `import_tracks`: command import_tracks missing required key paths" },
        { "import_tracks", "{\"paths\": \"/home/a.mp3\"}",
            "invalid args `paths` for command `import_tracks`: [json.exception.type_error.302] type must be array, "
            "but is string" },
        { "import_tracks", "{\"paths\": [\"/a.mp3\", 7]}",
            "invalid args `paths` for command `import_tracks`: [json.exception.type_error.302] type must be string, "
            "but is number" },
        { "import_tracks", "{\"paths\": null}",
            "invalid args `paths` for command `import_tracks`: [json.exception.type_error.302] type must be array, "
            "but is null" },
        { "share_track", "{}",
            "invalid args `id` for command `share_track`: command share_track missing required key id" },
        { "share_track", "{\"id\": 12}",
            "invalid args `id` for command `share_track`: [json.exception.type_error.302] type must be string, but is "
            "number" },
        { "export_track", "{}",
            "invalid args `id` for command `export_track`: command export_track missing required key id" },
        { "export_track", "{\"destination\": \"/tmp/x.mp3\"}",
            "invalid args `id` for command `export_track`: command export_track missing required key id" },
        { "export_track", "{\"id\": \"local-0123456789abcdef\"}",
            "invalid args `destination` for command `export_track`: command export_track missing required key "
            "destination" },
        { "export_track", "{\"id\": \"local-0123456789abcdef\", \"destination\": false}",
            "invalid args `destination` for command `export_track`: [json.exception.type_error.302] type must be "
            "string, but is boolean" },
        { "window_chrome", "{}",
            "invalid args `action` for command `window_chrome`: command window_chrome missing required key action" },
        { "window_chrome", "{\"action\": [\"state\"]}",
            "invalid args `action` for command `window_chrome`: [json.exception.type_error.302] type must be string, "
            "but is array" },
        { "save_owner_session", "{}",
            "invalid args `session` for command `save_owner_session`: command save_owner_session missing required key "
            "session" },
        { "save_owner_session", "{\"session\": \"token\"}",
            "invalid args `session` for command `save_owner_session`: invalid type: expected an owner session object, "
            "found string" },
        { "save_owner_session", "{\"session\": {\"token\": \"t\", \"endpoint\": \"e\"}}",
            "invalid args `session` for command `save_owner_session`: missing field `expires`" },
        { "save_owner_session", "{\"session\": {\"token\": \"t\", \"endpoint\": \"e\", \"expires\": 1.5}}",
            "invalid args `session` for command `save_owner_session`: invalid value for `expires`: 1.5, expected a "
            "non-negative integer" },
        { "save_owner_session", "{\"session\": {\"token\": \"t\", \"endpoint\": \"e\", \"expires\": -1}}",
            "invalid args `session` for command `save_owner_session`: invalid value for `expires`: -1, expected a "
            "non-negative integer" },
        { "save_owner_session", "{\"session\": {\"endpoint\": \"e\", \"expires\": 1}}",
            "invalid args `session` for command `save_owner_session`: missing field `token`" },
        { "save_owner_session", "{\"session\": {\"token\": 1, \"endpoint\": \"e\", \"expires\": 1}}",
            "invalid args `session` for command `save_owner_session`: invalid type for `token`: expected a string, "
            "found number" },
        { "save_account_token", "{}",
            "invalid args `token` for command `save_account_token`: command save_account_token missing required key "
            "token" },
        { "save_account_token", "null",
            "invalid args `token` for command `save_account_token`: command save_account_token missing required key "
            "token" },
        { "save_account_token", "{\"Token\": \"ab\"}",
            "invalid args `token` for command `save_account_token`: command save_account_token missing required key "
            "token" },
        { "save_account_token", "{\"token\": null}",
            "invalid args `token` for command `save_account_token`: [json.exception.type_error.302] type must be "
            "string, but is null" },
        { "save_account_token", "{\"token\": 12}",
            "invalid args `token` for command `save_account_token`: [json.exception.type_error.302] type must be "
            "string, but is number" },
        { "report_player_state", "{}",
            "invalid args `state` for command `report_player_state`: command report_player_state missing required key "
            "state" },
        { "report_player_state", "{\"state\": {\"status\": \"Playing\"}}",
            "invalid args `state` for command `report_player_state`: missing field `track`" },
        { "save_account_token", "{\"token\": [\"ab\"]}",
            "invalid args `token` for command `save_account_token`: [json.exception.type_error.302] type must be "
            "string, but is array" },
    };
    for (const auto& c : cases) {
        // Name and arguments together identify a row, since the same command appears in several
        // rows.
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        auto call = decode_command(c.name, args(c.args));
        ASSERT_FALSE(call.ok());
        EXPECT_EQ(call.error(), c.error);
    }
}

TEST(CommandTable, DecodesArgumentsAndIgnoresUnlistedKeys)
{
    // The path with a blank must stay one entry and the order of the list must hold. The unlisted
    // key carries an object, so skipping it may not depend on its type.
    auto import = decode_command("import_tracks", args(R"({"paths": ["/a b.mp3", "/music"], "extra": {"x": 1}})"));
    ASSERT_TRUE(import.ok());
    EXPECT_EQ(import->id, CommandId::ImportTracks);
    const auto& paths = std::get<ImportTracksArgs>(import->args);
    EXPECT_EQ(paths.paths, (std::vector<std::string> { "/a b.mp3", "/music" }));
    // Leaving progressId out is allowed, unlike paths, and shows as an empty optional.
    EXPECT_FALSE(paths.progress_id.has_value());

    // An empty list is a valid value for paths: decoding checks that the key is there and holds
    // strings, not how many.
    auto with_progress = decode_command("import_tracks", args(R"({"paths": [], "progressId": "p-7"})"));
    ASSERT_TRUE(with_progress.ok());
    // Comparing the optional with a text is false when it is empty, so a lost id fails the test
    // here instead of throwing.
    EXPECT_EQ(std::get<ImportTracksArgs>(with_progress->args).progress_id, "p-7");
    // A malformed progress id is an unlisted key gone wrong, not a failed call.
    EXPECT_TRUE(decode_command("import_tracks", args(R"({"paths": [], "progressId": 3})")).ok());

    // The keys come in the reverse of table order. Both values are strings, so a mix-up of the two
    // fields would compile and show up just in the two checks below.
    auto exported = decode_command("export_track", args(R"({"destination": "/tmp/c.mp3", "id": "local-1"})"));
    ASSERT_TRUE(exported.ok());
    EXPECT_EQ(std::get<ExportTrackArgs>(exported->args).id, "local-1");
    EXPECT_EQ(std::get<ExportTrackArgs>(exported->args).destination, "/tmp/c.mp3");

    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. A detour through a
    // double would round it up to 2^64, and a signed 64-bit integer could not hold it, so this row
    // fails if expires passes through either.
    auto saved = decode_command("save_owner_session",
        args(R"({"session": {"expires": 18446744073709551615, "endpoint": "https://x", "token": "ab", "more": 1}})"));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(std::get<SaveOwnerSessionArgs>(saved->args).session.expires, 18446744073709551615ull);

    // The token is handed on as it came, blanks and all: whether it is one is the command's to say.
    for (const char* token : { "", " a b ", "0123456789abcdef", "токен" }) {
        SCOPED_TRACE(token);
        // Built member by member rather than spliced into JSON text, so a token needs no escaping
        // whatever characters it holds.
        Json message = Json::object();
        message["token"] = token;
        message["more"] = 1;
        // The message is an object with an extra key next to the token, so each round also repeats
        // the check that unlisted keys are skipped.
        auto call = decode_command("save_account_token", message);
        ASSERT_TRUE(call.ok()) << call.error();
        EXPECT_EQ(call->id, CommandId::SaveAccountToken);
        EXPECT_EQ(std::get<SaveAccountTokenArgs>(call->args).token, token);
    }

    // The track is present but null, which is how a report says that there is none; leaving the
    // key out would fail with a missing field.
    auto reported = decode_command("report_player_state",
        args(R"({"state": {"status": "Paused", "track": null, "position": 0, "seeked": false, "repeat": 2,
                 "shuffle": true, "volume": 0.3, "canPlay": true, "canGoNext": false, "canGoPrevious": false}})"));
    ASSERT_TRUE(reported.ok()) << reported.error();
    EXPECT_EQ(std::get<ReportPlayerStateArgs>(reported->args).state.repeat, 2);
    EXPECT_EQ(std::get<ReportPlayerStateArgs>(reported->args).state.volume, 0.3);

    // Commands without arguments accept whatever they are given. Compare null here, which
    // succeeds, with null for import_tracks, which fails because a required key cannot be found in
    // it.
    for (const char* name : { "load_owner_session", "clear_owner_session", "load_account_token" }) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(decode_command(name, args("{}")).ok());
        EXPECT_TRUE(decode_command(name, args("null")).ok());
        EXPECT_TRUE(decode_command(name, args(R"({"anything": true})")).ok());
    }
}

TEST(CommandTable, OnlyTheWindowsOwnCommandsStayOnTheWindowThread)
{
    // These two must stay off the worker. The eight ids below and these two make up the ten names
    // of the first test, so a new command has to be added to one side by hand.
    EXPECT_FALSE(runs_on_file_worker(CommandId::WindowChrome));
    EXPECT_FALSE(runs_on_file_worker(CommandId::ReportPlayerState));
    for (auto id : { CommandId::ImportTracks, CommandId::ShareTrack, CommandId::ExportTrack,
             CommandId::SaveOwnerSession, CommandId::LoadOwnerSession, CommandId::ClearOwnerSession,
             CommandId::SaveAccountToken, CommandId::LoadAccountToken })
        EXPECT_TRUE(runs_on_file_worker(id));
}
