/*
 * Checks how readWSRequest turns the text of a web socket message into a command and a payload, or
 * refuses it with an error whose message is compared in full. Both tests make their calls through
 * runInLoop.
 */
#include "app-web/web/WSRequest.h"

#include <string>

#include <gtest/gtest.h>

#include "base/net/WebSocket.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedJson.h"

namespace quillo::web::wsrequest_test {

TEST(WSRequest, HostileMessagesAreRefusedInsideATask)
{
    const std::string tooDeep = "The JSON value nests arrays and objects more than 64 levels deep.";
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The nesting cases pass the limit in the payload, in the command and in the outermost value,
    // so the depth check has to cover all three. The long command shows that an error quotes only
    // the start of an unknown name: of 10,000 letters, 64 come back, followed by three dots.
    const Case cases[] = {
        {"payload nesting 100,000 arrays", R"({"command": "subscribe", "payload": )" + test::nestedJsonArrays() + "}",
            tooDeep},
        {"payload nesting 10,000 arrays (20 KB)",
            R"({"command": "subscribe", "payload": )" + test::nestedJsonArrays(10'000) + "}", tooDeep},
        {"command nesting 100,000 arrays", R"({"payload": "x", "command": )" + test::nestedJsonArrays() + "}", tooDeep},
        {"the message itself nesting 100,000 arrays", test::nestedJsonArrays(), tooDeep},
        {"command of another kind", R"({"command": ["subscribe"], "payload": "x"})", "The command is not a string"},
        {"long unknown command", R"({"command": ")" + std::string(10'000, 'a') + R"(", "payload": "x"})",
            "Unknown command: " + std::string(64, 'a') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            EXPECT_EQ(test::messageOf([&] { readWSRequest(WebSocketMessage{c.text, false}); }), c.message);
        });
    }
}

TEST(WSRequest, PayloadOfAnotherKindIsKeptAsText)
{
    // 63 arrays inside the message's own object make 64 levels, the deepest that is still
    // accepted.
    const std::string nested = test::nestedJsonArrays(63);
    test::runInLoop([&] {
        const WSRequest request
            = readWSRequest(WebSocketMessage{R"({"command": "event", "payload": )" + nested + "}", false});
        EXPECT_EQ(request.command, WSCommand::event);
        EXPECT_FALSE(request.payloadIsString);
        EXPECT_EQ(request.payload, nested);
    });
}

} // namespace quillo::web::wsrequest_test
