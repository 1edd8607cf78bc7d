#include <gtest/gtest.h>

#include "RequestOf.h"
#include "base/net/HttpRouter.h"
#include "base/net/JsonBody.h"
#include "base/net/SocketAddress.h"

namespace quillo {
namespace {

using test::requestOf;

HttpRouter exampleRouter()
{
    HttpRouter router;
    router.add("GET", "/items", [](HttpRequest& request) {
        HttpResponse response;
        response.body = "items " + std::string(request.query());
        return response;
    });
    router.add("POST", "/items", [](HttpRequest& request) { return jsonResponse(parseJsonObjectBody(request)); });
    router.add("POST", "/refused", [](HttpRequest&) -> HttpResponse { throw HttpStatusError(403, "Not allowed"); });
    router.add("POST", "/broken", [](HttpRequest&) -> HttpResponse { throw std::runtime_error("Disk on fire"); });
    return router;
}

TEST(HttpRouter, AnswersByVerbAndExactPath)
{
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* replyBody;
        const char* allow;
    };
    const Case cases[] = {
        {"GET", "/items?a=1", "", 200, "items a=1", nullptr},
        {"GET", "/items/", "", 404, R"({"statusMessage":"Not Found"})", nullptr},
        {"GET", "/item", "", 404, R"({"statusMessage":"Not Found"})", nullptr},
        {"DELETE", "/items", "", 405, R"({"statusMessage":"Method Not Allowed"})", "GET, POST, OPTIONS"},
        {"OPTIONS", "/items", "", 204, "", "GET, POST, OPTIONS"},
        {"OPTIONS", "/nothing", "", 404, R"({"statusMessage":"Not Found"})", nullptr},
        {"POST", "/items", R"({"a":1})", 200, R"({"a":1})", nullptr},
        {"POST", "/items", "[1]", 400, R"({"statusMessage":"The request body must contain a JSON object."})", nullptr},
        {"POST", "/items", "{", 400, R"({"statusMessage":"The request body does not contain a valid JSON value."})", nullptr},
        {"POST", "/refused", "{}", 403, R"({"statusMessage":"Not allowed"})", nullptr},
        {"POST", "/broken", "{}", 500, R"({"statusMessage":"Disk on fire"})", nullptr},
    };
    HttpRouter router = exampleRouter();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        auto request = requestOf(c.method, c.target, c.body);
        HttpResponse response = router.dispatch(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.replyBody);
        if (c.allow)
            EXPECT_EQ(response.header("allow").value_or("none"), c.allow);
        else
            EXPECT_FALSE(response.header("Allow"));
    }
}

TEST(HttpRouter, ExactRoutesGoBeforeTheLongestCoveringPrefix)
{
    HttpRouter router;
    auto answer = [](std::string text) {
        return [text](HttpRequest&) {
            HttpResponse response;
            response.body = text;
            return response;
        };
    };
    router.addPrefix("GET", "/", answer("root"));
    router.addPrefix("GET", "/files", answer("files"));
    router.addPrefix("GET", "/files/deep/", answer("deep"));
    router.add("GET", "/files/list", answer("list"));
    router.add("POST", "/files/upload", answer("upload"));
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "/files/list?x=1", 200, "list"},
        {"GET", "/files", 200, "files"},
        {"GET", "/files/", 200, "files"},
        {"GET", "/files/a/b", 200, "files"},
        {"GET", "/filesystem", 200, "root"}, // not below "/files"
        {"GET", "/files/deep", 200, "files"},  // "/files/deep/" covers only what is below it
        {"GET", "/files/deep/x", 200, "deep"},
        {"GET", "/", 200, "root"},
        {"GET", "/other/thing", 200, "root"},
        {"GET", "/files/upload", 405, R"({"statusMessage":"Method Not Allowed"})"}, // the exact path decides
        {"POST", "/files/a", 405, R"({"statusMessage":"Method Not Allowed"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto request = requestOf(c.method, c.target);
        HttpResponse response = router.dispatch(request);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
    }
    auto options = requestOf("OPTIONS", "/files/a");
    EXPECT_EQ(router.dispatch(options).header("Allow").value_or(""), "GET, OPTIONS");

    HttpRouter exactOnly;
    exactOnly.addPrefix("GET", "/static", answer("static"));
    auto outside = requestOf("GET", "/elsewhere");
    EXPECT_EQ(exactOnly.dispatch(outside).status, 404);
}

TEST(SocketAddress, ReadsAndWritesTheTextForms)
{
    struct Case {
        const char* text;
        const char* ip;
        int port;
    };
    const Case good[] = {
        {"192.0.2.7:40123", "192.0.2.7", 40123},
        {"[::1]:80", "::1", 80},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"", "", 0},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        SocketAddress address = parseSocketAddress(c.text);
        EXPECT_EQ(address.ip, c.ip);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.toString(), c.text);
    }
    for (const char* text : {"192.0.2.7", "192.0.2.7:", "192.0.2.7:65536", "::1:80", "[192.0.2.7]:1", "host:80",
                             "1.2.3.4:8x", "[::1]80"}) {
        SCOPED_TRACE(text);
        try {
            parseSocketAddress(text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid socket address: ") + text);
        }
    }
}

// One host may take any address of its IPv6 network: those count as one.
TEST(SocketAddress, CallersAreCountedByIPv4AddressOrIPv6Network)
{
    const struct {
        const char* ip;
        const char* group;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        EXPECT_EQ(addressGroup(c.ip), c.group);
    }
}

} // namespace
} // namespace quillo
