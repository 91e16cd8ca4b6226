// The fontconfig configuration that lets a family the page names stand for the desktop's sans-serif.
#include "platform/linux/font_aliases.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <unistd.h>

namespace kelvo::platform {
namespace {

TEST(FontAliases, ReadTheConfigurationInForceAndAliasEachFamilyStrongly)
{
    // Each family gets an alias of its own, in the order given, all after the include of the
    // existing configuration.
    const auto config = font_alias_config("/etc/fonts/fonts.conf", { "Segoe UI", "Other" }, "DejaVu Sans");
    EXPECT_EQ(config,
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
        "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
        "  <alias binding=\"strong\">\n    <family>Segoe UI</family>\n"
        "    <prefer><family>DejaVu Sans</family></prefer>\n  </alias>\n"
        "  <alias binding=\"strong\">\n    <family>Other</family>\n"
        "    <prefer><family>DejaVu Sans</family></prefer>\n  </alias>\n"
        "</fontconfig>\n");
}

TEST(FontAliases, NamesCannotBreakOutOfTheirElements)
{
    // The first family would close its element early and add a font folder if it were written raw;
    // escaped, `<` becomes `&lt;` and no `<dir>` element appears.
    const auto config = font_alias_config("/a&b/<fonts>.conf", { "A</family><dir>/tmp</dir>" }, "B\"&");
    EXPECT_NE(config.find("<include ignore_missing=\"yes\">/a&amp;b/&lt;fonts&gt;.conf</include>"), std::string::npos);
    EXPECT_NE(config.find("<family>A&lt;/family&gt;&lt;dir&gt;/tmp&lt;/dir&gt;</family>"), std::string::npos);
    EXPECT_NE(config.find("<family>B&quot;&amp;</family>"), std::string::npos);
    EXPECT_EQ(config.find("<dir>"), std::string::npos);
}

TEST(FontAliases, AMissingFamilyIsAliasedForTheProcessesStartedNext)
{
    char folder_template[] = "/tmp/kelvo-fonts-XXXXXX";
    const std::string folder = mkdtemp(folder_template);
    const char* before = std::getenv("FONTCONFIG_FILE");
    // Copied because setting the variable can invalidate the pointer from getenv; `before` is
    // later only compared with null, which keeps unset apart from empty.
    const std::string kept = before == nullptr ? "" : before;

    // With no families nothing is written at the given path, not even a folder.
    alias_missing_fonts({}, folder + "/none");
    EXPECT_EQ(access((folder + "/none").c_str(), F_OK), -1);

    // The test does not make the `fontconfig` folder, so the call has to create it along with the
    // file.
    alias_missing_fonts({ "Kelvo No Such Family" }, folder + "/fontconfig");
    const std::string file = folder + "/fontconfig/fonts.conf";
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<family>Kelvo No Such Family</family>"), std::string::npos);
    // Child processes inherit the environment, so this variable is what brings the aliases to
    // them.
    ASSERT_NE(std::getenv("FONTCONFIG_FILE"), nullptr);
    EXPECT_EQ(std::string(std::getenv("FONTCONFIG_FILE")), file);

    if (before == nullptr)
        unsetenv("FONTCONFIG_FILE");
    else
        setenv("FONTCONFIG_FILE", kept.c_str(), 1);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kelvo::platform
