/*
 * Carries out the operator's commands: run finds the first word in the table of commands,
 * read_arguments checks the remaining words against that row, and the row's action receives them
 * in a Call. An action's error becomes one line on the error stream and exit status 1, while a
 * command line that cannot be read gives the usage text and status 2. Passwords, names and the
 * manifest are checked before the store is opened, so a bad one changes nothing. Arguments holds
 * views of the caller's words, which must therefore live until the action returns.
 */
#include "admin/admin.hpp"

#include "admin/house_manifest.hpp"
#include "audio/audio_files.hpp"
#include "audio/claimed_audio.hpp"
#include "base/json.hpp"
#include "base/system_error.hpp"
#include "clock.hpp"
#include "data_folder.hpp"
#include "http/passwords.hpp"
#include "http/text_rules.hpp"
#include "store/postgres.hpp"
#include "store/store.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvo::service::admin {

namespace {

namespace fs = std::filesystem;

// The command line was understood but the action failed, be it by a rule, the store or the disk.
constexpr int refused = 1;
constexpr int usage_failure = 2;

// This text is kept by hand beside the table in commands(): a new command or option has to be
// entered in both.
constexpr std::string_view usage_text
    = "usage: kelvo-service admin COMMAND [--data DIR] [--database URI] ...\n"
      "\n"
      "  create-owner --login LOGIN (--password PASSWORD | --password-stdin) [--name NAME]\n"
      "                         creates the house owner's account and the house collection\n"
      "  set-password --login LOGIN (--password PASSWORD | --password-stdin)\n"
      "                         gives an account a new password\n"
      "  publish-house --manifest FILE --music DIR\n"
      "                         publishes the house tracks FILE lists, reading their audio from DIR\n"
      "  confirm-order ORDER    confirms a pending order: its plan starts or runs longer\n"
      "  reject-order ORDER     rejects a pending order\n"
      "  reset-pin SCOPE        raises the version of a PIN scope (\"anon\", or \"acct:\" and an account id)\n"
      "  hide-house TRACK       withdraws a published house track from the catalogue\n"
      "\n"
      "  --data DIR             data folder (default $XDG_DATA_HOME/kelvo-service)\n"
      "  --database URI         the PostgreSQL database the service uses (postgresql://… or postgres://…)\n"
      "  --password-stdin       reads the password from the first line of standard input\n";

// Every house track is published under this artist, whatever the manifest says.
constexpr std::string_view house_artist = "Tarvine";

// ---- the command line ----

struct Arguments {
    // Maps an option to the word that followed it; both are views of the words given to run.
    std::map<std::string_view, std::string_view> values;
    std::set<std::string_view> flags;
    // The words that are neither options nor their values, in the order given; a lone "-" counts
    // as one.
    std::vector<std::string_view> operands;
    bool help {};

