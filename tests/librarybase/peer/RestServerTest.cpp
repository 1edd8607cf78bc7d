#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FakePeerAPIs.h"
#include "base/net/HttpRouter.h"
#include "librarybase/pairing/BramoAPIRoutes.h"
#include "librarybase/peer/RestQuery.h"
#include "librarybase/revision/RevisionWire.h"
#include "support/LoopTest.h"
#include "support/NestedJson.h"
#include "AnswerOf.h"

namespace quillo {
namespace {

using test::answerOf;

using test::FakePeer;

class RestServerTest : public ::testing::Test {
public:
    FakePeer peer;
    HttpRouter router;

    void SetUp() override { registerBramoAPIRoutes(router, peer.root); }

    HttpResponse dispatch(std::string method, std::string target, std::string body = {},
                          std::vector<std::pair<std::string, std::string>> headers = {})
    {
        HttpRequest request;
        request.method = std::move(method);
        request.target = std::move(target);
        request.body = std::move(body);
        request.headers = std::move(headers);
        HttpResponse response;
        test::runInLoop([&] { response = router.dispatch(request); });
        return response;
    }

    std::string instanceQuery() const { return "library_instance=" + peer.instance.toString(); }
    std::string revisionQuery() const { return "revision=" + encodeQueryComponent(revisionJson(peer.revision.info.hash)); }
    static std::string revisionJson(const RevisionID& id)
    {
        nlohmann::json array = nlohmann::json::array();
        for (std::uint8_t byte : id.bytes)
            array.push_back(byte);
        return array.dump();
    }
};

TEST_F(RestServerTest, RequestsAnsweredBeforeTheOperationRuns)
{
    const std::string head = "/libraries/revisions/head";
    const std::string count = "/libraries/revisions/count_file_sizes";
    struct Case {
        const char* name;
        std::string method, target, body;
        std::string answer;
    };
    const Case cases[] = {
        {"no query", "GET", head, "", "400 Missing non-optional query parameter 'library_instance'."},
        {"malformed id", "GET", head + "?library_instance=abc", "", "400 ULID must have a length of 26 characters."},
        {"repeated parameter", "GET", head + "?" + instanceQuery() + "&" + instanceQuery(), "",
         "400 Duplicate query parameter 'library_instance'."},
        {"broken escape", "GET", head + "?library_instance=%G1", "", "400 Invalid percent encoding in the query string."},
        {"revision of 63 bytes", "GET",
         "/libraries/revisions/info?" + instanceQuery() + "&revision=" + encodeQueryComponent(nlohmann::json(std::vector<int>(63, 1)).dump()),
         "", ""},
        {"body not JSON", "POST", count, "{", "400 The request body does not contain a valid JSON value."},
        {"body not an object", "POST", count, "[]", "400 The request body must contain a JSON object."},
        {"missing body member", "POST", count, R"({"library_instance":")" + peer.instance.toString() + R"("})",
         "400 Missing non-optional body_ parameter 'revision'."},
        {"member of the wrong type", "POST", count,
         R"({"library_instance":")" + peer.instance.toString() + R"(","revision":"x"})", ""},
        {"unknown path", "GET", "/libraries/revisions/heads", "", "404 Not Found"},
        {"unknown root path", "GET", "/nothing", "", "404 Not Found"},
        {"another verb", "POST", head, "{}", "405 Method Not Allowed"},
        {"no file API on this device", "GET", "/files/files/file_info?path=%2F", "", "404 Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse response = dispatch(c.method, c.target, c.body);
        if (c.answer.empty())
            EXPECT_EQ(response.status, 400) << response.body;
        else
            EXPECT_EQ(answerOf(response), c.answer);
    }
    EXPECT_EQ(peer.calls, 0);
}

TEST_F(RestServerTest, BodyMembersNestingTooDeeplyAreRefusedBeforeTheOperationRuns)
{
    const std::string tooDeep
        = "400 The request body is refused: The JSON value nests arrays and objects more than 64 levels deep.";
    struct Case {
        std::string path, member;
    };
    const Case cases[] = {
        {"/libraries/invite", "source_instance"},
        {"/libraries/invite", "library_name"},
        {"/libraries/accept_invitation", "source_instance"},
        {"/libraries/dismiss_invitation", "source_instance"},
        {"/libraries/request_reauthorization", "unauthorized_instance"},
        {"/libraries/revisions/count_file_sizes", "revision"},
        {"/libraries/revisions/notify_new_revision", "new_revision"},
    };
    peer.caller = [](const HttpRequest&) { return FakePeer::memberCaller(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.member);
        const std::string others = R"({"library_instance":")" + peer.instance.toString() + R"(", )";
        EXPECT_EQ(answerOf(dispatch("POST", c.path, test::objectWithNestedMember(c.member))), tooDeep);
        EXPECT_EQ(answerOf(dispatch("POST", c.path, test::objectWithNestedMember(c.member, 10'000))), tooDeep);
        // Within the limit the member is read, and refused as no value of its kind.
        const std::string shallow = others.substr(0, others.size() - 1) + test::objectWithNestedMember(c.member, 62).substr(1);
        EXPECT_EQ(dispatch("POST", c.path, shallow).status, 400);
    }
    EXPECT_EQ(peer.calls, 0);
}

TEST_F(RestServerTest, VerbsOfAPathAreNamedInAllow)
{
    HttpResponse wrongVerb = dispatch("POST", "/libraries/revisions/head", "{}");
    ASSERT_TRUE(wrongVerb.header("Allow"));
    EXPECT_EQ(*wrongVerb.header("Allow"), "GET, OPTIONS");
    HttpResponse options = dispatch("OPTIONS", "/libraries/revisions/notify_new_revision");
    EXPECT_EQ(options.status, 204);
    EXPECT_EQ(options.body, "");
    EXPECT_EQ(*options.header("Allow"), "POST, OPTIONS");
}

TEST_F(RestServerTest, RolesByCaller)
{
    struct Case {
        const char* caller;
        std::function<BramoAPIAuthInfo(const HttpRequest&)> authenticate;
        std::string get, status, name, head, invite;
    };
    auto unidentified = [](const HttpRequest&) { return BramoAPIAuthInfo{}; };
    auto peerOnly = [](const HttpRequest&) { return FakePeer::peerCaller(); };
    auto member = [](const HttpRequest&) { return FakePeer::memberCaller(); };
    const std::string refused = "403 Not allowed to access this resource.";
    const Case cases[] = {
        {"unpaired certificate", unidentified, "200", "200 \"unpaired\"", refused, refused, refused},
        {"paired, not a member", peerOnly, "200", "200 \"paired\"", refused, refused, "204 "},
        {"member", member, "200", "200 \"paired\"", "200 \"Holiday \\\"2026\\\" ü\"", "200", "204 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        peer.caller = c.authenticate;
        EXPECT_EQ(std::to_string(dispatch("GET", "/get").status), c.get);
        EXPECT_EQ(answerOf(dispatch("POST", "/status", "")), c.status);
        EXPECT_EQ(answerOf(dispatch("GET", "/libraries/name?" + instanceQuery())), c.name);
        EXPECT_EQ(std::to_string(dispatch("GET", "/libraries/revisions/head?" + instanceQuery()).status),
                  c.head.substr(0, 3));
        EXPECT_EQ(answerOf(dispatch("POST", "/libraries/invite",
                                    R"({"source_instance":")" + peer.instance.toString() + R"(","library_name":"L"})")),
                  c.invite);
    }
    // A member route refuses an unidentified caller before reading its arguments.
    peer.caller = unidentified;
    EXPECT_EQ(answerOf(dispatch("GET", "/libraries/name")), refused);
    EXPECT_EQ(answerOf(dispatch("POST", "/libraries/revisions/count_file_sizes", "{}")), refused);
}

TEST_F(RestServerTest, AuthenticationFailures)
{
    peer.caller = [](const HttpRequest&) -> BramoAPIAuthInfo { throw HttpStatusError(503, "API has been shut down"); };
    EXPECT_EQ(answerOf(dispatch("GET", "/get")), "503 API has been shut down");
    peer.caller = [](const HttpRequest&) -> BramoAPIAuthInfo {
        throw HttpStatusError(403, "Need to authenticate with client certificate");
    };
    EXPECT_EQ(answerOf(dispatch("GET", "/get")), "403 Need to authenticate with client certificate");
    peer.caller = [](const HttpRequest&) -> BramoAPIAuthInfo { throw std::runtime_error("Store unreadable"); };
    EXPECT_EQ(answerOf(dispatch("POST", "/status", "{}")), "401 Store unreadable");
    EXPECT_EQ(peer.calls, 0);
}

TEST_F(RestServerTest, OperationFailures)
{
    EXPECT_EQ(answerOf(dispatch("POST", "/libraries/accept_invitation",
                                R"({"source_instance":")" + peer.instance.toString() + R"("})")),
              "500 Registry gone");
    EXPECT_EQ(answerOf(dispatch("GET", "/libraries/revisions/?" + instanceQuery() + "&revision=" +
                                           encodeQueryComponent(revisionJson(RevisionID{})))),
              "404 No such revision");
}

TEST_F(RestServerTest, TheAcceptHeaderChoosesTheFormBeforeTheOperationRuns)
{
    const std::string get = "/libraries/revisions/?" + instanceQuery() + "&" + revisionQuery();
    const std::string bson = "application/bson";
    const std::string json = "application/json; charset=UTF-8";
    struct Case {
        const char* accept; // null: no header
        std::string revisionType, headType; // "" for 406
    };
    const Case cases[] = {
        {nullptr, bson, json},
        {"", bson, json},
        {"*/*", bson, json},
        {"application/*", bson, json},
        {"application/json", json, json},
        {"application/json; charset=UTF-8", json, json},
        {"application/json, application/bson", bson, json},
        {"application/bson;q=0.1, application/json;q=1", bson, json},
        {"application/json, */*", json, json},
        {"APPLICATION/BSON", bson, ""},
        {"text/html", "", ""},
        {"application", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept ? c.accept : "(none)");
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.accept)
            headers.emplace_back("Accept", c.accept);
        int before = peer.calls;
        HttpResponse revision = dispatch("GET", get, "", headers);
        HttpResponse head = dispatch("GET", "/libraries/revisions/head?" + instanceQuery(), "", headers);
        for (auto [response, type] : {std::pair{&revision, c.revisionType}, std::pair{&head, c.headType}}) {
            if (type.empty()) {
                EXPECT_EQ(response->status, 406);
                EXPECT_EQ(response->body, "");
            } else {
                EXPECT_EQ(response->status, 200);
                EXPECT_EQ(response->header("Content-Type").value_or(""), type);
            }
        }
        EXPECT_EQ(peer.calls - before, int(!c.revisionType.empty()) + int(!c.headType.empty()));
        if (c.revisionType == bson) {
            ASSERT_FALSE(revision.body.empty());
            EXPECT_EQ(revision.body[0], '\x03');
        }
    }
}

TEST_F(RestServerTest, ResultKinds)
{
    HttpResponse none = dispatch("POST", "/libraries/revisions/notify_new_revision",
                                 R"({"library_instance":")" + peer.instance.toString() + R"(","new_revision":)" +
                                     revisionJson(peer.revision.info.hash) + "}");
    EXPECT_EQ(none.status, 204);
    EXPECT_EQ(none.body, "");
    EXPECT_FALSE(none.header("Content-Type"));
    EXPECT_EQ(peer.notices, std::vector<std::string>{peer.instance.toString() + " from a peer"});

    // A stream ignores Accept and is sent in pieces.
    std::string hash = encodeQueryComponent(nlohmann::json(std::vector<int>(28, 9)).dump());
    HttpResponse stream = dispatch("GET", "/libraries/file_data?" + instanceQuery() + "&file_hash=" + hash, "",
                                   {{"Accept", "text/html"}});
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.header("Content-Type").value_or(""), "application/octet-stream");
    ASSERT_TRUE(stream.bodyReader);
    EXPECT_FALSE(stream.bodyLength);
    std::string read;
    char buffer[65536];
    test::runInLoop([&] {
        while (std::size_t n = stream.bodyReader(buffer, sizeof buffer))
            read.append(buffer, n);
    });
    EXPECT_EQ(read, peer.fileData);

    HttpResponse value = dispatch("GET", "/libraries/revisions/head?" + instanceQuery());
    EXPECT_EQ(revisionInfoFromJson(value.body), peer.revision.info);
}

} // namespace
} // namespace quillo
