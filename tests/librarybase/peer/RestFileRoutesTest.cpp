#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/net/HttpRouter.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/peer/BramoFileAPI.h"
#include "librarybase/peer/PeerValues.h"
#include "support/LoopTest.h"
#include "AnswerOf.h"
#include "RecordingFileAPI.h"

namespace quillo {
namespace {

using test::answerOf;

using test::RecordingFileAPI;

class RestFileRoutesTest : public ::testing::Test {
public:
    RecordingFileAPI files;
    HttpRouter router;

    void SetUp() override { registerFileRoutes(router, files); }

    HttpResponse dispatch(std::string method, std::string target, std::string body = {},
                          std::vector<std::pair<std::string, std::string>> headers = {})
    {
        HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.body = std::move(body);
        request.headers = std::move(headers);
        HttpResponse response;
        test::runInLoop([&] {
            response = router.dispatch(request);
            if (response.bodyReader) {
                char buffer[64];
                while (std::size_t n = response.bodyReader(buffer, sizeof buffer))
                    response.body.append(buffer, n);
            }
        });
        return response;
    }
};

TEST_F(RestFileRoutesTest, Requests)
{
    struct Case {
        const char* name;
        std::string method, target, body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string answer; // "400" alone: any message
        std::string call;   // "" when the operation does not run
    };
    const Case cases[] = {
        {"no query", "GET", "/files/files/file_info", "", {}, "400 Missing non-optional query parameter 'path'.", ""},
        {"a path", "GET", "/files/files/file_info?path=%2Fa%2520b", "", {}, "", "getFileInfo /a%20b"},
        {"a path that is no internet path", "GET", "/files/files/file_info?path=%2Fa%20b", "", {}, "400", ""},
        {"Accept excludes JSON", "GET", "/files/files/file_info?path=%2F", "", {{"Accept", "text/html"}}, "406 ", ""},
        {"defaults", "POST", "/files/files/read_file", R"({"path":"/x"})", {}, "200 x",
         "readFile /x 0 18446744073709551615"},
        {"stream ignores Accept", "POST", "/files/files/read_file", R"({"path":"/x","offset":5,"size_limit":2})",
         {{"Accept", "text/html"}}, "200 x", "readFile /x 5 2"},
        {"array body", "POST", "/files/files/list_directory", "[]", {}, "400 The request body must contain a JSON object.", ""},
        {"path as number", "POST", "/files/files/list_directory", R"({"path":7})", {}, "400", ""},
        {"missing body member", "POST", "/files/files/list_directory", "{}", {}, "400 Missing non-optional body_ parameter 'path'.", ""},
        {"empty object", "POST", "/files/files/wait_for_changes", "{}", {}, R"(200 [{"kind":"modified","path":"/a"}])",
         "waitForChanges 60000"},
        {"negative offset", "POST", "/files/files/read_file", R"({"path":"/x","offset":-1})", {}, "400", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.calls.clear();
        HttpResponse response = dispatch(c.method, c.target, c.body, c.headers);
        if (c.answer == "400")
            EXPECT_EQ(response.status, 400) << response.body;
        else if (!c.answer.empty())
            EXPECT_EQ(answerOf(response), c.answer);
        else
            EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(files.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
    }
}

TEST_F(RestFileRoutesTest, AnUnpairedCallerIsRefusedBeforeTheOperationRuns)
{
    files.paired = false;
    EXPECT_EQ(answerOf(dispatch("POST", "/files/files/wait_for_changes", "{}")),
              "403 Not allowed to access this resource.");
    EXPECT_TRUE(files.calls.empty());
    HttpResponse options = dispatch("OPTIONS", "/files/files/read_file");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.header("Allow").value_or(""), "POST, OPTIONS");
}

} // namespace
} // namespace quillo
