/*
 * Checks how a SerializedNode orders, finds, replaces and compares its named fields. One helper
 * builds a record whose values are the positions of the given names, and another reads the names
 * back, so a test can tell where a field landed and which of two equal names it was. The records
 * handed to setField here are already in byte order of their names, and the tests check that it
 * keeps them so.
 */
#include "librarybase/serialize/SerializedNode.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::messageOf;

// The first name gets the integer 0, the next 1, and so on. The array is built directly, not
// through setField, so names keep the order given and may repeat; a caller that wants sorted
// fields must pass them sorted.
SerializedNode nodeWithFields(std::initializer_list<const char*> names)
{
    std::vector<SerializedNodeField> fields;
    std::int64_t n = 0;
    for (const char* name : names)
        fields.push_back({name, SerializedValue(n++)});
    SerializedNode node;
    node.type = "file";
    node.version_ = 3;
    node.id = NodeID::fromString("01ARZ3NDEKTSV4RRFFQ69G5FAV");
    node.fields = SharedArray<SerializedNodeField>(std::move(fields));
    return node;
}

std::vector<std::string> names(const SerializedNode& node)
{
    std::vector<std::string> out;
    for (const auto& field : node.fields)
        out.push_back(field.name.str());
    return out;
}

TEST(SerializedNodeTest, SetFieldKeepsByteOrderOfNames)
{
    struct Case {
        std::initializer_list<const char*> before;
        const char* name;
        std::vector<std::string> after;
    };
    // Names must compare as unsigned bytes: "_" is 0x5F, between "Z" (0x5A) and "a" (0x61), and
    // 0xC3 read as a signed char would be negative and land before "z".
    const Case cases[] = {
        {{"a", "c"}, "b", {"a", "b", "c"}},
        {{"a", "ab"}, "aa", {"a", "aa", "ab"}},
        {{}, "only", {"only"}},
        {{"x", "y"}, "z", {"x", "y", "z"}},
        {{"ab", "b"}, "a", {"a", "ab", "b"}}, // a prefix sorts before its extensions
        {{"Z", "a"}, "_", {"Z", "_", "a"}},   // byte order, not case-folded
        {{"a", "\xc3\xa9"}, "z", {"a", "z", "\xc3\xa9"}}, // bytes above 0x7f sort last
    };
    for (const Case& c : cases) {
        SerializedNode node = nodeWithFields(c.before);
        node.setField(c.name, SerializedValue("new"));
        EXPECT_EQ(names(node), c.after) << c.name;
        EXPECT_EQ(node.getField<Text>(c.name), "new");
    }
}

TEST(SerializedNodeTest, SetFieldReplacesTheFirstOfEqualNamesAndLeavesCopiesAlone)
{
    SerializedNode node = nodeWithFields({"a", "dup", "dup", "z"});
    // The values are now 0, 1, 2, 3, so the two "dup" fields hold 1 and 2. This copy is taken
    // before the change to show that setField does not write into an array another record still
    // uses.
    const SerializedNode before = node;
    EXPECT_EQ(node.getField<std::int64_t>("dup"), 1) << "the first of two equal names";
    node.setField("dup", SerializedValue(std::int64_t{42}));
    EXPECT_EQ(names(node), (std::vector<std::string>{"a", "dup", "dup", "z"}));
    EXPECT_EQ(node.fields[1].value, SerializedValue(std::int64_t{42}));
    EXPECT_EQ(node.fields[2].value, SerializedValue(std::int64_t{2})) << "the second stays";
    EXPECT_EQ(before.getField<std::int64_t>("dup"), 1) << "the earlier copy keeps the old array";
    EXPECT_NE(node, before);
}

TEST(SerializedNodeTest, GetFieldMessagesAndDefaults)
{
    const SerializedNode node = nodeWithFields({"a"});
    EXPECT_EQ(messageOf([&] { (void)node.getField<Text>("missing"); }), "Unknown field: missing");
    EXPECT_EQ(messageOf([&] { (void)node.getField<Text>("a"); }), "Expected a SerializedValue of kind text, found integer.");
    const SerializedValue::StringList fallback{"x"};
    EXPECT_EQ(node.getField<SerializedValue::StringList>("missing", fallback), fallback);
}

TEST(SerializedNodeTest, EqualityIsPositionalAndHashAgrees)
{
    SerializedNode ab = nodeWithFields({"a", "b"});
    SerializedNode ba = nodeWithFields({"b", "a"});
    // As built, "b" holds 0 and "a" holds 1, the reverse of ab. Taking ab's own fields in swapped
    // order leaves position as the one difference between the records.
    ba.fields = SharedArray<SerializedNodeField>({ab.fields[1], ab.fields[0]});
    EXPECT_NE(ab, ba) << "same fields, other order";

    SerializedNode copy = nodeWithFields({"a", "b"});
    EXPECT_EQ(ab, copy);
    EXPECT_EQ(ab.toHash(), copy.toHash());
    copy.version_ = 4;
    EXPECT_NE(ab, copy);

    SerializedNode withNan = nodeWithFields({});
    withNan.setField("f", SerializedValue(std::numeric_limits<double>::quiet_NaN()));
    const SerializedNode nanCopy = withNan;
    EXPECT_NE(withNan, nanCopy) << "a record holding NaN is unequal to its copy";
}

TEST(SerializedNodeTest, FieldTextForDiagnostics)
{
    const SerializedNodeField field{"caption", SerializedValue("Beach")};
    EXPECT_EQ(field.toString(), R"(caption: {"text":"Beach"})");
}

} // namespace
} // namespace quillo
