/*
 * Checks the glob built from a file extension: letters become two-case brackets, and `*` is
 * bracketed into a literal.
 */
#include "platform/linux/file_patterns.hpp"

#include <gtest/gtest.h>

using namespace kelvo::platform;

TEST(DialogOptions, FiltersMatchEveryLetterCase)
{
    EXPECT_EQ(case_insensitive_glob("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(case_insensitive_glob("FLAC"), "*.[fF][lL][aA][cC]");
    EXPECT_EQ(case_insensitive_glob("a*b"), "*.[aA][*][bB]");
}
