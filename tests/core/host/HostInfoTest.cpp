/*
 * Checks how a user's display name is picked from the account's comment or user name, and that the
 * names read from the real host are valid UTF-8.
 */
#include "core/host/HostInfo.h"

#include <gtest/gtest.h>

#include "core/text/Utf8.h"

namespace quillo {
namespace {

TEST(HostInfoTest, UserFullNameFromCommentOrUserName)
{
    struct Case {
        std::optional<std::string_view> comment;
        std::optional<std::string_view> user;
        std::string expected;
    };
    // The text before the first comma wins if it is not empty, then the user name, then "-". A
    // byte that is not valid UTF-8, such as F6 here, becomes U+FFFD (EF BF BD).
    const Case cases[] = {
        {"Ann Smith,Room 12,555-1234,,", "ann", "Ann Smith"},
        {"Ann Smith", "ann", "Ann Smith"},
        {"", "ann", "ann"},
        {",Room 12", "ann", "ann"},
        {std::nullopt, "ann", "ann"},
        {"", std::nullopt, "-"},
        {std::nullopt, std::nullopt, "-"},
        {"Ann", std::nullopt, "Ann"},
        {"J\xF6rg M\xFCller,x", "joerg", "J\xEF\xBF\xBDrg M\xEF\xBF\xBDller"},
        {"", "j\xF6rg", "j\xEF\xBF\xBDrg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(userFullNameFrom(c.comment, c.user), c.expected)
            << (c.comment ? *c.comment : "(none)") << " / " << (c.user ? *c.user : "(none)");
}

TEST(HostInfoTest, NamesAreValidText)
{
    const std::string host = getHostName();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(toValidUtf8(host), host);

    const std::string user = getUserFullName();
    EXPECT_EQ(toValidUtf8(user), user);
}

} // namespace
} // namespace quillo