    // An option left out and one given as an empty string both read as empty when `otherwise` is
    // empty. Where the difference matters, as for --data, callers ask values.contains.
    std::string value(std::string_view option, std::string_view otherwise = {}) const
    {
        auto found = values.find(option);
        return std::string(found == values.end() ? otherwise : found->second);
    }
    bool has(std::string_view flag) const { return flags.contains(flag); }
};

// Lives for one action and owns neither the arguments nor the streams; run keeps those alive
// around it.
struct Call {
    const Arguments& arguments;
    fs::path data;
    std::optional<std::string> database; // a PostgreSQL connection URI; never printed
    std::istream& in;
    std::ostream& out;
};

// One row of the command table, from which read_arguments works. --data and --database go with
// each command and so are not listed in a row.
struct Command {
    std::string_view name;
    std::vector<std::string_view> required; // options with a value that must be given
    std::vector<std::string_view> optional; // options with a value that may be given
    bool takes_password {}; // exactly one of --password PASSWORD and --password-stdin
    std::string_view operand; // what the one word after the command names; empty when it takes none
    Result<void> (*action)(const Call&);
};

// --password counts only for a command that takes a password; elsewhere it is refused as an
// unknown option.
bool takes_value(const Command& command, std::string_view option)
{
    return option == "--data" || option == "--database" || (command.takes_password && option == "--password")
        || std::find(command.required.begin(), command.required.end(), option) != command.required.end()
        || std::find(command.optional.begin(), command.optional.end(), option) != command.optional.end();
}

// An unknown option is named without what follows an "=": that may be a password.
std::string option_name(std::string_view arg)
{
    const auto equals = arg.find('=');
    return equals == std::string_view::npos ? std::string(arg) : std::string(arg.substr(0, equals)) + "=…";
}

// Reads the words after the command's name; answers the message of a usage error.
std::optional<std::string> read_arguments(
    const Command& command, std::span<const std::string_view> args, Arguments& read)
{
    const std::string name(command.name);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto arg = args[i];
        // Reading goes on after a request for help, so an unknown option beside it is still an
        // error. Missing options are not, because help returns before those checks.
        if (arg == "--help" || arg == "-h") {
            read.help = true;
        } else if (command.takes_password && arg == "--password-stdin") {
            if (!read.flags.insert(arg).second)
                return std::string(arg) + " is given twice";
        } else if (takes_value(command, arg)) {
            // The next word is the value whatever it looks like: in "--login --name", the login
            // becomes "--name".
            if (i + 1 >= args.size())
                return std::string(arg) + " needs a value";
            // Stepping `i` here keeps the value from being read again as an option or operand.
            // emplace leaves the first value in place and answers false for a repeated option.
            if (!read.values.emplace(arg, args[++i]).second)
                return std::string(arg) + " is given twice";
        } else if (arg.size() > 1 && arg.starts_with('-')) {
            // Values are not accepted after an "=", so "--password=abc" ends here and is reported
            // as "--password=…". The size test lets a lone "-" pass on to the operands.
            return name + " has no option " + option_name(arg);
        } else {
            read.operands.push_back(arg);
        }
    }
    if (read.help)
        return std::nullopt;
    for (auto option : command.required) {
        if (!read.values.contains(option))
            return name + " needs " + std::string(option);
    }
    // The two sides are equal when both forms are given (true and true) or neither is (false and
    // false); just one of them passes.
    if (command.takes_password && read.values.contains("--password") == read.has("--password-stdin"))
        return name + " needs either --password or --password-stdin";
    // An empty path would make the folders joined to it relative to the current directory.
    if (read.values.contains("--data") && read.value("--data").empty())
        return "--data needs a folder";
    // The message leaves out the URI it refuses, since that may carry a password.
    if (read.values.contains("--database") && !postgres::is_connection_uri(read.value("--database")))
        return "--database takes a PostgreSQL URI: postgresql://… or postgres://…";
    // The actions rely on this count: those that name an operand call operands.front() without
    // checking that there is one.
    const std::size_t operands = command.operand.empty() ? 0 : 1;
    if (read.operands.size() != operands) {
        if (operands == 0)
            return name + " takes nothing but its options";
        return name + " takes one " + std::string(command.operand);
    }
    return std::nullopt;
}

// ---- what the commands share ----

Result<std::unique_ptr<Store>> open_store(const Call& call) { return open_data_store(call.data, call.database); }

