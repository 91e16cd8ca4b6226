// Settings made for the web view's processes, and the environment programs started for the user get instead.
#include "platform/linux/web_process_environment.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kelvo::platform {
namespace {

TEST(WebProcessEnvironment, ASettingTheUserMadeIsKeptWhenAsked)
{
    ::setenv("KELVO_TEST_CHOSEN", "the user's", 1);
    set_for_web_processes("KELVO_TEST_CHOSEN", "for the page", UserSetting::Keep);
    EXPECT_STREQ(std::getenv("KELVO_TEST_CHOSEN"), "the user's");
    ::unsetenv("KELVO_TEST_CHOSEN");
    set_for_web_processes("KELVO_TEST_CHOSEN", "for the page", UserSetting::Keep);
    EXPECT_STREQ(std::getenv("KELVO_TEST_CHOSEN"), "for the page");
    // Programs started for the user get the environment as it was before: without it.
    const auto environment = environment_for_other_programs();
    EXPECT_EQ(g_environ_getenv(environment.get(), "KELVO_TEST_CHOSEN"), nullptr);
    EXPECT_NE(g_environ_getenv(environment.get(), "PATH"), nullptr);
    ::unsetenv("KELVO_TEST_CHOSEN");
}

} // namespace
} // namespace kelvo::platform
