// Files another device or program may write (the library's lock file, the
// manual device address list): JSON nesting too deeply is refused before
// anything recursive, inside a task.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "librarystorage/storage/LockFile.h"
#include "librarystorage/sync/ManualDeviceAddresses.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedJson.h"

namespace quillo::sharedfilesnesting_test {

TEST(SharedFilesNesting, FilesNestingTooDeeplyAreRefusedInsideATask)
{
    const std::string tooDeep = "The JSON value nests arrays and objects more than 64 levels deep.";
    const std::string deep = test::nestedJsonArrays();
    // A valid lock file text, which is one JSON object. Cutting off its first character, the
    // opening brace, lets the cases below put a key in front and keep the rest as it is, so only
    // the depth of the added key can decide the outcome.
    const std::string lockText = lockFileText({{"h", "u", 1, 1}, 1, false});
    struct Case {
        const char* name;
        std::function<void()> read;
        std::string message;
    };
    // The object around the extra key counts as a level too: 1 object and 63 arrays make 64, which
    // is still read, and messageOf then gives "(no failure)". The lock file reader puts its own
    // words before the message, while the address reader passes it on unchanged.
    const Case cases[] = {
        {"lock file nesting 100,000 arrays", [&] { parseLockFileText(deep); }, "Lock file is refused: " + tooDeep},
        {"lock file with a deep extra key",
            [&] { parseLockFileText("{\"extra\": " + deep + "," + lockText.substr(1)); },
            "Lock file is refused: " + tooDeep},
        {"lock file with 64 levels",
            [&] { parseLockFileText("{\"extra\": " + test::nestedJsonArrays(63) + "," + lockText.substr(1)); },
            "(no failure)"},
        {"manual addresses nesting 100,000 arrays", [&] { sync::manualAddressesFromJson(deep); }, tooDeep},
        {"manual address with a deep extra key",
            [&] { sync::manualAddressesFromJson(R"([{"host": "a", "port": 1, "note": )" + deep + "}]"); }, tooDeep},
    };
    for (const Case& c : cases)
        test::runInLoop([&] { EXPECT_EQ(test::messageOf(c.read), c.message) << c.name; });
}

} // namespace quillo::sharedfilesnesting_test
