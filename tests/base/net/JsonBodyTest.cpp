/*
 * Checks that JSON nested too deeply, or a body that is no object, is refused with a clear 400,
 * and that a deep reply does not upset the reading of its status message. Parsing, writing back
 * and destroying the value all happen inside the loop, as they would for a route.
 */
#include "base/net/JsonBody.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/LoopTest.h"
#include "support/NestedJson.h"

namespace quillo::jsonbody_test {

// The status and message a body is refused with, or nothing when it is read.
std::optional<std::pair<int, std::string>> refusalOf(const std::string& body)
{
    HttpRequest request;
    request.method = "POST";
    request.body = body;
    std::optional<std::pair<int, std::string>> refusal;
    test::runInLoop([&] {
        // Only the refusal is caught; another kind of exception is not turned into a result.
        try {
            const nlohmann::json json = parseJsonObjectBody(request);
            // What a route does with a member: write it back as text.
            (void)json.dump();
        } catch (const HttpStatusError& error) {
            refusal.emplace(error.status(), error.what());
        }
    });
    return refusal;
}

TEST(JsonBody, BodiesNestingTooDeeplyAreRefusedInsideATask)
{
    const std::string tooDeep
        = "The request body is refused: The JSON value nests arrays and objects more than 64 levels deep.";
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::pair<int, std::string>> refusal;
    };
    // The object around the member counts as a level: 64 arrays make 65 and are refused, 63 make
    // 64 and pass. The plain array of 64 levels passes the depth limit and fails only for not
    // being an object.
    const Case cases[] = {
        {"a member nesting 100,000 arrays", test::objectWithNestedMember("source_instance"), {{400, tooDeep}}},
        {"a member nesting 10,000 arrays (20 KB)", test::objectWithNestedMember("revision", 10'000), {{400, tooDeep}}},
        {"the body nesting 100,000 arrays", test::nestedJsonArrays(), {{400, tooDeep}}},
        {"nested objects", std::string(100'000, '{'), {{400, tooDeep}}},
        {"a member nesting 65 levels with the body", test::objectWithNestedMember("a", 64), {{400, tooDeep}}},
        {"a member nesting 64 levels with the body", test::objectWithNestedMember("a", 63), std::nullopt},
        {"an array is no object", test::nestedJsonArrays(64), {{400, "The request body must contain a JSON object."}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusalOf(c.body), c.refusal) << c.name;
}

TEST(JsonBody, StatusMessageOfADeepReplyIsItsText)
{
    HttpResponse response;
    response.status = 400;
    response.body = R"({"statusMessage": "no", "x": )" + test::nestedJsonArrays() + "}";
    // The message is there, but the text is too deep to parse, so the whole body stands in for it.
    test::runInLoop([&] { EXPECT_EQ(statusMessageOf(response), response.body); });
    response.body = R"({"statusMessage": "no", "x": [[1]]})";
    EXPECT_EQ(statusMessageOf(response), "no");
}

} // namespace quillo::jsonbody_test
