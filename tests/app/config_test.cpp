/*
 * Checks the values the application configures itself with: the content security policy, the
 * permitted plugin operations, the folders behind the asset scope, the file arguments and the
 * media player identity. The permission and scope tests read the context from create_app_context,
 * so a change to the shipped configuration shows up here. The others pass their input straight to
 * the function under test and compare the whole result or single fields.
 */
#include "app/config.hpp"
#include "bridge/permissions.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace kelvo::app;

TEST(AppConfig, PolicyNamesTheAssetServerExactly)
{
    // The whole string is compared, so the order of directives and sources counts. The asset
    // server's origin appears under media-src and img-src only, and the script hash follows
    // 'self'.
    EXPECT_EQ(content_security_policy("http://127.0.0.1:40123", { "'sha256-abc='" }),
        "default-src 'self'; "
        "connect-src 'self' https: http://127.0.0.1:8787; "
        "media-src 'self' http://127.0.0.1:8787 https: http://127.0.0.1:40123 blob:; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: http://127.0.0.1:40123 blob:; "
        "script-src 'self' 'sha256-abc='");
}

TEST(AppConfig, PermissionSet)
{
    using namespace kelvo::bridge;
    auto context = create_app_context();
    const std::vector<std::string> permissions(context.permissions.begin(), context.permissions.end());
    for (const char* allowed : { "plugin:dialog|open", "plugin:dialog|save", "plugin:app|version" }) {
        SCOPED_TRACE(allowed);
        EXPECT_TRUE(is_plugin_operation(allowed));
        EXPECT_TRUE(is_permitted(permissions, allowed));
    }
    // Each name here still counts as a plugin operation, which shows that recognising one and
    // permitting it are separate questions. The last two differ from a permitted name only by case
    // or a trailing blank, so matching must be exact.
    for (const char* refused : { "plugin:dialog|message", "plugin:dialog|ask", "plugin:shell|open", "plugin:fs|read",
             "plugin:dialog|OPEN", "plugin:dialog|open " }) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(is_plugin_operation(refused));
        EXPECT_FALSE(is_permitted(permissions, refused));
    }
    EXPECT_FALSE(is_plugin_operation("import_tracks"));
    EXPECT_EQ(not_allowed_text("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
}

TEST(AppConfig, AssetScopePatternsBecomeFolders)
{
    const std::optional<std::string> data = "/home/u/.local/share/com.tarvine.kelvoplay";
    const std::optional<std::string> program = "/opt/kelvo-play";
    std::vector<std::string> roots;
    for (auto pattern : create_app_context().asset_scope) {
        auto root = scope_root(pattern, data, program);
        ASSERT_TRUE(root.has_value()) << pattern;
        roots.push_back(*root);
    }
    // The order is that of the patterns in the context: the data folder first, then the program's
    // folder.
    EXPECT_EQ(roots,
        (std::vector<std::string> { "/home/u/.local/share/com.tarvine.kelvoplay/music", "/opt/kelvo-play/music" }));

    struct Case {
        const char* pattern;
        std::optional<std::string> root;
    };
    // Only the first pattern yields a folder. A single star, a missing music part, another
    // variable or an absolute path gives nullopt, not a wider folder.
    const Case cases[] = {
        { "$RESOURCE/music/**", "/opt/kelvo-play/music" },
        { "$RESOURCE/music/*", std::nullopt },
        { "$RESOURCE/**", std::nullopt },
        { "$HOME/music/**", std::nullopt },
        { "/etc/**", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scope_root(c.pattern, data, program), c.root) << c.pattern;
    EXPECT_EQ(scope_root("$APPLOCALDATA/music/**", std::nullopt, program), std::nullopt) << "an unknown folder";
}

// The driver's and the toolkit's options never become files; after "--" everything is a file.
TEST(AppConfig, FileArgumentsLeaveOptionsOut)
{
    using Arguments = std::vector<std::string>;
    // In the last case the first "--" ends the options and is itself dropped; what follows is kept
    // as it stands, even "-" and a second "--". Before that point, "-x" and the empty argument are
    // left out.
    const std::pair<Arguments, Arguments> cases[] = {
        { {}, {} },
        { { "--automation" }, {} },
        { { "--automation", "/m/a.mp3", "b c.flac" }, { "/m/a.mp3", "b c.flac" } },
        { { "file:///m/a%20b.mp3", "-x", "" }, { "file:///m/a%20b.mp3" } },
        { { "a.mp3", "--", "--odd name.mp3", "-", "--" }, { "a.mp3", "--odd name.mp3", "-", "--" } },
    };
    for (const auto& [arguments, files] : cases)
        EXPECT_EQ(file_arguments(arguments), files);
}

// The desktop finds the player under the name the media controls use and the desktop file it is installed with.
TEST(AppConfig, MediaPlayerNamesTheDesktopFile)
{
    auto player = media_player_identity(identity());
    EXPECT_EQ(player.bus_suffix, "kelvoplay");
    EXPECT_EQ(player.identity, "KELVO PLAY");
    EXPECT_EQ(player.desktop_entry, "com.tarvine.kelvoplay");
    EXPECT_EQ(player.uri_schemes, std::vector<std::string> { "file" });
    EXPECT_NE(std::find(player.mime_types.begin(), player.mime_types.end(), "audio/mpeg"), player.mime_types.end());
}
