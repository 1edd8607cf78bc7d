/*
 * Runs a real HttpServer and HttpClient against each other over loopback, inside one event loop,
 * and checks how reply bodies travel between them. A route answers with a ready body or with a
 * reader that the server asks for piece after piece; the client takes the reply whole through
 * send() or bit by bit through the stream from open(). The tests cover both framings, broken and
 * oversized replies, reuse of connections, delivery while the body is still being made, and memory
 * use. One test looks at the server's request check instead, which runs ahead of the routes.
 */
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#include "RequestOf.h"
#include "TestCertificate.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::runInLoop;

using test::get;

// A reader that yields the pieces in turn and then 0; a piece "!" throws.
HttpBodyReader piecesReader(std::vector<std::string> pieces)
{
    // The position lives on the heap so that copies of the reader go on from the same place, and
    // so that the lambda, whose captures are const, can advance it.
    auto next = std::make_shared<std::size_t>(0);
    return [pieces = std::move(pieces), next](char* data, std::size_t size) -> std::size_t {
        // The position stays here once reached, so further calls keep returning 0.
        if (*next == pieces.size())
            return 0;
        const std::string& piece = pieces[(*next)++];
        if (piece == "!")
            throw std::runtime_error("Disk gone");
        // A piece has to fit the buffer offered: the next call moves on to the next piece, so the
        // rest of a longer one would be lost.
        EXPECT_LE(piece.size(), size);
        piece.copy(data, size);
        return std::min(piece.size(), size);
    };
}

// Letters in steps of 7, shifted by one more after each 251 bytes: index 250 gives 'i' (1750 % 26
// = 8) and index 251 gives 'q' (1758 % 26 = 16). The text repeats every 3263 bytes, which does not
// divide 40000, so a lost or swapped piece of the large cases changes the result.
std::string pattern(std::size_t size)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

// Reads the body through the stream in pieces of "piece" bytes.
std::string readInPieces(HttpReplyStream& reply, std::size_t piece)
{
    std::string body;
    std::vector<char> buffer(piece);
    // A read may bring fewer bytes than asked for, so only the n reported ones are appended; 0 is
    // the end of the body.
    while (std::size_t n = reply.read(buffer.data(), buffer.size()))
        body.append(buffer.data(), n);
    return body;
}

// A row with a null failure must succeed, and then body and framingHeader are compared. Otherwise
// failure is the exact text of the exception, and those two are not looked at.
struct StreamCase {
    const char* name;
    // Called for each request, since a reader is used up after one reply and every row is fetched
    // more than once.
    std::function<HttpResponse()> respond;
    std::string body;          // when it succeeds
    const char* failure;       // else the client's message
    const char* framingHeader; // "Content-Length" or "Transfer-Encoding"
};

std::vector<StreamCase> streamCases()
{
    // Without a length the server has to send chunks; with one it declares Content-Length. The
    // length is not derived from the pieces, so a row can promise more than its reader delivers.
    auto streamed = [](std::vector<std::string> pieces, std::optional<std::uint64_t> length) {
        return [pieces, length] {
            HttpResponse response;
            response.bodyReader = piecesReader(pieces);
            response.bodyLength = length;
            return response;
        };
    };
    // Writes the Content-Length header by hand, so it can contradict the body, as in "abcdef"
    // declared as 3 bytes.
    auto fixed = [](std::string body, std::string declaredLength) {
        return [body, declaredLength] {
            HttpResponse response;
            response.headers.emplace_back("Content-Length", declaredLength);
            response.body = body;
            return response;
        };
    };
    std::string large = pattern(300000);
    std::vector<std::string> largePieces;
    // Makes eight pieces: seven of 40000 bytes and a last one of 20000, where substr() stops at
    // the end of the text.
    for (std::size_t at = 0; at < large.size(); at += 40000)
        largePieces.push_back(large.substr(at, 40000));
    // A reader that fails or stops early does so when the head is already on its way, so the
    // client sees a cut reply and no error status. The row above the cap holds just three bytes:
    // its declared length alone gets it refused.
    return {
        {"known length", streamed({"abc", "defg"}, 7), "abcdefg", nullptr, "Content-Length"},
        {"chunked", streamed({"abc", "defg"}, std::nullopt), "abcdefg", nullptr, "Transfer-Encoding"},
        {"empty chunked", streamed({}, std::nullopt), "", nullptr, "Transfer-Encoding"},
        {"large chunked", streamed(largePieces, std::nullopt), large, nullptr, "Transfer-Encoding"},
        {"large known length", streamed(largePieces, large.size()), large, nullptr, "Content-Length"},
        {"reader ends before the length", streamed({"abcde"}, 10), "", "The reply was cut short", nullptr},
        {"chunked reader fails", streamed({"abc", "!"}, std::nullopt), "", "The reply was cut short", nullptr},
        {"known length reader fails", streamed({"abc", "!"}, 6), "", "The reply was cut short", nullptr},
        {"longer than declared", fixed("abcdef", "3"), "", "The reply is longer than its declared length", nullptr},
        {"declared above the cap", fixed("abc", "2000000000"), "", "Message too large", nullptr},
    };
}

