/*
 * Pins the text rules behind track ids, titles and file names, mostly with tables of inputs and
 * expected answers, and creates no files. A local id is made in stages that are checked
 * separately: a path is cut into a component stream, SipHash-1-3 reduces a stream to 64 bits, and
 * local_track_id prints such a number as hex digits. The names of imported copies contain these
 * ids, so a change to a fixed value here means that copies made earlier no longer match.
 */
#include "base/path_text.hpp"
#include "tracks/names.hpp"
#include "tracks/path_digest.hpp"
#include "tracks/track_id.hpp"
#include "tracks/track_store.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace std::string_literals;

namespace {

using namespace kelvo::tracks;
using kelvo::join_path;
using kelvo::parent_path;

TEST(TrackId, IsClassifiedByItsBytes)
{
    struct Case {
        std::string id;
        TrackIdKind kind;
    };
    // Prefixes are matched with their letter case, and a local id needs exactly 16 hex digits
    // after its prefix. The entry ending in \xc3\xa9 has 14 digits and one two-byte character, so
    // a check of the length alone would let it through.
    const Case cases[] = {
        { "tarvine-0123456789abcdef0123", TrackIdKind::Builtin },
        { "tarvine-", TrackIdKind::Builtin }, // nothing else is asked of a house id here
        { "tarvine-not hex at all", TrackIdKind::Builtin },
        { "tarvine", TrackIdKind::Unknown },
        { "Tarvine-0123456789abcdef0123", TrackIdKind::Unknown },
        { "local-0123456789abcdef", TrackIdKind::Local },
        { "local-0123456789ABCDEF", TrackIdKind::Local }, // passes the form; the store holds lower case only
        { "local-0123456789abcde", TrackIdKind::Unknown }, // 15 digits
        { "local-0123456789abcdef0", TrackIdKind::Unknown }, // 17 digits
        { "local-0123456789abcdeg", TrackIdKind::Unknown },
        { "local-0123456789abcde ", TrackIdKind::Unknown },
        { "local-", TrackIdKind::Unknown },
        { "LOCAL-0123456789abcdef", TrackIdKind::Unknown },
        { "local-0123456789abcd\xc3\xa9", TrackIdKind::Unknown }, // 16 bytes, not 16 hex digits
        { "", TrackIdKind::Unknown },
        { "cloud-track-7", TrackIdKind::Unknown },
    };
    for (const auto& test : cases)
        EXPECT_EQ(classify_track_id(test.id), test.kind) << test.id;
}

TEST(TrackId, LocalIdIsSixteenLowerCaseDigitsZeroPadded)
{
    EXPECT_EQ(local_track_id(0), "local-0000000000000000");
    // Three significant digits after thirteen zeros. The width must stay fixed because
    // classify_track_id refuses 15 or 17 digits.
    EXPECT_EQ(local_track_id(0xABCull), "local-0000000000000abc");
    EXPECT_EQ(local_track_id(0x8b8feb5801d24260ull), "local-8b8feb5801d24260");
}

// Dereferences the digest unchecked, so use it only with paths that path_digest_windows accepts;
// the callers here all pass the verbatim form.
std::string local_id_windows(std::string_view path) { return local_track_id(*path_digest_windows(path)); }

TEST(PathDigest, WindowsVerbatimPaths)
{
    EXPECT_EQ(local_id_windows(R"(\\?\C:\Music\a.mp3)"), "local-8b8feb5801d24260");
    EXPECT_EQ(local_id_windows(R"(\\?\UNC\server\share\Music\a.mp3)"), "local-7e16e847d12abc83");
    // The drive letter's case does not matter; a "." is a piece of its own in a verbatim path.
    EXPECT_EQ(local_id_windows(R"(\\?\c:\Music\a.mp3)"), "local-8b8feb5801d24260");
    EXPECT_NE(local_id_windows(R"(\\?\C:\a\.\b.mp3)"), local_id_windows(R"(\\?\C:\a\b.mp3)"));
    // Pieces carry no separator, but the tally tells "ab\c" from "a\bc".
    EXPECT_NE(local_id_windows(R"(\\?\C:\ab\c.mp3)"), local_id_windows(R"(\\?\C:\a\bc.mp3)"));
    EXPECT_NE(local_id_windows(R"(\\?\D:\Music\a.mp3)"), local_id_windows(R"(\\?\C:\Music\a.mp3)"));
}

TEST(PathDigest, WindowsComponentStreamOfTheDrivePath)
{
    // The stream opens with an 8-byte little-endian 2, then come the drive letter and the pieces
    // without separators. The closing 8 bytes fit a tally that adds each piece's length and then
    // rotates right by 2: 5 gives 0x4000000000000001, and adding 5 and rotating again gives
    // 0x9000000000000001. The drive letter is not counted. The s suffix keeps the zero bytes, at
    // which a plain literal would end.
    const std::string expected = "\x02\0\0\0\0\0\0\0"s + "C" + "Music" + "a.mp3" + "\x01\0\0\0\0\0\0\x90"s;
    // 8 + 1 + 5 + 5 + 8 bytes.
    EXPECT_EQ(expected.size(), 27u);
    EXPECT_EQ(component_stream_windows(R"(\\?\C:\Music\a.mp3)"), expected);
    // For a share the stream opens with 1, and the server and share names each follow their own
    // length, 3 and 2. Only the piece "a" enters the tally.
    EXPECT_EQ(component_stream_windows(R"(\\?\UNC\srv\sh\a)"),
        "\x01\0\0\0\0\0\0\0"s + "\x03\0\0\0\0\0\0\0"s + "srv" + "\x02\0\0\0\0\0\0\0"s + "sh" + "a"
            + "\0\0\0\0\0\0\0\x40"s); // T = 1 rotated right by 2
}

TEST(PathDigest, LinuxCanonicalPaths)
{
    EXPECT_EQ(local_track_id(*path_digest_linux("/home/user/Music/a.mp3")), "local-59221e21fb9b74a4");
    // The same pieces as the Windows drive form, without its prefix part.
    EXPECT_EQ(component_stream_linux("/Music/a.mp3"), "Musica.mp3" + "\x01\0\0\0\0\0\0\x90"s);
    // Names are hashed as their bytes, so two names that differ only in invalid UTF-8 stay apart.
    EXPECT_NE(*path_digest_linux("/m/\xff.mp3"), *path_digest_linux("/m/\xfe.mp3"));
}

TEST(PathDigest, IsSipHashOneThreeWithZeroKey)
{
    // Values of an independent SipHash-1-3 (zero key) for the empty input and for the bytes 00 01 … 0e, which
    // ends in a partial 8-byte block.
    EXPECT_EQ(*siphash13_zero_key(""), 0xd1fba762150c532cull);
    // Fifteen bytes make one full block and seven left over. The string is built byte by byte
    // because it begins with a zero byte.
    std::string fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen += static_cast<char>(i);
    EXPECT_EQ(*siphash13_zero_key(fifteen), 0xf30eb725bb91c9eaull);
}

TEST(TrackTitle, ComesFromTheFileName)
{
    struct Case {
        std::string name;
        std::string title;
    };
    // The extension goes first, then each ending is stripped in its turn as often as it repeats,
    // and white space is trimmed last. "Song-320 (320)" loses " (320)" and then "-320", leaving
    // "Song". " 320.mp3" shows the order: trimming first would leave "320", which has no space in
    // front and would stay.
    const Case cases[] = {
        { "Song 320.mp3", "Song" },
        { "Song (320).mp3", "Song" },
        { "Song-320.MP3", "Song" },
        { "Song 320 320.mp3", "Song" },
        { "Song (320) 320.mp3", "Song (320)" }, // one pass each, in order: " (320)", "-320", " 320"
        { "Song-320 (320).mp3", "Song" },
        { "Song (320) (320)-320-320.mp3", "Song (320) (320)" }, // " (320)" had its turn already
        { " 320.mp3", "" },
        { "320.mp3", "320" },
        { "Song320.mp3", "Song320" },
        { "  Song \t.flac", "Song" },
        { "Song\xe3\x80\x80 320.mp3", "Song" }, // U+3000 is white space
        { "\xc2\xa0Song\xe2\x80\x83.ogg", "Song" }, // U+00A0, U+2003
        { "Song\xe2\x80\x8b.ogg", "Song\xe2\x80\x8b" }, // U+200B is not
        { "a.b.mp3", "a.b" },
        { ".mp3", ".mp3" }, // a leading dot does not start an extension
        { "Song", "Song" },
        { "Caf\xef\xbf\xbd 320.mp3", "Caf\xef\xbf\xbd" },
        { "", "" },
    };
    for (const auto& test : cases)
        EXPECT_EQ(title_from_name(test.name), test.title) << test.name;
}

TEST(FileNames, AudioExtensionsInAnyLetterCase)
{
    struct Case {
        std::string path;
        bool audio;
    };
    // The test looks at the final component, so a trailing slash does no harm, while "/" and
    // "/m/.." have no such component and fail. "/m/a.mp3." has an empty extension, because only
    // the text after the last dot counts.
    const Case cases[] = {
        { "/m/Track.FLAC", true },
        { "/m/Track.Opus", true },
        { "/m/a.mp3", true },
        { "/m/a.wav", true },
        { "/m/a.Ogg", true },
        { "/m/a.m4A", true },
        { "/m/a.AAC", true },
        { "a.mp3", true },
        { "/m/a.mp3/", true },
        { "/m/..mp3", true }, // its last dot is not its first character
        { "/m/Track.mp4", false },
        { "/m/notes.txt", false },
        { "/m/.mp3", false },
        { "/m/mp3", false },
        { "/m/a.mp3.", false },
        { "/m/a.mp3x", false },
        { "/m/a.mp\xc3\xa9", false },
        { "/", false },
        { "/m/..", false },
        { "", false },
    };
    for (const auto& test : cases)
        EXPECT_EQ(has_audio_extension(test.path), test.audio) << test.path;
}

TEST(FileNames, ExtensionStemAndPartialName)
{
    EXPECT_EQ(extension_of("a.mp3"), "mp3");
    EXPECT_EQ(extension_of("a.b.mp3"), "mp3");
    // A closing dot gives an empty extension, while a name without a usable dot gives none at all;
    // callers have to tell the two apart.
    EXPECT_EQ(extension_of("a."), "");
    EXPECT_EQ(extension_of(".mp3"), std::nullopt);
    EXPECT_EQ(extension_of("a"), std::nullopt);
    EXPECT_EQ(extension_of(".."), std::nullopt);
    // Only the text after the last dot is replaced, so the id and the rest of the name survive,
    // and the result no longer has an audio extension.
    EXPECT_EQ(
        with_extension("local-0123456789abcdef-Song 320.mp3", "partial"), "local-0123456789abcdef-Song 320.partial");
    // With no extension to replace, the new one is appended.
    EXPECT_EQ(with_extension("x-noext", "partial"), "x-noext.partial");
    EXPECT_EQ(with_extension("a.b.c", "partial"), "a.b.partial");
}

TEST(FileNames, FinalComponentAndParent)
{
    EXPECT_EQ(final_component("/a/b.mp3"), "b.mp3");
    // A closing slash or "." is skipped, but ".." is not resolved against the piece before it and
    // gives no name.
    EXPECT_EQ(final_component("/a/b/"), "b");
    EXPECT_EQ(final_component("/a/b/."), "b");
    EXPECT_EQ(final_component("b"), "b");
    EXPECT_EQ(final_component("/"), std::nullopt);
    EXPECT_EQ(final_component("/a/.."), std::nullopt);
    EXPECT_EQ(final_component("."), std::nullopt);
    EXPECT_EQ(parent_path("/a/b"), "/a");
    EXPECT_EQ(parent_path("/a//b/"), "/a");
    EXPECT_EQ(parent_path("/b"), "/");
    // A bare name gives "." and not an empty text, so the result still names a folder.
    EXPECT_EQ(parent_path("b"), ".");
    // A separator is added only where one is missing; the root would otherwise give "//a".
    EXPECT_EQ(join_path("/", "a"), "/a");
    EXPECT_EQ(join_path("/m", "a"), "/m/a");
}

TEST(FileNames, TextReplacesEachIllFormedSequenceWithOneReplacementCharacter)
{
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string bytes;
        std::string text;
    };
    // One replacement stands for the longest run that could still begin a valid character.
    // "\xe2\x82" is a proper start of three bytes and gives one, while in "\xe0\x80\xaf" 0x80 may
    // not follow 0xe0, so each byte is replaced on its own.
    const Case cases[] = {
        { "plain.mp3", "plain.mp3" },
        { "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f", "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f" },
        { "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5" },
        { "caf\xe9.mp3", "caf" + fffd + ".mp3" }, // Latin-1
        { "\xff", fffd },
        { "\x80\x80", fffd + fffd },
        { "\xc0\xaf", fffd + fffd }, // overlong
        { "\xe0\x80\xaf", fffd + fffd + fffd }, // overlong
        { "\xed\xa0\x80", fffd + fffd + fffd }, // a surrogate
        { "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd }, // above U+10FFFF
        { "\xe2\x82", fffd }, // cut short: one maximal subpart
        { "\xe2\x82x", fffd + "x" },
        { "\xf0\x9f\x8e", fffd },
        { "a\0b"s, "a\0b"s },
    };
    for (const auto& test : cases)
        EXPECT_EQ(text_from_name(test.bytes), test.text) << test.bytes;
}

TEST(CatalogueFile, MustBeExactlyOnePathComponent)
{
    struct Case {
        std::string file;
        bool single;
    };
    // Both slashes separate and "C:" is a piece of its own, whatever the platform, so "C:a.mp3"
    // counts as two. A closing "/" or "/." adds no piece, but a leading "." does, which is why
    // "a/." passes and "./a.mp3" fails. "." and ".." pass as single pieces, so this check alone
    // does not show that the name is a file.
    const Case cases[] = {
        { "Song 320.mp3", true },
        { "a/", true },
        { "a//", true },
        { "a/.", true },
        { ".", true },
        { "..", true },
        { "C:", true },
        { "", false },
        { "a/b.mp3", false },
        { "a\\b.mp3", false },
        { "/a.mp3", false },
        { "\\a.mp3", false },
        { "../a.mp3", false },
        { "./a.mp3", false },
        { "C:a.mp3", false },
        { "C:\\a.mp3", false },
        { "C:.", false },
        { "\\\\server\\share", false },
        { "\\\\?\\C:\\a.mp3", false },
        { "//a.mp3", false },
    };
    for (const auto& test : cases)
        EXPECT_EQ(is_single_path_component(test.file), test.single) << test.file;
}

} // namespace
