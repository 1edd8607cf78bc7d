#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServedFakePeer.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "librarybase/peer/PeerBodies.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RestQuery.h"
#include "librarybase/peer/RestServerBinding.h"
#include "support/Eventually.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

// The fake peer served over TLS from the route tables and called through
// the REST client made from the same tables.
using RestRoundTripTest = test::ServedFakePeer;

TEST_F(RestRoundTripTest, ResultsEqualTheServedObjects)
{
    test::runInLoop([&] {
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(router, &tls);
        server.listen({"127.0.0.1", 0});
        RestBramoClient client(server.localAddress(), clientSettings(serverCertificate.keyHash));
        BramoAPI& served = peer.root;
        const NodeID instance = peer.instance;
        const RevisionID head = peer.revision.info.hash;
        RevisionID base;
        base.bytes.fill(3);

        EXPECT_EQ(client.get(), served.get());
        EXPECT_EQ(client.status({}), "paired");
        EXPECT_EQ(client.libraries().api().getInstanceStatus({}), served.libraries().api().getInstanceStatus({}));
        BramoLibrary library = client.libraries()[instance];
        BramoLibrary local = served.libraries()[instance];
        EXPECT_EQ(library.id(), local.id());
        EXPECT_EQ(library.getName(), local.getName());
        EXPECT_EQ(library.getFileStorageState({{1}, {2}}), FileStorageState::lingering);

        BramoRevisions revisions = library.revisions();
        BramoRevisions localRevisions = local.revisions();
        EXPECT_EQ(revisions[head].get(), localRevisions[head].get());
        EXPECT_EQ(revisions.getAll(), localRevisions.getAll());
        EXPECT_EQ(revisions.getHead(), localRevisions.getHead());
        EXPECT_EQ(revisions[head].getInfo(), localRevisions[head].getInfo());
        EXPECT_EQ(revisions[head].diffWithBase(base), localRevisions[head].diffWithBase(base));
        EXPECT_EQ(revisions[head].countFileSizes(), localRevisions[head].countFileSizes());
        revisions.notifyNewRevision(head);
        EXPECT_EQ(peer.notices.back(), instance.toString() + " from a peer");

        // The stream yields the file in pieces.
        PeerInputStream stream = library.getFileData(PeerBytes(28, 1));
        std::string read;
        char buffer[4096];
        while (std::size_t n = stream(buffer, sizeof buffer))
            read.append(buffer, n);
        EXPECT_EQ(read, peer.fileData);

        // Refusals keep their status on the way.
        try {
            revisions[base].get();
            ADD_FAILURE() << "no refusal";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), 404);
            EXPECT_STREQ(error.what(), "No such revision");
        }
        server.shutdown();
    });
}

TEST_F(RestRoundTripTest, ALargeRevisionTravelsWhole)
{
    std::vector<SerializedNode> nodes;
    for (int i = 0; i < 5000; ++i)
        nodes.push_back(test::makeNode("group", test::rid(100 + i), {{Text("caption"), SerializedValue("node")}}));
    peer.revision = test::makeRevision(std::move(nodes));
    peer.revision.info.hash.bytes.fill(9);
    test::runInLoop([&] {
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(router, &tls);
        server.listen({"127.0.0.1", 0});
        RestBramoClient client(server.localAddress(), clientSettings(serverCertificate.keyHash));
        EXPECT_EQ(client.libraries()[peer.instance].revisions()[peer.revision.info.hash].get(), peer.revision);

        // It is sent as it is encoded, in the bytes of the whole encoding;
        // BSON with its length, JSON chunked.
        std::string query;
        appendQueryParameter(query, "library_instance", PeerValue<NodeID>::toQuery(peer.instance));
        appendQueryParameter(query, "revision", PeerValue<RevisionID>::toQuery(peer.revision.info.hash));
        HttpClient http(clientSettings(serverCertificate.keyHash));
        for (const char* form : {"application/bson", "application/json"}) {
            SCOPED_TRACE(form);
            HttpRequest request;
            request.method = "GET";
            request.target = "/libraries/revisions/?" + query;
            request.headers.emplace_back("Accept", form);
            const HttpResponse reply = http.send(server.localAddress(), request);
            std::string whole;
            if (form == std::string("application/bson")) {
                bsonSerialize(whole, peer.revision);
                EXPECT_EQ(reply.header("Content-Length"), std::to_string(whole.size()));
            } else {
                jsonSerialize(whole, peer.revision);
                EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
            }
            EXPECT_TRUE(reply.header("Content-Type").value_or("").starts_with(form));
            EXPECT_TRUE(reply.body == whole);
        }
        server.shutdown();
    });
}