TEST(HttpStreaming, BodiesStreamedByTheServerAndReadByTheClient)
{
    test::TempDir dir;
    const test::TestCertificate serverCertificate = test::makeTestCertificate(dir.path(), "server");
    HttpClientSettings tlsClient;
    // The client needs a certificate of its own, as the server refuses a TLS client without one.
    tlsClient.tls = test::makeTestCertificate(dir.path(), "client").files;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        runInLoop([&] {
            // The routes refer to this vector, so it is declared before the router and the server
            // and outlives both.
            auto cases = streamCases();
            HttpRouter router;
            for (std::size_t i = 0; i < cases.size(); ++i)
                router.add("GET", "/case" + std::to_string(i), [&cases, i](HttpRequest&) { return cases[i].respond(); });
            TlsServerContext serverTls(serverCertificate.files);
            HttpServer server(router, tls ? &serverTls : nullptr);
            // Port 0 lets the system pick a free port; localAddress() tells which one it was.
            server.listen({"127.0.0.1", 0});
            HttpClient client(tls ? tlsClient : HttpClientSettings{});
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const auto& c = cases[i];
                SCOPED_TRACE(c.name);
                std::string target = "/case" + std::to_string(i);
                if (c.failure) {
                    EXPECT_EQ(test::messageOf([&] { client.send(server.localAddress(), get(target)); }), c.failure);
                    // The failure may come from open() or from a later read, so both are inside
                    // the checked call.
                    EXPECT_EQ(test::messageOf([&] {
                                  HttpReplyStream reply = client.open(server.localAddress(), get(target));
                                  readInPieces(reply, 5);
                              }),
                              c.failure);
                    continue;
                }
                HttpResponse whole = client.send(server.localAddress(), get(target));
                EXPECT_EQ(whole.status, 200);
                // Compared inside EXPECT_TRUE so that a mismatch does not print 300000 bytes
                // twice.
                EXPECT_TRUE(whole.body == c.body);
                EXPECT_TRUE(whole.header(c.framingHeader));
                // With 5 bytes a read of "abcdefg" does not line up with the server's pieces "abc"
                // and "defg"; 65536 is more than any single piece.
                for (std::size_t piece : {1, 5, 65536}) {
                    HttpReplyStream reply = client.open(server.localAddress(), get(target));
                    EXPECT_EQ(reply.head().status, 200);
                    // Large bodies are read by 999 bytes instead of 1, which takes some 300 reads
                    // in place of 300000.
                    EXPECT_TRUE(readInPieces(reply, c.body.size() > 1000 && piece == 1 ? 999 : piece) == c.body);
                    char more[8];
                    EXPECT_EQ(reply.read(more, sizeof more), 0u); // stays at the end
                }
            }
        });
    }
}

TEST(HttpStreaming, AStreamedReplyKeepsItsConnection)
{
    runInLoop([] {
        HttpRouter router;
        std::set<std::string> clients;
        router.add("GET", "/chunked", [&](HttpRequest& request) {
            // The address includes the client's port, so the set grows by one for each new
            // connection.
            clients.insert(request.connection.remoteAddress.toString());
            HttpResponse response;
            response.bodyReader = piecesReader({"one", "two"});
            return response;
        });
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        for (int i = 0; i < 3; ++i) {
            HttpReplyStream reply = client.open(server.localAddress(), get("/chunked"));
            // Reading up to the end is what frees the connection for the next round.
            EXPECT_EQ(readInPieces(reply, 2), "onetwo");
        }
        EXPECT_EQ(clients.size(), 1u);
        // A reply dropped before its end takes its connection along.
        client.open(server.localAddress(), get("/chunked"));
        EXPECT_EQ(client.send(server.localAddress(), get("/chunked")).body, "onetwo");
        // The dropped request still went over the kept connection; only the one after it needed a
        // new one, which makes two.
        EXPECT_EQ(clients.size(), 2u);
    });
}

