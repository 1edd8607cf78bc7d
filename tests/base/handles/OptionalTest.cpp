/*
 * Checks the optional handle from empty to holding a value and back: assignment, copies, equality,
 * range-for iteration and the fatal exit of get() on an empty one. The tests share no state. Those
 * that read a value first assert it is present, since get() without one ends the process.
 */
#include "base/handles/Optional.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

struct Location {
    double latitude = 0;
    double longitude = 0;
    std::string name;
    bool operator==(const Location&) const = default;
};

TEST(OptionalTest, DefaultIsEmptyUntilAValueIsAssigned)
{
    Optional<Location> location;
    EXPECT_FALSE(location);
    EXPECT_TRUE(location.empty());

    location = Location{1.5, -2.25, "here"};
    ASSERT_TRUE(location);
    // The parentheses around the expected value keep the preprocessor from splitting its braces at
    // the commas into extra macro arguments.
    EXPECT_EQ(location.get(), (Location{1.5, -2.25, "here"}));

    location.get().name = "there";
    const Optional<Location>& view = location;
    EXPECT_EQ(view.get().name, "there");
}

TEST(OptionalTest, AssigningAnEmptyOptionalDropsTheValue)
{
    Optional<std::string> text = optional(std::string("summary"));
    ASSERT_TRUE(text);
    text = optional<std::string>();
    EXPECT_FALSE(text);
    EXPECT_EQ(text, Optional<std::string>());
}

TEST(OptionalTest, CopiesKeepPresenceAndValue)
{
    const Optional<int> empty;
    const Optional<int> holding = optional(42);

    Optional<int> emptyCopy = empty;
    Optional<int> holdingCopy = holding;
    EXPECT_FALSE(emptyCopy);
    ASSERT_TRUE(holdingCopy);
    EXPECT_EQ(holdingCopy.get(), 42);
    EXPECT_EQ(holdingCopy, holding);
    EXPECT_EQ(emptyCopy, empty);
}

TEST(OptionalTest, EqualityComparesPresenceAndValue)
{
    struct Case {
        Optional<int> a;
        Optional<int> b;
        bool equal;
    };
    // The pair with optional(0) shows that presence counts apart from the value: a held zero
    // differs from an empty optional.
    const std::vector<Case> cases = {
        {{}, {}, true},
        {optional(0), {}, false},
        {optional(3), optional(3), true},
        {optional(3), optional(4), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(OptionalTest, IteratesOverAtMostOneValue)
{
    std::vector<int> seen;
    for (int value : Optional<int>())
        seen.push_back(value);
    for (int value : optional(8))
        seen.push_back(value);
    EXPECT_EQ(seen, std::vector<int>{8});
}

TEST(OptionalDeathTest, GetOfAnEmptyOptionalIsAnInternalError)
{
    // The threadsafe style runs the test binary again for each death check instead of continuing
    // in a forked copy of a possibly threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Optional<int> empty;
    EXPECT_DEATH((void)empty.get(), "Accessing value of an empty Optional");
    // A const object reaches get() through its const form, which has to end the process with the
    // same message.
    const Optional<std::string> constEmpty;
    EXPECT_DEATH((void)constEmpty.get(), "Accessing value of an empty Optional");
}

} // namespace
} // namespace quillo
