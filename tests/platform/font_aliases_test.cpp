// The fontconfig configuration that lets a family the page names stand for the desktop's sans-serif.
#include "platform/linux/font_aliases.hpp"

#include <cstdlib>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvo::platform {
namespace {

using Config = std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)>;
using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// Builds a configuration apart from the process's current one, so the two can be compared side by
// side. The fonts are built as well because matched_family needs a font set to choose from. The
// caller owns the result.
Config load_config(const std::string& file)
{
    Config config(FcConfigCreate(), &FcConfigDestroy);
    EXPECT_TRUE(FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue)) << file;
    EXPECT_TRUE(FcConfigBuildFonts(config.get()));
    return config;
}

// A lookup of `family` once every rule of `config` has run.
Pattern substituted(FcConfig* config, const char* family)
{
    // The text is parsed as a fontconfig name, so it may carry properties: "Kelvo No Such
    // Family:weight=200" gives a family and a weight.
    Pattern pattern(FcNameParse(reinterpret_cast<const FcChar8*>(family)), &FcPatternDestroy);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    // Defaults come after the rules, so they fill in just what the rules left open. FcFontMatch
    // expects both steps to have been done.
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

// The family names that lookup carries, each with whether it is bound strongly: the list the web view's font manager
// walks name by name for every font it looks up.
std::vector<std::pair<std::string, bool>> substituted_families(FcConfig* config, const char* family)
{
    const Pattern pattern = substituted(config, family);
    std::vector<std::pair<std::string, bool>> names;
    FcValue value;
    FcValueBinding binding;
    // Asks for id 0, 1, 2 and so on until there is no such entry. The value points into the
    // pattern, so each name is copied while the pattern is alive.
    for (int id = 0; FcPatternGetWithBinding(pattern.get(), FC_FAMILY, id, &value, &binding) == FcResultMatch; ++id)
        names.emplace_back(reinterpret_cast<const char*>(value.u.s), binding == FcValueBindingStrong);
    return names;
}

// Gives the family of the font that would really be picked, where substituted_families gives the
// names asked for. An empty text means nothing matched. The name belongs to the match and is
// copied out before that is destroyed.
std::string matched_family(FcConfig* config, const char* family)
{
    const Pattern pattern = substituted(config, family);
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(config, pattern.get(), &result), &FcPatternDestroy);
    FcChar8* name = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch)
        return "";
    return reinterpret_cast<const char*>(name);
}

// The order matters: the include comes first, so the aliases work on the list the included rules
// have built. The "first" test leaves alone lookups that carry the family merely as a later
// fallback, and assign_replace drops the whole list, not just the matching name.
TEST(FontAliases, ReadTheConfigurationInForceThenReplaceEachFamilysWholeListWithTheTarget)
{
    const auto config = font_alias_config("/etc/fonts/fonts.conf", { "Segoe UI", "Other" }, "DejaVu Sans");
    EXPECT_EQ(config,
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        "  <match target=\"pattern\">\n    <test qual=\"first\" name=\"family\"><string>Segoe UI</string></test>\n"
        "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>DejaVu Sans</string></edit>\n"
        "  </match>\n"
        "  <match target=\"pattern\">\n    <test qual=\"first\" name=\"family\"><string>Other</string></test>\n"
        "    <edit name=\"family\" mode=\"assign_replace\" binding=\"strong\"><string>DejaVu Sans</string></edit>\n"
        "  </match>\n"
        "</fontconfig>\n");
}

TEST(FontAliases, NamesCannotBreakOutOfTheirElements)
{
    // Each input carries characters with a meaning in XML. Unescaped, the family would close its
    // element early and add /tmp as a font folder; escaped, "<" turns into "&lt;" and the text
    // stays a name.
    const auto config = font_alias_config("/a&b/<fonts>.conf", { "A</family><dir>/tmp</dir>" }, "B\"&");
    EXPECT_NE(config.find("<include ignore_missing=\"yes\">/a&amp;b/&lt;fonts&gt;.conf</include>"), std::string::npos);
    EXPECT_NE(config.find("<string>A&lt;/family&gt;&lt;dir&gt;/tmp&lt;/dir&gt;</string>"), std::string::npos);
    EXPECT_NE(config.find("<string>B&quot;&amp;</string>"), std::string::npos);
    EXPECT_EQ(config.find("<dir>"), std::string::npos);
}

TEST(FontAliases, AMissingFamilyIsAliasedForTheProcessesStartedNext)
{
    char folder_template[] = "/tmp/kelvo-fonts-XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const char* before = std::getenv("FONTCONFIG_FILE");
    // Copied because the pointer from getenv may not survive the variable being changed below;
    // afterwards before is used just to tell whether it was set.
    const std::string kept = before == nullptr ? "" : before;

    // With no families to alias, not even the folder is created.
    alias_missing_fonts({}, folder + "/none");
    EXPECT_EQ(access((folder + "/none").c_str(), F_OK), -1);

    alias_missing_fonts({ "Kelvo No Such Family" }, folder + "/fontconfig");
    const std::string file = folder + "/fontconfig/fonts.conf";
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<string>Kelvo No Such Family</string>"), std::string::npos);
    ASSERT_NE(std::getenv("FONTCONFIG_FILE"), nullptr);
    EXPECT_EQ(std::string(std::getenv("FONTCONFIG_FILE")), file);

    // Under the written configuration the missing family is one strong name, the desktop's sans-serif, where the
    // configuration in force gives it a long tail of names; other lookups keep every name they had.
    FcConfig* base = FcConfigGetCurrent();
    const auto written = load_config(file);
    const std::string target = matched_family(base, "sans-serif");
    ASSERT_FALSE(target.empty());
    // Makes sure there is a tail to remove; if the list had one name already, the checks below
    // would show little.
    EXPECT_GT(substituted_families(base, "Kelvo No Such Family").size(), 1U);
    const std::vector<std::pair<std::string, bool>> one_strong_name { { target, true } };
    EXPECT_EQ(substituted_families(written.get(), "Kelvo No Such Family"), one_strong_name);
    // The alias applies whatever else the lookup asks for, such as a weight.
    EXPECT_EQ(substituted_families(written.get(), "Kelvo No Such Family:weight=200"), one_strong_name);
    EXPECT_EQ(matched_family(written.get(), "Kelvo No Such Family"), target);
    // The lists are compared with their bindings and order, for generic names, an ordinary family
    // and a missing family that was not aliased.
    for (const char* other : { "sans-serif", "serif", "monospace", "DejaVu Sans", "Kelvo Another Missing Family" })
        EXPECT_EQ(substituted_families(written.get(), other), substituted_families(base, other)) << other;

    // Later tests in this process share the environment, so an absent variable is made absent
    // again, not left empty.
    if (before == nullptr)
        unsetenv("FONTCONFIG_FILE");
    else
        setenv("FONTCONFIG_FILE", kept.c_str(), 1);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kelvo::platform
