/*
 * Checks the limit on how deeply a BSON document may nest. Documents, arrays and code scopes each
 * add a level, the outermost document being the first; going over the limit throws, while
 * malformed bytes pass without complaint. The refused helper turns the exception into a bool so
 * that tables can state the expected result.
 */
#include "base/bson/BsonNesting.h"

#include <stdexcept>
#include <vector>

#include <bson/bson.h>
#include <gtest/gtest.h>

#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedBson.h"

namespace quillo {
namespace {

// Counts std::runtime_error alone as a refusal; another exception type passes through and fails
// the test.
bool refused(const std::vector<std::uint8_t>& bytes, std::size_t limit)
{
    try {
        checkBsonNesting(bytes.data(), bytes.size(), limit);
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

// Copies the bytes, so the result stays valid after the document is destroyed.
std::vector<std::uint8_t> bytesOf(const bson_t* document)
{
    const std::uint8_t* data = bson_get_data(document);
    return {data, data + document->len};
}

// {"a": [[1]], "b": {"c": 2}, "f": code with scope {"s": {}}}: three levels
// through the array and through the scope, two through "b".
std::vector<std::uint8_t> mixedDocument()
{
    bson_t* top = bson_new();
    bson_t outer;
    bson_t inner;
    bson_append_array_begin(top, "a", -1, &outer);
    // While a child is open its parent must not be appended to, so inner is ended before outer,
    // and outer before top. After that outer can be used again for "b".
    bson_append_array_begin(&outer, "0", -1, &inner);
    bson_append_int32(&inner, "0", -1, 1);
    bson_append_array_end(&outer, &inner);
    bson_append_array_end(top, &outer);
    bson_append_document_begin(top, "b", -1, &outer);
    bson_append_int32(&outer, "c", -1, 2);
    bson_append_document_end(top, &outer);
    bson_t* scope = bson_new();
    bson_t empty = BSON_INITIALIZER;
    bson_append_document(scope, "s", -1, &empty);
    bson_append_code_with_scope(top, "f", -1, "return s;", scope);
    auto bytes = bytesOf(top);
    bson_destroy(scope);
    bson_destroy(top);
    return bytes;
}

TEST(BsonNestingTest, CountsDocumentsArraysAndScopes)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::size_t limit;
        bool refused;
    };
    // The limit itself is still permitted: five levels pass at 5, six do not.
    const Case cases[] = {
        {"empty document", test::nestedBsonDocuments(1), 1, false},
        {"documents at the limit", test::nestedBsonDocuments(5), 5, false},
        {"documents over the limit", test::nestedBsonDocuments(6), 5, true},
        {"arrays and scopes at the limit", mixedDocument(), 3, false},
        {"arrays and scopes over the limit", mixedDocument(), 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refused(c.bytes, c.limit), c.refused) << c.name;
}

TEST(BsonNestingTest, LeavesMalformedBytesToTheValidator)
{
    std::vector<std::uint8_t> wrongLength = test::nestedBsonDocuments(10);
    wrongLength[9] = 0xFF; // the second document claims more bytes than there are
    std::vector<std::uint8_t> truncated = test::nestedBsonDocuments(10);
    truncated.resize(truncated.size() / 2);
    // Intact, the first two would have ten levels and be refused at limit 3, so passing shows that
    // the damage ends the count.
    for (const auto& bytes : {wrongLength, truncated, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3}})
        EXPECT_FALSE(refused(bytes, 3));
}

TEST(BsonNestingTest, HostileDepthIsRefusedInsideATask)
{
    // No limit is given here, so the default of 64 applies.
    const std::vector<std::uint8_t> atLimit = test::nestedBsonDocuments(64);
    EXPECT_NO_THROW(checkBsonNesting(atLimit.data(), atLimit.size()));
    const std::vector<std::uint8_t> bytes = test::nestedBsonDocuments(100'000);
    test::runInLoop([&] {
        EXPECT_EQ(test::messageOf([&] { checkBsonNesting(bytes.data(), bytes.size()); }),
                  "The BSON document nests documents and arrays more than 64 levels deep.");
    });
}

} // namespace
} // namespace quillo
