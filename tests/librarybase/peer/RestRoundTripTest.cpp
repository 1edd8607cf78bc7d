#include <string>

#include <gtest/gtest.h>

#include "ServedFakePeer.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "librarybase/pairing/RestBramoClient.h"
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
