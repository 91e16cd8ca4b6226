/*
 * Checks which new passwords are accepted, and that hashing waits while all of its limited turns
 * are held.
 */
#include "http/passwords.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace kelvo::service::http;

TEST(Passwords, NewPasswordsKeepTheRules)
{
    struct Case {
        const char* what;
        std::string password;
        std::optional<PasswordProblem> problem;
    };
    // Ten characters is the least: "correcthor" passes, "correctho" with nine does not. Both blank
    // cases have ten characters, so they are refused for being blank and not for their length.
    const Case cases[] = {
        { "ten letters", "correcthor", std::nullopt },
        { "ten Cyrillic letters", "пароль1234", std::nullopt },
        { "blanks around words", "  correct horse  ", std::nullopt },
        { "nine letters", "correctho", PasswordProblem::too_short },
        { "ten blanks", std::string(10, ' '), PasswordProblem::blank },
        { "blanks of every kind", "\t\n \u00a0\u2003\u3000\u2028\u205f\u1680 ", PasswordProblem::blank },
        { "257 bytes", std::string(257, 'p'), PasswordProblem::too_long },
        { "not UTF-8", "correct \xff horse", PasswordProblem::not_text },
    };
    for (const auto& [what, password, problem] : cases)
        EXPECT_EQ(new_password_problem(password), problem) << what;
}

TEST(Passwords, HashesWaitForATurn)
{
    // Every turn taken, as by hashes in flight: another hash waits until one is free, however long.
    std::vector<std::unique_ptr<PasswordHashingTurn>> taken;
    // Exactly as many as exist; one more would block this thread for good.
    for (std::ptrdiff_t turn = 0; turn < most_password_hashes_at_once; ++turn)
        taken.push_back(std::make_unique<PasswordHashingTurn>());
    std::atomic<bool> hashed { false };
    std::thread hashing([&] {
        EXPECT_TRUE(hash_password("correct horse").ok());
        hashed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Not an ASSERT: returning early would destroy a thread that is still joinable, which ends the
    // whole program.
    EXPECT_FALSE(hashed) << "a hash ran while every turn was taken";
    // Destroying the turns gives them back. This must come before join(), or both threads would
    // wait for each other.
    taken.clear();
    hashing.join();
    EXPECT_TRUE(hashed);
}

} // namespace