TEST(HttpStreaming, TheClientGetsEachPieceBeforeTheServerMakesTheNext)
{
    runInLoop([] {
        ManualEvent firstRead;
        HttpRouter router;
        router.add("GET", "/slow", [&](HttpRequest&) {
            HttpResponse response;
            auto step = std::make_shared<int>(0);
            // The first call delivers at once and the second blocks its task until the client has
            // reported the first piece, while the loop keeps serving the client.
            response.bodyReader = [&firstRead, step](char* data, std::size_t) -> std::size_t {
                switch ((*step)++) {
                case 0:
                    data[0] = '1';
                    return 1;
                case 1:
                    // Goes on once the client has the first piece; a client
                    // that waited for the whole body would get "x" instead.
                    data[0] = firstRead.waitFor(std::chrono::seconds(20), 0) ? '2' : 'x';
                    return 1;
                default:
                    return 0;
                }
            };
            return response;
        });
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        HttpReplyStream reply = client.open(server.localAddress(), get("/slow"));
        char piece[16];
        ASSERT_EQ(reply.read(piece, sizeof piece), 1u);
        EXPECT_EQ(piece[0], '1');
        // Emitted only after the first piece was checked, so a '2' in the rest proves that piece
        // arrived before the second was made.
        firstRead.emit();
        EXPECT_EQ(readInPieces(reply, 16), "2");
    });
}

TEST(HttpStreaming, TheServerCheckSeesEveryRequestBeforeItsRoute)
{
    runInLoop([] {
        HttpRouter router;
        int routeCalls = 0;
        router.add("GET", "/page", [&](HttpRequest&) {
            ++routeCalls;
            return HttpResponse{};
        });
        HttpServer server(router, nullptr);
        std::vector<std::string> seen;
        server.setRequestCheck([&](const HttpRequest& request) {
            seen.emplace_back(request.target);
            // A request without an Origin header counts as an empty one and passes.
            if (request.header("Origin").value_or("") == "http://evil.example")
                throw HttpStatusError(403, "Origin not allowed");
            if (request.header("Origin").value_or("") == "broken")
                throw std::runtime_error("Check failed");
        });
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        struct Case {
            const char* target;
            const char* origin;
            int status;
            const char* message;
            // The running total after this row, not the calls of the row itself: it stays 1
            // because only the first row reaches the route.
            int routeCalls;
        };
        // The refused "/missing" gives 403 and not 404, which shows that the check comes before
        // the lookup of the route. An exception without a status of its own becomes a 500 that
        // carries its text.
        const Case cases[] = {
            {"/page", "", 200, "", 1},
            {"/page", "http://evil.example", 403, "Origin not allowed", 1},
            {"/missing", "http://evil.example", 403, "Origin not allowed", 1},
            {"/missing", "", 404, "Not Found", 1},
            {"/page", "broken", 500, "Check failed", 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.target) + " " + c.origin);
            HttpRequest request = get(c.target);
            if (*c.origin)
                request.headers.emplace_back("Origin", c.origin);
            HttpResponse response = client.send(server.localAddress(), request);
            EXPECT_EQ(response.status, c.status);
            if (*c.message) {
                EXPECT_EQ(statusMessageOf(response), c.message);
            }
            EXPECT_EQ(routeCalls, c.routeCalls);
        }
        EXPECT_EQ(seen.size(), std::size(cases));
    });
}

// Heap bytes the allocator holds, mapped blocks included.
std::size_t heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    // The allocator counts large blocks that it maps directly in hblkhd and not in arena, so a big
    // body buffer could be missed without the second term.
    return info.arena + info.hblkhd;
}

TEST(HttpStreaming, AnAnnouncedLengthTakesNoMemoryBeforeItsBytesArrive)
{
    runInLoop([] {
        ManualEvent checked;
        HttpRouter router;
        router.add("GET", "/huge", [&](HttpRequest&) {
            HttpResponse response;
            // 900 MiB, or 943718400 bytes: large enough to stand out in the heap, yet under the
            // client's cap, which would otherwise end the reply with "Message too large".
            response.bodyLength = std::uint64_t(900) << 20;
            auto step = std::make_shared<int>(0);
            response.bodyReader = [&checked, step](char* data, std::size_t) -> std::size_t {
                if ((*step)++ == 0) {
                    data[0] = 'a';
                    return 1;
                }
                // Keeps the reply open after its single byte until the client has measured, then
                // breaks it off.
                checked.waitFor(std::chrono::seconds(20), 0);
                throw std::runtime_error("Gone");
            };
            return response;
        });
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client({});
        const std::size_t before = heapBytes();
        std::size_t whileReading = 0;
        std::string body;
        EXPECT_EQ(test::messageOf([&] {
                      HttpReplyStream reply = client.open(server.localAddress(), get("/huge"));
                      reply.readRest(body, [&](std::string_view) {
                          // Only the first piece is measured, at the moment when one byte has come
                          // and the rest is merely announced.
                          if (!whileReading)
                              whileReading = heapBytes();
                          checked.emit();
                      });
                  }),
                  "The reply was cut short");
        // Had the callback not run, the 0 left here would pass the comparison below without
        // proving anything.
        ASSERT_NE(whileReading, 0u);
        // The 16 MiB leave room for buffers of the connection and remain far below the announced
        // 900.
        EXPECT_LT(whileReading, before + (std::size_t(16) << 20));
    });
}

} // namespace
} // namespace quillo