// Holds the whole file in memory. The file type is checked first, so a folder or a device gets a
// plain message instead of an attempt to read it.
Result<std::string> read_file(const fs::path& path)
{
    std::error_code error;
    // With an error_code these calls answer false instead of throwing. Symbolic links are
    // followed, so a link to a regular file is accepted.
    if (!fs::is_regular_file(path, error)) {
        if (fs::exists(path, error))
            return make_error(path.string() + " is not a regular file");
        return make_error(path.string() + " does not exist");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return system_error("cannot open " + path.string(), errno);
    std::string bytes { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    if (file.bad())
        return system_error("cannot read " + path.string(), errno);
    return bytes;
}

// The new password, from the command line or the first line of standard input, if it keeps the rules.
Result<std::string> new_password(const Call& call)
{
    std::string password;
    if (call.arguments.has("--password-stdin")) {
        // A last line without a newline still counts as the password; only input that ends before
        // any character is refused here. An empty first line goes on to the rules below.
        if (!std::getline(call.in, password) && password.empty())
            return make_error("no password on standard input");
        // getline removes only the "\n", so a line ended by "\r\n" would otherwise leave "\r" in
        // the password.
        if (password.ends_with('\r'))
            password.pop_back();
    } else {
        password = call.arguments.value("--password");
    }
    const auto problem = http::new_password_problem(password);
    // The password is returned exactly as given: nothing is trimmed, so spaces at its ends belong
    // to it.
    if (!problem)
        return password;
    switch (*problem) {
    case http::PasswordProblem::too_short:
        return make_error(
            "the password must have at least " + std::to_string(http::min_password_length) + " characters");
    // The upper limit counts bytes and the lower one characters: "é" in UTF-8 adds one towards the
    // minimum but two towards the maximum.
    case http::PasswordProblem::too_long:
        return make_error(
            "the password must not be longer than " + std::to_string(http::max_password_length) + " bytes");
    case http::PasswordProblem::blank:
        return make_error("the password must not be all white space");
    // Leaves the switch for the message below. There is no default, so a compiler can warn when a
    // new kind of problem is not handled.
    case http::PasswordProblem::not_text:
        break;
    }
    return make_error("the password must be UTF-8 text");
}

// ---- accounts ----

Result<void> create_owner(const Call& call)
{
    const auto login = call.arguments.value("--login");
    if (!http::is_valid_login(login))
        return make_error("a login has 3 to 32 characters: Latin letters, digits, '.', '_' and '-'");
    // Trimming comes before the checks, so spaces around the name do not count towards its length.
    // A name of nothing but spaces becomes empty and takes the login further down.
    auto name = http::trimmed(call.arguments.value("--name"));
    if (http::character_count(name) > http::max_name_length)
        return make_error("the name must not be longer than " + std::to_string(http::max_name_length) + " characters");
    if (!http::is_displayable_name(name))
        return make_error("the name must be UTF-8 text without control characters or marks that reorder text");
    if (name.empty())
        name = login;
    // KELVO_TRY returns the error from this function or yields the value, so a refused password
    // ends the command before the store is opened.
    const auto password = KELVO_TRY(new_password(call));

    auto store = KELVO_TRY(open_store(call));
    // Asked beforehand so that the message can name the present owner. An owner created between
    // this and create_account is still caught by the house_owner_exists refusal.
    const auto owner = KELVO_TRY(store->house_owner());
    if (owner)
        return make_error("there is a house owner already: " + owner->login);
    // Two layers of failure: KELVO_TRY hands on a store that could not do its work, while
    // `created` may still hold a refusal by the rules.
    auto created = KELVO_TRY(store->create_account(
        NewAccount {
            .login = login,
            .name = std::move(name),
            .password_hash = KELVO_TRY(http::hash_password(password)),
            .kind = AccountKind::house_owner,
        },
        now_seconds()));
    if (!created.ok()) {
        switch (created.refusal()) {
        case AccountRefusal::login_taken:
            return make_error("the login " + login + " is taken");
        case AccountRefusal::house_owner_exists:
            return make_error("there is a house owner already");
        // The new account names no referrer code, so this answer is not expected; it still ends in
        // an error, not in the success message.
        case AccountRefusal::unknown_referrer_code:
            break;
        }
        return make_error("the house owner's account was refused for a referrer code it does not have");
    }
    call.out << "created the house owner " << created.value().login << " (account " << created.value().id
             << ") and the house collection \"" << house_collection_id << "\"\n";
    return {};
}

Result<void> set_password(const Call& call)
{
    // The login is not checked against the rules for logins: a malformed one simply has to match
    // an account or be reported as unknown.
    const auto login = call.arguments.value("--login");
    const auto password = KELVO_TRY(new_password(call));
    auto store = KELVO_TRY(open_store(call));
    // The inner KELVO_TRY returns first if hashing fails, so the store never gets a missing hash.
    // A false answer from the store means that no account has this login.
    if (!KELVO_TRY(store->set_password_hash(login, KELVO_TRY(http::hash_password(password)))))
        return make_error("no account has the login " + login);
    call.out << "changed the password of " << login << '\n';
    return {};
}

// ---- the house collection ----

// Reads the whole manifest before anything is published, so a mistake in it publishes nothing.
Result<std::vector<HouseEntry>> read_manifest(const fs::path& path)
{
    // Kept as a Result and not passed through KELVO_TRY, so that the message can say it was the
    // manifest that failed.
    const auto text = read_file(path);
    if (!text.ok())
        return make_error("cannot read the manifest: " + text.error());
    return parse_house_manifest(*text, path.string());
}

// What publishing does with one entry: keep the track the catalogue has (giving it back its audio when that file was
// lost), or add the audio stored for it.
struct HousePlan {
    // Refers into the vector of entries in publish_house, which has to stay unchanged while the
    // plans exist.
    const HouseEntry& entry;
    // The visible house track with this file name, copied from the catalogue as it was read at the
    // start.
    std::optional<Track> published {};
    // Set only when no visible track has the file name, so a plan never holds both.
    std::optional<std::string> hidden_id {};
    // Set only when this run stored audio. Together with `published` it means a restoration, alone
    // a new track.
    std::optional<StoredAudio> audio {};
    // Belongs to the plan and moves with it, so that each entry's audio is released on its own in
    // the second pass.
    ClaimedAudio claim;
};

// Whether the audio a track names is on the disk, whole.
bool has_its_audio(const AudioFiles& audio, const Track& track)
{
    // The error has to be tested before the size, because file_size answers a huge number when it
    // fails.
    std::error_code error;
    const auto bytes = fs::file_size(audio.path_of(track.sha256), error);
    // The length alone decides, so no audio is read here: with 1000 bytes in the catalogue, a file
    // cut off at 900 counts as lost.
    return !error && static_cast<std::int64_t>(bytes) == track.bytes;
}

// Works in two passes: the first makes a plan for each entry and stores the audio it needs, the
// second changes the catalogue. Entries are matched by file name, so a second run with the same
// manifest keeps what the first published. A kept track also keeps its title, even when the
// manifest now gives another.
Result<void> publish_house(const Call& call)
{
    const auto entries = KELVO_TRY(read_manifest(call.arguments.value("--manifest")));
    const fs::path music = call.arguments.value("--music");

    auto store = KELVO_TRY(open_store(call));
    const auto owner = KELVO_TRY(store->house_owner());
    if (!owner)
        return make_error("no house owner: run kelvo-service admin create-owner first");
    const auto audio = KELVO_TRY(AudioFiles::open(call.data / audio_folder_name));
    // Read once for all entries. That suffices because parse_house_manifest refuses a repeated
    // file, so no entry depends on what another one publishes.
    const auto catalogue = KELVO_TRY(store->catalogue());

    // Every file is checked and its audio stored before the first track is added: a file that is missing or not MP3
    // publishes nothing. Each stored file stays claimed until its track names it, so a server starting or tidying
    // meanwhile leaves it alone.
    std::vector<HousePlan> plans;
    plans.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        HousePlan plan { .entry = entry, .claim = ClaimedAudio(*store, audio) };
        // The collection is compared too, since a track elsewhere may have the same file name.
        for (const auto& track : catalogue.tracks) {
            if (track.collection_id == house_collection_id && track.filename == entry.file)
                plan.published = track;
        }
        // Looked at after the visible tracks, so a visible track wins over a hidden one of the
        // same name.
        for (const auto& track : catalogue.hidden_house_tracks) {
            if (!plan.published && track.filename == entry.file)
                plan.hidden_id = track.id;
        }
        // A hidden track counts as kept: it is not published again, and neither its stored audio
        // nor its file in the music folder is looked at.
        const bool kept = plan.published || plan.hidden_id;
        // The music folder is read only for a new entry or for lost audio, so a track whose audio
        // is whole needs no source file there.
        if (!kept || (plan.published && !has_its_audio(audio, *plan.published))) {
            const std::string where
                = "entry " + std::to_string(i + 1) + " of the manifest (" + json_quoted(entry.file) + ")";
            const auto source = music / entry.file;
            const auto bytes = read_file(source);
            if (!bytes.ok())
                return make_error(where + ": " + bytes.error());
            if (!is_mp3(*bytes))
                return make_error(where + ": " + source.string() + " is not an MP3 file");
            // A failure of the store or disk returns through KELVO_TRY; lack of room comes back as
            // a refusal and gets a message naming the entry.
            const auto stored = KELVO_TRY(plan.claim.store(*bytes, now_seconds()));
            if (!stored.ok())
                return make_error(where + ": the disk has no room for its audio");
            plan.audio = stored.value();
        }
        plans.push_back(std::move(plan));
    }

    std::size_t published = 0;
    std::size_t hidden = 0;
    std::size_t restored = 0;
    // The order of the branches matters: a plan with `published` must be tested for new audio
    // before it is taken as merely kept. What reaches the last branch has neither track, so the
    // first pass surely set its audio.
    for (auto& plan : plans) {
        const auto& file = plan.entry.file;
        if (plan.hidden_id) {
            call.out << "kept " << file << " as " << *plan.hidden_id << ", which stays hidden\n";
            ++hidden;
        } else if (plan.published && plan.audio) {
            // The same bytes are back under their name; other bytes become the track's audio.
            const auto& track = *plan.published;
            // With equal hashes the catalogue already names the stored file, and the && skips the
            // store. Otherwise a false answer means the track is no longer there to change.
            if (plan.audio->sha256 != track.sha256
                && !KELVO_TRY(store->replace_track_audio(track.id, plan.audio->sha256, plan.audio->bytes)))
                return make_error("the house track " + track.id + " went while its audio was restored");
            call.out << "restored the audio of " << file << " (" << track.id << ")\n";
            ++restored;
        } else if (plan.published) {
            call.out << "kept " << file << " as " << plan.published->id << '\n';
        } else {
            const auto added = KELVO_TRY(store->add_track(owner->id,
                NewTrack {
                    .collection_id = std::string(house_collection_id),
                    .filename = file,
                    .title = plan.entry.title,
                    .artist = std::string(house_artist),
                    .is_protected = true,
                    .allow_download = true,
                    .bytes = plan.audio->bytes,
                    .sha256 = plan.audio->sha256,
                },
                std::nullopt, now_seconds()));
            // Nothing here takes back the entries already published; a later run finds them by
            // file name and keeps them.
            if (!added.ok())
                return make_error("the store refused " + json_quoted(file) + " in the house collection");
            call.out << "published " << file << " as " << added.value().id << '\n';
            ++published;
        }
        // Comes after the catalogue names the audio; released earlier, the file would for a moment
        // be neither claimed nor named by a track.
        KELVO_TRY(plan.claim.release());
    }
    // Restored and hidden tracks are among the kept. For 10 entries with 3 new, 2 hidden and 1
    // restored, it prints "published 3 of 10 house tracks; kept 7 (2 hidden); restored the audio
    // of 1".
    call.out << "published " << published << " of " << plans.size() << " house tracks; kept "
             << plans.size() - published << " (" << hidden << " hidden)";
    if (restored > 0)
        call.out << "; restored the audio of " << restored;
    call.out << '\n';
    return {};
}

// Tries to hide first and looks for the reason only when nothing was hidden, so the usual case
// needs a single request to the store.
Result<void> hide_house(const Call& call)
{
    const std::string id(call.arguments.operands.front());
    auto store = KELVO_TRY(open_store(call));
    if (KELVO_TRY(store->hide_house_track(id)) == Withdrawal::withdrawn) {
        call.out << "house track " << id << " hidden\n";
        return {};
    }
    // Say why: the store answers only that there was nothing to hide.
    if (const auto track = KELVO_TRY(store->published_track(id)); track)
        return make_error("track " + id + " is not a house track");
    // A track that is not published may still be among the hidden ones; this tells a repeated
    // command from a mistyped id.
    const auto catalogue = KELVO_TRY(store->catalogue());
    const bool hidden = std::any_of(catalogue.hidden_house_tracks.begin(), catalogue.hidden_house_tracks.end(),
        [&](const HiddenTrack& track) { return track.id == id; });
    return make_error(hidden ? "house track " + id + " is hidden already" : "no track " + id);
}

// ---- orders and PINs ----

Result<void> change_order(const Call& call, bool confirm)
{
    // Both order commands share this body; `confirm` picks the store's method and the word in the
    // message.
    const std::string id(call.arguments.operands.front());
    auto store = KELVO_TRY(open_store(call));
    // Only the chosen call is made, and KELVO_TRY around the whole expression handles the failure
    // of either.
    const auto change
        = KELVO_TRY(confirm ? store->confirm_order(id, now_seconds()) : store->reject_order(id, now_seconds()));
    switch (change) {
    case OrderChange::done:
        call.out << "order " << id << (confirm ? " confirmed" : " rejected") << '\n';
        return {};
    case OrderChange::not_found:
        return make_error("no order " + id);
    case OrderChange::not_pending:
        break;
    }
    return make_error("order " + id + " is not pending");
}

// The table holds plain function pointers that take only a Call, so these two wrappers fix the
// flag.
Result<void> confirm_order(const Call& call) { return change_order(call, true); }
Result<void> reject_order(const Call& call) { return change_order(call, false); }

Result<void> reset_pin(const Call& call)
{
    const std::string scope(call.arguments.operands.front());
    auto store = KELVO_TRY(open_store(call));
    // An empty answer means that the store knows no such scope. The scope's form is not checked
    // here.
    const auto bumped = KELVO_TRY(store->bump_pin_version(scope));
    if (!bumped)
        return make_error("no PIN scope " + json_quoted(scope) + ": a scope is \"" + std::string(anonymous_pin_scope)
            + "\", or \"acct:\" and an account id");
    call.out << "PIN scope " << bumped->scope << " is now at version " << bumped->version << '\n';
    return {};
}

// Built on the first call and kept until the program ends, so the iterator run takes into it stays
// valid.
const std::vector<Command>& commands()
{
    static const std::vector<Command> table {
        { .name = "create-owner",
            .required = { "--login" },
            .optional = { "--name" },
            .takes_password = true,
            .operand = {},
            .action = create_owner },
        { .name = "set-password",
            .required = { "--login" },
            .optional = {},
            .takes_password = true,
            .operand = {},
            .action = set_password },
        { .name = "publish-house",
            .required = { "--manifest", "--music" },
            .optional = {},
            .takes_password = false,
            .operand = {},
            .action = publish_house },
        { .name = "confirm-order",
            .required = {},
            .optional = {},
            .takes_password = false,
            .operand = "ORDER",
            .action = confirm_order },
        { .name = "reject-order",
            .required = {},
            .optional = {},
            .takes_password = false,
            .operand = "ORDER",
            .action = reject_order },
        { .name = "reset-pin",
            .required = {},
            .optional = {},
            .takes_password = false,
            .operand = "SCOPE",
            .action = reset_pin },
        { .name = "hide-house",
            .required = {},
            .optional = {},
            .takes_password = false,
            .operand = "TRACK",
            .action = hide_house },
    };
    return table;
}

// Answers the exit status, so that a caller can report and return in one statement.
int usage_error(std::ostream& err, std::string_view message)
{
    err << "kelvo-service admin: " << message << "\n\n" << usage_text;
    return usage_failure;
}

} // namespace

