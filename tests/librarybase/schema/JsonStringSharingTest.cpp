/*
 * Checks that the JSON value of an event field is shared by those who read it, and that a write
 * swaps the stored value without touching values handed out before. A second group separates the
 * undefined value, which a discarded tree becomes, from JSON null.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/store/Library.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using test::LibraryFixture;

class JsonStringSharingTest : public LibraryFixture {};

// A getter hands out the stored value itself, not a copy of its tree.
TEST_F(JsonStringSharingTest, GettersShareTheStoredValue)
{
    EventNodeData data;
    data.userProperties = JsonString(nlohmann::json{{"rating", 5}, {"tags", {"sea", "sun"}}});
    const auto event = library.create(std::move(data));
    const JsonString first = event.userProperties();
    const JsonString second = event.userProperties();
    EXPECT_TRUE(first.sharesWith(second));
    EXPECT_EQ(first.toString(), R"({"rating":5,"tags":["sea","sun"]})");

    const JsonString replaced(nlohmann::json::parse(R"({"rating": 4})"));
    event.userProperties(replaced);
    // The setter keeps the tree it was given, so the caller's value and the field share it as
    // well.
    EXPECT_TRUE(event.userProperties().sharesWith(replaced));
    EXPECT_EQ(first.toJson()["rating"], 5) << "a value handed out earlier keeps its content";
}

TEST(JsonStringValueTest, DiscardedTreeIsTheUndefinedValue)
{
    const JsonString discarded{nlohmann::json(nlohmann::json::value_t::discarded)};
    EXPECT_TRUE(discarded.isUndefined());
    EXPECT_EQ(discarded, JsonString());
    EXPECT_TRUE(JsonString().toJson().is_discarded());
    // JSON null is a defined value with a text of its own and must not be taken for an absent one.
    EXPECT_FALSE(JsonString(nullptr).isUndefined());
    EXPECT_EQ(JsonString(nullptr).toString(), "null");
}

} // namespace
} // namespace quillo
