/*
 * Checks both ends of a file dialog: how the page's options decode, and how the chosen paths
 * become the JSON answer. The decoders take the whole arguments object and look for options inside
 * it, which is why errors name that key and the dialog command. open_dialog_answer needs the
 * decoded options again, because multiple settles the shape of the answer.
 */
#include "bridge/dialog_options.hpp"

#include <gtest/gtest.h>

using namespace kelvo;
using namespace kelvo::bridge;

TEST(DialogOptions, OpenOptionsDecode)
{
    auto files = decode_open_dialog_options(Json::parse(
        R"({"options": {"multiple": true, "filters": [{"name": "Аудио", "extensions": ["mp3", "FLAC"]}],
            "title": "ignored", "recursive": true}})"));
    ASSERT_TRUE(files.ok());
    // directory was not given and falls back to false; title and recursive are not known keys and
    // do no harm.
    EXPECT_FALSE(files->directory);
    EXPECT_TRUE(files->multiple);
    ASSERT_EQ(files->filters.size(), 1u);
    EXPECT_EQ(files->filters[0].name, "Аудио");
    // Extensions keep the letter case they came with: FLAC is not folded to flac.
    EXPECT_EQ(files->filters[0].extensions, (std::vector<std::string> { "mp3", "FLAC" }));

    auto folder = decode_open_dialog_options(Json::parse(R"({"options": {"directory": true}})"));
    ASSERT_TRUE(folder.ok());
    EXPECT_TRUE(folder->directory);
    EXPECT_FALSE(folder->multiple);
    EXPECT_TRUE(folder->filters.empty());
}

TEST(DialogOptions, BadOptionsNameTheKeyAndTheOperation)
{
    struct Case {
        const char* args;
        // Just the beginning is compared, up to the key at fault, so the rest of the wording is
        // free to change.
        const char* error_start;
    };
    // For a fault deep inside, the innermost key is named: a text where a list of extensions
    // belongs gives extensions, not filters.
    const Case cases[] = {
        { "{}", "invalid args `options` for command `plugin:dialog|open`: command plugin:dialog|open missing" },
        { R"({"options": 3})", "invalid args `options` for command `plugin:dialog|open`: invalid type" },
        { R"({"options": {"multiple": "yes"}})", "invalid args `options` for command `plugin:dialog|open`: multiple" },
        { R"({"options": {"filters": {}}})", "invalid args `options` for command `plugin:dialog|open`: filters" },
        { R"({"options": {"filters": [{"name": "A", "extensions": "mp3"}]}})",
            "invalid args `options` for command `plugin:dialog|open`: extensions" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto options = decode_open_dialog_options(Json::parse(c.args));
        ASSERT_FALSE(options.ok());
        EXPECT_TRUE(options.error().starts_with(c.error_start)) << options.error();
    }
    auto save = decode_save_dialog_options(Json::parse(R"({"options": {"defaultPath": 5}})"));
    ASSERT_FALSE(save.ok());
    EXPECT_TRUE(save.error().starts_with("invalid args `options` for command `plugin:dialog|save`")) << save.error();
}

TEST(DialogOptions, SaveOptionsDecode)
{
    auto save = decode_save_dialog_options(Json::parse(
        R"({"options": {"defaultPath": "Night Drive.mp3", "filters": [{"name": "Аудио", "extensions": ["mp3"]}]}})"));
    ASSERT_TRUE(save.ok());
    EXPECT_EQ(save->default_path, "Night Drive.mp3");
    ASSERT_EQ(save->filters.size(), 1u);
    // An empty options object is enough. The default path then stays an empty optional, which
    // differs from an empty name.
    auto bare = decode_save_dialog_options(Json::parse(R"({"options": {}})"));
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare->default_path.has_value());
}

TEST(DialogOptions, AnswerShapes)
{
    OpenDialogOptions single;
    OpenDialogOptions several;
    several.multiple = true;
    // No paths means that nothing was chosen. Both modes answer null, so a page that allowed
    // several files does not get an empty array.
    EXPECT_TRUE(open_dialog_answer(single, {}).is_null());
    EXPECT_TRUE(open_dialog_answer(several, {}).is_null());
    EXPECT_EQ(open_dialog_answer(single, { "/music" }), Json("/music"));
    // Several allowed: an array even for one chosen file.
    EXPECT_EQ(open_dialog_answer(several, { "/a.mp3" }), Json::array({ "/a.mp3" }));
    EXPECT_EQ(open_dialog_answer(several, { "/a.mp3", "/b.mp3" }), Json::array({ "/a.mp3", "/b.mp3" }));
}
