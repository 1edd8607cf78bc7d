/*
 * Tests the REST client over a real TLS connection to a local server that stores each request and
 * replies with whatever the test has put into answer. A test sets the answer first, then makes its
 * calls inside withClient, and finally inspects the stored requests or the error the client
 * raised. Server and client live only for the duration of one withClient call, while the requests
 * and the answer belong to the fixture and last through the test. Several tests also compare
 * ordinary calls with streaming ones, since a stream has to report a refusal before it is handed
 * out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/TlsParties.h"
#include "base/net/Tls.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "librarybase/peer/PeerBodies.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/revision/RevisionWire.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedJson.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"

namespace quillo {
namespace {

using test::rid;

// A TLS peer that records each request and answers as the test scripts.
class RestClientTest : public test::TlsParties {
public:
    HttpRouter router;
    // Grows across withClient calls within a test, so tests that count requests in a loop have to
    // clear it themselves.
    std::vector<HttpRequest> requests;
    HttpResponse answer;

    RestClientTest()
    {
        // 204 with no body is enough for operations without a result. Operations that expect one
        // fail on it, which the tests either ignore or check on purpose.
        answer.status = 204;
        for (const char* verb : {"GET", "POST"}) {
            // The prefix "/" matches any path, so a wrong target is recorded and can be compared
            // instead of ending in a 404. The handler captures this and reads answer at the time
            // of the request, so a test may change the answer after the route has been added.
            router.addPrefix(verb, "/", [this](HttpRequest& request) {
                requests.push_back(request);
                return answer;
            });
        }
    }

    // Runs the calls against the peer; a fresh client each time.
    void withClient(const std::function<void(RestBramoClient&)>& calls)
    {
        // Server and client are created inside the loop because their network work runs there. The
        // call returns when the loop has finished, so the results can be inspected directly
        // afterwards.
        test::runInLoop([&] {
            TlsServerContext tls(serverCertificate.files);
            HttpServer server(router, &tls);
            // Port 0 lets the system choose a free port, which keeps parallel test runs from
            // colliding. The client therefore has to ask the server for its address after listen.
            server.listen({"127.0.0.1", 0});
            // The client is told the key hash of the very certificate the server uses, so both
            // sides have to take it from the same fixture member.
            RestBramoClient client(server.localAddress(), clientSettings(serverCertificate.keyHash));
            try {
                calls(client);
            } catch (...) {
                // The server is shut down on both ways out, before the exception travels on, so
                // that a failing call does not leave it listening. The client still exists at that
                // moment, as it is destroyed only when the scope ends.
                server.shutdown();
                throw;
            }
            server.shutdown();
        });
    }

    // Fills the id with consecutive values, so a swapped or shifted byte is visible. revisionOf(1)
    // gives 1 to 64 and revisionOf(100) gives 100 to 163; a start above 192 would wrap round past
    // 255 to 0.
    static RevisionID revisionOf(std::uint8_t first)
    {
        RevisionID id;
        for (std::size_t i = 0; i < id.bytes.size(); ++i)
            id.bytes[i] = static_cast<std::uint8_t>(first + i);
        return id;
    }
    // Spells out the expected query form by hand instead of calling the encoder under test. %5B,
    // %2C and %5D are the opening bracket, the comma and the closing bracket, so revisionOf(1)
    // starts as %5B1%2C2%2C3.
    static std::string revisionQuery(const RevisionID& id)
    {
        std::string text = "%5B";
        for (std::size_t i = 0; i < id.bytes.size(); ++i)
            text += (i ? "%2C" : "") + std::to_string(id.bytes[i]);
        return text + "%5D";
    }
};

// Compares the method, target, body and Accept header of each operation with fixed values, since a
// peer depends on exactly these. GET operations carry their arguments in the query, POST
// operations in a JSON body.
TEST_F(RestClientTest, RequestsByOperation)
{
    const NodeID instance = rid(1);
    const NodeID other = rid(2);
    const RevisionID revision = revisionOf(1);
    const RevisionID base = revisionOf(100);
    const std::string i = instance.toString();
    struct Case {
        const char* name;
        std::function<void(RestBramoClient&)> call;
        std::string method, target, body, accept;
    };
    // A recognisable identity is passed to the operations that take one. The checks at the end of
    // the loop then show that it is used on this side only and never sent.
    BramoAPIAuthInfo someone;
    someone.hostID.fill(9);
    // Operations that return revisions, differences or file information ask for BSON, the others
    // for JSON, including those whose result is a stream. An already encoded path is escaped again
    // in a query, so %C3%BC becomes %25C3%25BC, but it is sent unchanged in a JSON body. The
    // wholeFile limit goes out as the largest 64-bit number, 18446744073709551615.
    const Case cases[] = {
        {"getInstanceStatus", [&](RestBramoClient& c) { c.libraries().api().getInstanceStatus(someone); }, "GET",
         "/libraries/instance_status", "", "application/json"},
        {"requestClone", [&](RestBramoClient& c) { c.libraries().api().requestClone(someone); }, "POST",
         "/libraries/request_clone", "{}", "application/json"},
        {"revisions get", [&](RestBramoClient& c) { c.libraries()[instance].revisions()[revision].get(); }, "GET",
         "/libraries/revisions/?library_instance=" + i + "&revision=" + revisionQuery(revision), "", "application/bson"},
        {"getHead", [&](RestBramoClient& c) { c.libraries()[instance].revisions().getHead(); }, "GET",
         "/libraries/revisions/head?library_instance=" + i, "", "application/json"},
        {"diffWithBase", [&](RestBramoClient& c) { c.libraries()[instance].revisions()[revision].diffWithBase(base); },
         "POST", "/libraries/revisions/diff_with_base",
         nlohmann::json{{"library_instance", i},
                        {"revision", std::vector<int>(revision.bytes.begin(), revision.bytes.end())},
                        {"base_revision", std::vector<int>(base.bytes.begin(), base.bytes.end())}}
             .dump(),
         "application/bson"},
        {"notifyNewRevision", [&](RestBramoClient& c) { c.libraries()[instance].revisions().notifyNewRevision(revision, someone); },
         "POST", "/libraries/revisions/notify_new_revision",
         nlohmann::json{{"library_instance", i}, {"new_revision", std::vector<int>(revision.bytes.begin(), revision.bytes.end())}}
             .dump(),
         "application/json"},
        {"getFileInformation",
         [&](RestBramoClient& c) { c.libraries()[instance].getFileInformation({1, 255}, -1, FileAccessMode::default_, true); },
         "GET",
         "/libraries/file_information?library_instance=" + i +
             "&file_hash=%5B1%2C255%5D&desired_thumbnail_resolution=-1&access_mode=default_&load_full_metadata=true",
         "", "application/bson"},
        {"getFileStorageState", [&](RestBramoClient& c) { c.libraries()[instance].getFileStorageState({{1}, {2, 3}}); },
         "GET", "/libraries/file_storage_state?library_instance=" + i + "&file_hashes=%5B%5B1%5D%2C%5B2%2C3%5D%5D", "",
         "application/json"},
        {"getFileData", [&](RestBramoClient& c) { c.libraries()[instance].getFileData({7}, FileAccessMode::onlyExisting); },
         "GET", "/libraries/file_data?library_instance=" + i + "&file_hash=%5B7%5D&access_mode=onlyExisting", "",
         "application/json"},
        {"invite", [&](RestBramoClient& c) { c.libraries().api().invite(instance, "Trip ü", someone); }, "POST",
         "/libraries/invite", nlohmann::json{{"source_instance", i}, {"library_name", "Trip ü"}}.dump(),
         "application/json"},
        {"requestReauthorization", [&](RestBramoClient& c) { c.libraries()[instance].requestReauthorization(other); },
         "POST", "/libraries/request_reauthorization",
         nlohmann::json{{"library_instance", i}, {"unauthorized_instance", other.toString()}}.dump(), "application/json"},
        {"getFileInfo", [&](RestBramoClient& c) { c.files().getFileInfo(InternetPath{"/a%20b/%C3%BC"}); }, "GET",
         "/files/files/file_info?path=%2Fa%2520b%2F%25C3%25BC", "", "application/json"},
        {"readFile", [&](RestBramoClient& c) { c.files().readFile(InternetPath{"/x"}, 0, BramoFileAPI::wholeFile); }, "POST",
         "/files/files/read_file", R"({"offset":0,"path":"/x","size_limit":18446744073709551615})", "application/json"},
        {"status", [&](RestBramoClient& c) { c.status(someone); }, "POST", "/status", "{}", "application/json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before each case is what makes requests[0] the request of the current operation
        // and the count of one meaningful.
        requests.clear();
        answer = HttpResponse();
        answer.status = 204;
        withClient([&](RestBramoClient& client) {
            try {
                c.call(client);
            } catch (const std::exception&) {
                // Results are not what this test looks at.
            }
        });
        // Also guards the access to requests[0]: ASSERT leaves the test here if nothing arrived. A
        // second request, such as a silent retry, fails as well.
        ASSERT_EQ(requests.size(), 1u);
        const HttpRequest& sent = requests[0];
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, c.target);
        if (c.method == "POST") {
            // Both bodies are parsed first, so the order of members and the spacing do not matter,
            // only the content.
            EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json::parse(c.body));
            EXPECT_EQ(sent.header("Content-Type").value_or(""), "application/json; charset=UTF-8");
        } else {
            EXPECT_EQ(sent.body, "");
        }
        EXPECT_EQ(sent.header("Accept").value_or(""), c.accept);
        // The caller's identity never travels.
        EXPECT_EQ(sent.target.find("auth_info"), std::string::npos);
        EXPECT_EQ(sent.body.find("auth_info"), std::string::npos);
    }
}

// A refusal becomes an HttpStatusError with a readable message and a JSON detail, whatever form
// the peer's reply has. The same reply is tried on an operation with a JSON result and on a
// stream.
TEST_F(RestClientTest, RefusalsCarryThePeersMessageAndDetail)
{
    struct Case {
        const char* name;
        int status;
        std::optional<std::string> contentType;
        std::string body;
        std::string message;
        std::string detail; // "" when the failure is no status error
    };
    // The message is the statusMessage text if the JSON has one. Other JSON gives the standard
    // reason phrase with the body in parentheses, and plain text is used as it is, with its type
    // matched regardless of case. For other types the message is the reason phrase alone, and the
    // detail holds the body in base64, so "x" becomes eA==; an empty body adds no data member. A
    // missing content type counts as application/octet-stream, while an empty one is left out of
    // the detail.
    const Case cases[] = {
        {"JSON", 403, "application/json", R"({"statusMessage":"Not allowed to access this resource."})",
         "Not allowed to access this resource.", R"({"statusMessage":"Not allowed to access this resource."})"},
        {"JSON without statusMessage", 400, "application/json; charset=UTF-8", R"({"error":1})",
         R"(Bad Request ({"error":1}))", R"({"error":1})"},
        {"JSON whose statusMessage is no text", 400, "application/json", R"({"statusMessage":7})",
         R"(Bad Request ({"statusMessage":7}))", R"({"statusMessage":7})"},
        {"text", 500, "Text/Plain; charset=utf-8", "Disk on fire", "Disk on fire", R"({"statusMessage":"Disk on fire"})"},
        {"HTML", 404, "text/html", "<p>no</p>", "Not Found",
         R"({"contentType":"text/html","data":"PHA+bm88L3A+","statusMessage":"Not Found"})"},
        {"no content type", 409, std::nullopt, "", "Conflict",
         R"({"contentType":"application/octet-stream","statusMessage":"Conflict"})"},
        {"empty content type", 502, "", "x", "Bad Gateway", R"({"data":"eA==","statusMessage":"Bad Gateway"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = HttpResponse();
        answer.status = c.status;
        // A missing header and an empty header are different cases in the table, so the header is
        // added whenever the optional holds a value, even an empty one.
        if (c.contentType)
            answer.headers.emplace_back("Content-Type", *c.contentType);
        answer.body = c.body;
        for (int call = 0; call < 2; ++call) {
            // The error is copied out of the loop and checked afterwards. If the call succeeds,
            // the optional stays empty and the assertion below reports it.
            std::optional<HttpStatusError> refusal;
            withClient([&](RestBramoClient& client) {
                try {
                    if (call == 0)
                        client.libraries()[rid(1)].revisions().getHead();
                    else // a stream fails before it is returned
                        client.libraries()[rid(1)].getFileData({1});
                } catch (const HttpStatusError& error) {
                    refusal = error;
                }
            });
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->status(), c.status);
            EXPECT_EQ(std::string(refusal->what()), c.message);
            // Compared as parsed JSON, so the order in which the detail's members were written
            // does not matter.
            EXPECT_EQ(nlohmann::json::parse(refusal->detail()), nlohmann::json::parse(c.detail));
        }
    }
}

// A refusal's body comes from the peer and is parsed while the calling task is running, so deep
// nesting has to end in an ordinary exception there instead of exhausting the stack.
TEST_F(RestClientTest, RefusalsNestingTooDeeplyFailInsideTheCallingTask)
{
    for (std::size_t levels : {std::size_t(6'000), test::hostileJsonNesting}) {
        SCOPED_TRACE(levels);
        answer = HttpResponse();
        answer.status = 400;
        answer.headers = {{"Content-Type", "application/json"}};
        // The body also has a perfectly readable statusMessage, but the depth of the neighbouring
        // member decides: the caller gets the nesting error, not "no".
        answer.body = R"({"statusMessage": "no", "detail": )" + test::nestedJsonArrays(levels) + "}";
        for (int call = 0; call < 2; ++call) {
            std::string message;
            withClient([&](RestBramoClient& client) {
                message = test::messageOf([&] {
                    if (call == 0)
                        client.libraries()[rid(1)].revisions().getHead();
                    else // a stream fails before it is returned
                        client.libraries()[rid(1)].getFileData({1});
                });
            });
            EXPECT_EQ(message, "The JSON value nests arrays and objects more than 64 levels deep.");
        }
    }
}

// Covers replies whose status, type or body do not fit the operation, and shows which of the
// problems is reported.
TEST_F(RestClientTest, RepliesThatDoNotSuitTheOperation)
{
    answer.status = 403;
    answer.headers = {{"Content-Type", "application/json"}};
    answer.body = "<html>";
    std::string message;
    withClient([&](RestBramoClient& client) {
        message = test::messageOf([&] { client.libraries()[rid(1)].getName(); });
    });
    EXPECT_NE(message.find("parse"), std::string::npos) << message; // the parse error, not the status

    answer = HttpResponse();
    answer.status = 200;
    answer.headers = {{"Content-Type", "text/plain"}};
    // The body would be valid JSON, a quoted x. The reply is refused for its declared type alone,
    // without trying to read the content.
    answer.body = "\"x\"";
    withClient([&](RestBramoClient& client) {
        EXPECT_EQ(test::messageOf([&] { client.libraries()[rid(1)].getName(); }), "Unrecognized content type: text/plain");
    });
    // Without a Content-Type header the reply is treated as application/octet-stream, and that is
    // the name the message shows for an empty 204.
    answer.headers.clear();
    answer.status = 204;
    answer.body.clear();
    withClient([&](RestBramoClient& client) {
        EXPECT_EQ(test::messageOf([&] { client.libraries()[rid(1)].getName(); }),
                  "Unrecognized content type: application/octet-stream");
        // Operations without result do not look at the reply.
        client.libraries().api().dismissInvitation(rid(1), {});
        client.libraries()[rid(1)].revisions().notifyNewRevision(RevisionID{});
    });
}

// A revision's reply is read as it arrives (a BSON one decoded meanwhile):
// the result, and every fault, are those of reading the whole body.
TEST_F(RestClientTest, RevisionRepliesGiveTheWholeBodysResultOrFault)
{
    std::vector<SerializedNode> nodes;
    // With 3000 nodes the body is much longer than one TLS record, which holds at most 16384
    // bytes, so it can't arrive in one piece. That is needed to exercise reading in parts. The
    // running number makes each name unique.
    for (int i = 0; i < 3000; ++i)
        nodes.push_back(test::makeNode("file", rid(10 + i), {{Text("name"), SerializedValue("ü" + std::to_string(i))}}));
    const LibraryRevision revision = test::makeRevision(std::move(nodes));
    std::string bson;
    bsonSerialize(bson, revision);
    std::string badText = bson;
    // The literal is split because a hex escape takes in all following hex digits, so \xbc2999
    // would be read as one oversized character. The number 2999 occurs in just one name, so the
    // search finds that text.
    const std::size_t text = badText.find("\xc3\xbc" "2999");
    ASSERT_NE(text, std::string::npos);
    // The byte 0xFF never occurs in valid UTF-8. Replacing one byte by another keeps all BSON
    // lengths correct, so the text itself is the only fault.
    badText[text] = '\xff';
    std::string shorter = bson;
    // A BSON document begins with its own total length, which still states the full size here,
    // while the last 1000 bytes are missing.
    shorter.resize(bson.size() - 1000);

    struct Case {
        const char* name;
        std::string_view contentType;
        std::string body;
    };
    // The "no document" case overwrites the first byte, which is the lowest byte of the document's
    // length, so the stated length no longer matches the data. The extra zero byte in the case
    // before leaves the document intact but adds data after it.
    const Case cases[] = {
        {"BSON", bsonContentType, bson},
        {"JSON", jsonContentType, revisionToJson(revision)},
        {"a text that is no UTF-8", bsonContentType, badText},
        {"a document longer than the body", bsonContentType, shorter},
        {"a byte past the document", bsonContentType, bson + '\0'},
        {"no document", bsonContentType, "\x04" + bson.substr(1)},
        {"empty", bsonContentType, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = HttpResponse();
        answer.status = 200;
        answer.headers.emplace_back("Content-Type", std::string(c.contentType));
        answer.body = c.body;
        std::optional<LibraryRevision> expected;
        // The reference result comes from decoding the complete body directly, outside the client.
        // On a fault, expected stays empty and the message is kept, so the same two comparisons
        // below serve both good and bad bodies.
        const std::string fault = test::messageOf([&] {
            expected = c.contentType == bsonContentType ? bsonDeserialize<LibraryRevision>(c.body)
                                                        : jsonDeserialize<LibraryRevision>(c.body);
        });
        std::optional<LibraryRevision> got;
        std::string message;
        withClient([&](RestBramoClient& client) {
            message = test::messageOf([&] { got = client.libraries()[rid(1)].revisions()[RevisionID{}].get(); });
        });
        EXPECT_EQ(message, fault);
        EXPECT_EQ(got, expected);
    }
    // The client asks for BSON in any case, but reads the reply by the type the peer declares,
    // which is why the JSON case above works too.
    EXPECT_EQ(requests.back().header("Accept").value_or(""), "application/bson");
}

// Authentication belongs to the serving side. The client has these methods because it implements
// the same interfaces, and calling them throws std::logic_error at each level, from the root down
// to the revisions.
TEST_F(RestClientTest, AuthenticateOnAClientIsAProgrammingError)
{
    withClient([&](RestBramoClient& client) {
        HttpRequest request;
        EXPECT_THROW(client.authenticate(request), std::logic_error);
        EXPECT_THROW(client.libraries().api().authenticate(ConnectionInfo{}), std::logic_error);
        EXPECT_THROW(client.libraries().api().revisions(rid(1)).authenticate(request), std::logic_error);
    });
    // Shows that the refusal happens locally, before anything is sent to the peer.
    EXPECT_TRUE(requests.empty());
}

// The filter is set once on the root client, and the requests of its library, revision and file
// parts have to pass through it as well.
TEST_F(RestClientTest, TheRequestFilterSeesEveryRequestOfEveryClient)
{
    std::vector<std::string> seen;
    withClient([&](RestBramoClient& client) {
        client.setRequestFilter([&](const ConnectionInfo&, HttpRequest& request) {
            // Keeps only the path. When the target has no question mark, find returns npos and
            // substr yields the whole target.
            seen.push_back(request.target.substr(0, request.target.find('?')));
            request.headers.emplace_back("X-Filtered", "1");
        });
        test::messageOf([&] { client.status({}); }); // 204 suits no status text
        client.libraries().api().dismissInvitation(rid(1), {});
        client.libraries()[rid(1)].revisions().notifyNewRevision(RevisionID{});
        // The reply does not suit this operation either, so its exception is caught by messageOf;
        // the filter has already seen the request by then.
        test::messageOf([&] { client.files().waitForChanges(0); });
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"/status", "/libraries/dismiss_invitation",
                                              "/libraries/revisions/notify_new_revision", "/files/files/wait_for_changes"}));
    // The list above proves that the filter was called, and this proves that its change to the
    // request reached the peer.
    for (const HttpRequest& request : requests)
        EXPECT_TRUE(request.header("X-Filtered"));
}

} // namespace
} // namespace quillo