TEST_F(RestRoundTripTest, AnUnpairedCertificateReachesOnlyTheRoot)
{
    test::runInLoop([&] {
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(router, &tls);
        server.listen({"127.0.0.1", 0});
        HttpClientSettings settings = clientSettings(serverCertificate.keyHash);
        settings.tls = otherCertificate.files;
        RestBramoClient client(server.localAddress(), settings);
        EXPECT_EQ(client.get().name, "host");
        EXPECT_EQ(client.status({}), "unpaired");
        auto refusalOf = [](const std::function<void()>& call) {
            try {
                call();
            } catch (const HttpStatusError& error) {
                return std::to_string(error.status()) + " " + error.what();
            }
            return std::string("ok");
        };
        const std::string refused = "403 Not allowed to access this resource.";
        BramoLibrary library = client.libraries()[peer.instance];
        EXPECT_EQ(refusalOf([&] { library.getName(); }), refused);
        EXPECT_EQ(refusalOf([&] { library.revisions().getHead(); }), refused);
        EXPECT_EQ(refusalOf([&] { library.revisions().notifyNewRevision(RevisionID{}); }), refused);
        EXPECT_EQ(refusalOf([&] { client.libraries().api().invite(peer.instance, "L", {}); }), refused);
        EXPECT_EQ(peer.calls, 2); // get and status only
        server.shutdown();
    });
}

} // namespace
} // namespace quillo

namespace quillo {
namespace {

// A client that leaves mid-way through a large streamed reply: the server
// drops the reply's reader and with it the revision, and serves on.
TEST(StreamedRevisionReplyTest, AReplyLeftMidWayFreesItsReader)
{
    // About 20 MB of BSON, more than the sockets' buffers hold.
    std::vector<SerializedNode> nodes;
    for (int i = 0; i < 200'000; ++i)
        nodes.push_back(test::makeNode("group", test::rid(100 + i), {{Text("caption"), SerializedValue("node")}}));
    LibraryRevision revision = test::makeRevision(std::move(nodes));
    std::string whole;
    bsonSerialize(whole, revision);
    std::weak_ptr<const LibraryRevision> served;
    HttpRouter router;
    router.add("GET", "/revision", [&](HttpRequest&) {
        auto shared = std::make_shared<const LibraryRevision>(revision);
        served = shared;
        return rest::streamedBodyResponse(bsonSerializeStream(std::move(shared)), bsonContentType);
    });
    test::runInLoop([&] {
        HttpServer server(router, nullptr);
        server.listen({"127.0.0.1", 0});
        HttpClient client(HttpClientSettings{});
        HttpRequest request;
        request.method = "GET";
        request.target = "/revision";
        {
            HttpReplyStream reply = client.open(server.localAddress(), request);
            char piece[4096];
            EXPECT_GT(reply.read(piece, sizeof piece), 0u);
        } // the connection closes with most of the body unsent
        EXPECT_TRUE(test::eventually([&] { return served.expired(); }));
        const HttpResponse again = client.send(server.localAddress(), request);
        EXPECT_TRUE(again.body == whole);
        EXPECT_TRUE(test::eventually([&] { return served.expired(); }));
        server.shutdown();
    });
}

} // namespace
} // namespace quillo