int run(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err)
{
    if (args.empty())
        return usage_error(err, "which command?");
    // The bare word "help" works only in this first place; after a command it is an operand.
    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
        out << usage_text;
        return 0;
    }
    const auto& table = commands();
    const auto command
        = std::find_if(table.begin(), table.end(), [&](const Command& known) { return known.name == args.front(); });
    // The first word may itself be an option with a value, so it goes through option_name, which
    // hides what follows an "=".
    if (command == table.end())
        return usage_error(err, "unknown command: " + option_name(args.front()));

    Arguments arguments;
    // The command's own name is cut off before the words are read, or it would count as an
    // operand.
    if (auto problem = read_arguments(*command, args.subspan(1), arguments))
        return usage_error(err, *problem);
    if (arguments.help) {
        out << usage_text;
        return 0;
    }
    // The default folder is looked up only when --data is absent, so a system on which it cannot
    // be found still works with --data.
    auto data = arguments.values.contains("--data") ? Result<fs::path>(fs::path(arguments.value("--data")))
                                                    : default_data_folder();
    if (!data.ok())
        return usage_error(err, data.error());

    // Stays empty without --database, which leaves the choice of database to open_data_store.
    std::optional<std::string> database;
    if (arguments.values.contains("--database"))
        database = arguments.value("--database");
    auto done = command->action(Call {
        .arguments = arguments, .data = std::move(*data), .database = std::move(database), .in = in, .out = out });
    if (!done.ok()) {
        // The usage text is left out here, since the command line itself was in order.
        err << "kelvo-service admin: " << done.error() << '\n';
        return refused;
    }
    return 0;
}

} // namespace kelvo::service::admin
