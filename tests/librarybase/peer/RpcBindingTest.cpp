/*
 * Runs the same operations over RPC and over REST against one fake peer on loopback TLS, and
 * compares results, failures and access decisions. Both transports share one router and end in the
 * same served objects. Most tests hand a body to the fixture, which starts a server, connects,
 * runs the body, then closes the connection before the server. Results and failures are both
 * reduced to strings, so one comparison covers either. Tests swap the fake peer's caller function
 * to decide who the connection is, and read its call count to see whether an operation ran.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordingFileAPI.h"
#include "ServedFakePeer.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "librarybase/pairing/BramoRpc.h"
#include "librarybase/pairing/RestBramoClient.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/support/NetworkNamespace.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

// The BSON form of a value: equal forms, equal values.
template <class T>
std::string formOf(const T& value)
{
    // The bytes are the whole document, key "v" included. The string is built from a range, so
    // zero bytes inside the BSON are kept and compared too.
    BsonDocument document;
    PeerValue<T>::appendBson(document.get(), "v", value);
    const auto bytes = document.data();
    return std::string(bytes.begin(), bytes.end());
}

// What a call gives: its result's form, or the status and message of its
// failure (one without status is a 500 on the wire).
std::string outcomeOf(const std::function<std::string()>& call)
{
    // A failure with a status keeps its number, while std::runtime_error("x") becomes "500 x".
    // Anything not derived from std::exception passes through to the caller.
    try {
        return call();
    } catch (const HttpStatusError& error) {
        return std::to_string(error.status()) + " " + error.what();
    } catch (const std::exception& error) {
        return std::string("500 ") + error.what();
    }
}

// A complete outcomeOf string, so comparing with it checks the status and the message together.
const std::string refused = "403 Not allowed to access this resource.";

// The fake peer served over TLS on "/rpc" (and REST) from the route tables;
// every connection's server-side handle is kept.
class RpcBindingTest : public test::ServedFakePeer {
public:
    // Filled by the endpoint's callback in the order connections are served. GoogleTest builds a
    // new fixture for each test, so it starts empty.
    std::vector<WebRPCPeer> serverSides;
    test::FakePeer clientSide; // what the connecting side serves

    RpcBindingTest()
    {
        // The base constructor has already put the REST routes on this router, so one server
        // answers both transports.
        addBramoRpcEndpoint(
            router, peer.root, [this](const WebRPCPeer& connection) { serverSides.push_back(connection); });
    }

    // Runs "test" with a server listening and a connection to it made with
    // the settings (the client's certificate by default).
    void withConnection(const std::function<void(BramoRpcConnection&, const SocketAddress&)>& test,
        std::optional<HttpClientSettings> settings = std::nullopt, std::string target = "/rpc")
    {
        test::runInLoop([&] {
            // The server is given this context's address, so the context is declared first and
            // destroyed after it.
            TlsServerContext tls(serverCertificate.files);
            HttpServer server(router, &tls);
            // Port 0 lets the system pick a free port; clients read the real one back through
            // localAddress().
            server.listen({"127.0.0.1", 0});
            HttpClient client(settings.value_or(clientSettings(serverCertificate.keyHash)));
            // Passing clientSide.root makes the connecting end serve an API too, which the server
            // can call over this same connection.
            BramoRpcConnection connection = connectBramoRpc(client, server.localAddress(), &clientSide.root, {}, target);
            test(connection, server.localAddress());
            // A failed ASSERT_ in the body only returns from the body, so these two steps still
            // run. An exception from the body skips them.
            connection.peer.close();
            server.shutdown();
        });
    }

    // _bson_t, not bson_t: a template argument drops the typedef's alignment, with a warning.
    static RpcResult rawCall(
        BramoRpcConnection& connection, const std::string& method, const std::function<void(_bson_t*)>& args)
    {
        // Goes past the typed client, so a test can send arguments that are missing, of the wrong
        // type or not expected at all.
        BsonDocument document;
        args(document.get());
        return connection.peer.call(method, document.data());
    }
};

// Each operation takes a BramoAPI&, so the same code runs on the served root, the RPC client and
// the REST client. The direct call supplies the expected outcome, which keeps expected values out
// of the table.
TEST_F(RpcBindingTest, ResultsEqualTheRestClientsAndTheServedObjects)
{
    const NodeID instance = peer.instance;
    const RevisionID head = peer.revision.info.hash;
    // An ID with 3 in every byte, asked for in "revisions.get unknown" and used as the base in
    // diffWithBase. Should a call fail, outcomeOf makes its status and message part of the
    // comparison.
    RevisionID base;
    base.bytes.fill(3);
    struct Operation {
        const char* name;
        std::function<std::string(BramoAPI&)> call;
    };
    const std::vector<Operation> operations = {
        {"get", [](BramoAPI& api) { return formOf(api.get()); }},
        // The caller given is not sent: the connection names it.
        {"status", [](BramoAPI& api) { return api.status(test::FakePeer::memberCaller()); }},
        {"getInstanceStatus", [](BramoAPI& api) { return formOf(api.libraries().api().getInstanceStatus({})); }},
        {"id", [&](BramoAPI& api) { return formOf(api.libraries()[instance].id()); }},
        {"getName", [&](BramoAPI& api) { return api.libraries()[instance].getName(); }},
        {"getFileStorageState",
            [&](BramoAPI& api) {
                return formOf(api.libraries()[instance].getFileStorageState({{1}, {2}}));
            }},
        {"invite",
            [&](BramoAPI& api) {
                // There is no result to compare, so "done" stands for success and a failure
                // replaces it. The "ü" takes a non-ASCII name through both encodings.
                api.libraries().api().invite(instance, "Lib ü", {});
                return std::string("done");
            }},
        {"acceptInvitation",
            [&](BramoAPI& api) { return formOf(api.libraries().api().acceptInvitation(instance, {})); }},
        {"revisions.get", [&](BramoAPI& api) { return formOf(api.libraries()[instance].revisions()[head].get()); }},
        {"revisions.get unknown",
            [&](BramoAPI& api) { return formOf(api.libraries()[instance].revisions()[base].get()); }},
        {"revisions.getAll", [&](BramoAPI& api) { return formOf(api.libraries()[instance].revisions().getAll()); }},
        {"revisions.getHead", [&](BramoAPI& api) { return formOf(api.libraries()[instance].revisions().getHead()); }},
        {"revisions.getInfo",
            [&](BramoAPI& api) { return formOf(api.libraries()[instance].revisions()[head].getInfo()); }},
        {"revisions.diffWithBase",
            [&](BramoAPI& api) { return formOf(api.libraries()[instance].revisions()[head].diffWithBase(base)); }},
        {"revisions.countFileSizes",
            [&](BramoAPI& api) { return formOf(api.libraries()[instance].revisions()[head].countFileSizes()); }},
        {"revisions.notifyNewRevision",
            [&](BramoAPI& api) {
                api.libraries()[instance].revisions().notifyNewRevision(head);
                return std::string("done");
            }},
    };
    withConnection([&](BramoRpcConnection& connection, const SocketAddress& address) {
        RestBramoClient rest(address, clientSettings(serverCertificate.keyHash));
        for (const Operation& operation : operations) {
            SCOPED_TRACE(operation.name);
            // Every operation runs three times on the same fake peer, so one whose answer changed
            // from call to call would not fit this table.
            const std::string local = outcomeOf([&] { return operation.call(peer.root); });
            EXPECT_EQ(outcomeOf([&] { return operation.call(*connection.api); }), local);
            EXPECT_EQ(outcomeOf([&] { return operation.call(rest); }), local);
        }
        // The caller is the connection's: a member, as over REST.
        EXPECT_EQ(peer.notices.back(), instance.toString() + " from a peer");
        // Checked without outcomeOf, which would turn the exception into "500 ..." and lose its
        // type.
        EXPECT_THROW(connection.api->authenticate(ConnectionInfo()), std::logic_error);
    });
}

TEST_F(RpcBindingTest, SeveralCallsOfOneClientAreServedAtOnceOverBothTransports)
{
    // The test needs a network namespace of its own; where none can be had it is skipped with the
    // reason instead of failing.
    if (const std::string reason = test::networkNamespaceUnavailable(); !reason.empty())
        GTEST_SKIP() << reason;
    // Also the number of tasks and result slots. The expected sizes 1 to 4 further down are
    // written out, so they must change with it.
    constexpr int together = 4;
    peer.fileInformationTogether = together;
    test::runInNetworkNamespace([&] {
        TlsServerContext tls(serverCertificate.files);
        HttpServer server(router, &tls);
        server.listen({"127.0.0.1", 0});
        HttpClient client(clientSettings(serverCertificate.keyHash));
        BramoRpcConnection connection = connectBramoRpc(client, server.localAddress(), &clientSide.root, {}, "/rpc");
        RestBramoClient rest(server.localAddress(), clientSettings(serverCertificate.keyHash));
        // A braced list needs a single element type, hence the casts to the common base.
        for (BramoAPI* api : {static_cast<BramoAPI*>(connection.api.get()), static_cast<BramoAPI*>(&rest)}) {
            SCOPED_TRACE(api == &rest ? "REST" : "RPC");
            // Reset for each transport; otherwise the peak reached over RPC would satisfy the
            // check for REST.
            peer.mostFileInformationRunning = 0;
            // Sized before the tasks start, so each task writes its own slot and the vector never
            // moves under them.
            std::vector<std::uint64_t> sizes(together);
            std::vector<Task> callers;
            for (int caller = 0; caller < together; ++caller) {
                // The loop variable is captured by value because it changes while tasks run. The
                // rest is captured by reference and stays alive until the joins.
                callers.push_back(runTask([&, caller] {
                    // Each caller sends a different hash, so swapped answers would show: caller 2
                    // sends 28 bytes of 3 and expects size 3 in slot 2.
                    const PeerBytes hash(28, static_cast<std::uint8_t>(caller + 1));
                    sizes[static_cast<std::size_t>(caller)] = api->libraries()[peer.instance]
                                        .getFileInformation(hash, 256, FileAccessMode::default_, false)
                                        .fileSize;
                }));
            }
            // Joining comes before the checks, since the tasks write into sizes and the peer's
            // counter until they end.
            for (const Task& caller : callers)
                caller.join();
            // None waited for another's answer, and each got its own.
            EXPECT_EQ(peer.mostFileInformationRunning, together);
            EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1, 2, 3, 4}));
        }
        connection.peer.close();
        server.shutdown();
    });
}

TEST_F(RpcBindingTest, AnUnpairedCertificateReachesOnlyTheRoot)
{
    HttpClientSettings settings = clientSettings(serverCertificate.keyHash);
    // Only the client's certificate changes. Its key hash no longer matches the one the fixture
    // knows, so the caller function returns an empty BramoAPIAuthInfo.
    settings.tls = otherCertificate.files;
    withConnection(
        [&](BramoRpcConnection& connection, const SocketAddress&) {
            BramoAPI& api = *connection.api;
            EXPECT_EQ(api.get().name, "host");
            EXPECT_EQ(api.status({}), "unpaired");
            // Naming a library runs nothing on the peer. The refusal comes with the first
            // operation on it, and the final count of two shows that refused operations do not
            // run.
            BramoLibrary library = api.libraries()[peer.instance];
            EXPECT_EQ(outcomeOf([&] { return library.getName(); }), refused);
            EXPECT_EQ(outcomeOf([&] { return formOf(api.libraries().api().getInstanceStatus({})); }), refused);
            EXPECT_EQ(outcomeOf([&] { return formOf(library.revisions().getHead()); }), refused);
            // Operations without a result would yield "done" if let through, which differs from
            // the refusal.
            EXPECT_EQ(outcomeOf([&] {
                library.revisions().notifyNewRevision(RevisionID{});
                return std::string("done");
            }),
                refused);
            EXPECT_EQ(outcomeOf([&] {
                api.libraries().api().invite(peer.instance, "L", {});
                return std::string("done");
            }),
                refused);
            EXPECT_EQ(peer.calls, 2); // get and status only
        },
        settings);
}

TEST_F(RpcBindingTest, APairedNonMemberReachesThePeerOperationsOnly)
{
    // Replaces the fixture's certificate check, so the connection counts as a paired non-member
    // although it still uses the member's certificate.
    peer.caller = [](const HttpRequest&) { return test::FakePeer::peerCaller(); };
    withConnection([&](BramoRpcConnection& connection, const SocketAddress&) {
        BramoAPI& api = *connection.api;
        EXPECT_EQ(api.libraries().api().getInstanceStatus({}).size(), 2u);
        BramoLibrary library = api.libraries()[peer.instance];
        EXPECT_EQ(outcomeOf([&] { return library.getName(); }), refused);
        EXPECT_EQ(outcomeOf([&] { return formOf(library.revisions().getHead()); }), refused);
        EXPECT_EQ(outcomeOf([&] { return formOf(library.revisions().getAll()); }), refused);
    });
}

TEST_F(RpcBindingTest, AFailedAuthenticationIs401)
{
    withConnection([&](BramoRpcConnection& connection, const SocketAddress&) {
        // Set after connectBramoRpc has returned, and the next call still fails, so the identity
        // is not fixed by then. A plain runtime_error would read "500 " here; the 401 therefore
        // comes from the serving side, which keeps the text.
        peer.caller = [](const HttpRequest&) -> BramoAPIAuthInfo { throw std::runtime_error("Key store locked"); };
        EXPECT_EQ(outcomeOf([&] { return formOf(connection.api->get()); }), "401 Key store locked");
        EXPECT_EQ(peer.calls, 0);
    });
}

TEST_F(RpcBindingTest, ArgumentsAreCheckedAndUnknownMethodsAre404)
{
    const std::string instance = peer.instance.toString();
    struct Case {
        const char* method;
        std::function<void(_bson_t*)> args;
        std::string outcome; // empty: any 400 but a missing argument
    };
    const std::vector<Case> cases = {
        {"libraries.getName", [](bson_t*) {}, "400 Missing non-optional argument 'library_instance'."},
        {"libraries.revisions.getInfo",
            [&](bson_t* args) { bson_append_utf8(args, "library_instance", -1, instance.c_str(), -1); },
            "400 Missing non-optional argument 'revision'."},
        {"libraries.revisions.getInfo",
            [&](bson_t* args) {
                // Both arguments are present, but "head" is not a revision ID, so the complaint
                // must be about the value and not about a missing argument.
                bson_append_utf8(args, "library_instance", -1, instance.c_str(), -1);
                bson_append_utf8(args, "revision", -1, "head", -1);
            },
            ""},
        {"libraries.getName", [](bson_t* args) { bson_append_int32(args, "library_instance", -1, 1); }, ""},
        {"libraries.revisions.getPrevious", [](bson_t*) {}, "404 Unknown method: libraries.revisions.getPrevious"},
        // A device without the file interface has no "files." methods.
        {"files.getFileInfo", [](bson_t* args) { bson_append_utf8(args, "path", -1, "a", -1); },
            "404 Unknown method: files.getFileInfo"},
    };
    withConnection([&](BramoRpcConnection& connection, const SocketAddress&) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method);
            const std::string outcome = outcomeOf([&] {
                // A call that gets through yields "answered", which matches none of the expected
                // outcomes.
                rawCall(connection, c.method, c.args);
                return std::string("answered");
            });
            // The wording of these failures is left open: the status must be 400, and the text
            // must not blame a missing argument.
            if (c.outcome.empty()) {
                EXPECT_EQ(outcome.substr(0, 4), "400 ");
                EXPECT_EQ(outcome.find("Missing non-optional argument"), std::string::npos) << outcome;
            } else {
                EXPECT_EQ(outcome, c.outcome);
            }
        }
        // Argument and method errors are found before an operation is run on the peer.
        EXPECT_EQ(peer.calls, 0);
        // The caller is never read from the arguments.
        RpcResult status
            = rawCall(connection, "status", [](bson_t* args) { bson_append_int32(args, "auth_info", -1, 1); });
        // Must hold before the result is dereferenced. The int32 sent as "auth_info" neither fails
        // the call nor changes the answer.
        ASSERT_TRUE(status);
        // A named copy, because readBson takes a pointer to an iterator it may move.
        bson_iter_t element = status->iter();
        EXPECT_EQ(PeerValue<std::string>::readBson(&element), "paired");
    });
}

TEST_F(RpcBindingTest, StreamResultsDoNotTravel)
{
    withConnection([&](BramoRpcConnection& connection, const SocketAddress&) {
        BramoLibrary library = connection.api->libraries()[peer.instance];
        EXPECT_EQ(outcomeOf([&] {
            library.getFileData(PeerBytes(28, 1));
            return std::string("stream");
        }),
            "500 Stream type results are not yet supported");
        EXPECT_EQ(peer.calls, 1); // answered: the operation ran
        const std::string instance = peer.instance.toString();
        // The same operation without the typed client: nothing is thrown, and the answer is a
        // value of BSON type undefined. The raw call has to spell out the access mode, which the
        // typed call above leaves to its default.
        RpcResult raw = rawCall(connection, "libraries.getFileData", [&](bson_t* args) {
            bson_append_utf8(args, "library_instance", -1, instance.c_str(), -1);
            PeerValue<PeerBytes>::appendBson(args, "file_hash", PeerBytes(28, 1));
            PeerValue<FileAccessMode>::appendBson(args, "access_mode", FileAccessMode::default_);
        });
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type(), BSON_TYPE_UNDEFINED);
    });
}

TEST_F(RpcBindingTest, TheServerCallsTheConnectingSideOnTheSameConnection)
{
    // The server's calls back are given an empty identity, so they can reach the root but not a
    // library.
    clientSide.caller = [](const HttpRequest&) { return BramoAPIAuthInfo{}; };
    withConnection([&](BramoRpcConnection& connection, const SocketAddress&) {
        // An answered call comes first, so the server's end exists and its handle has been stored
        // before it is used.
        EXPECT_EQ(connection.api->get().name, "host"); // the connection is served
        // Guards the index below: exactly one connection was made.
        ASSERT_EQ(serverSides.size(), 1u);
        RpcBramoClient back(serverSides[0]);
        EXPECT_EQ(back.get(), clientSide.root.get());
        EXPECT_EQ(back.status({}), "unpaired");
        EXPECT_EQ(outcomeOf([&] { return back.libraries()[peer.instance].getName(); }), refused);
    });
}

TEST_F(RpcBindingTest, TheFileInterfaceIsServedWhereTheDeviceHasIt)
{
    test::RecordingFileAPI files;
    peer.files = &files;
    // The fixture's endpoint was added before the peer had files and offers no "files." methods,
    // so a second one is added on its own path once the pointer is set.
    addBramoRpcEndpoint(router, peer.root, {}, {}, "/rpc/files");
    withConnection(
        [&](BramoRpcConnection& connection, const SocketAddress&) {
            BramoFileAPI& remote = connection.api->files();
            // The path travels in its encoded form and the returned name is decoded: "a%20b" is
            // recorded below, "a b" comes back.
            EXPECT_EQ(remote.getFileInfo(InternetPath{"a%20b"}).name, "a b");
            EXPECT_EQ(remote.waitForChanges(5).size(), 1u);
            EXPECT_EQ(outcomeOf([&] {
                // wholeFile is recorded below as 18446744073709551615, the largest unsigned 64-bit
                // value, so it must cross the wire without loss.
                remote.readFile(InternetPath{"a"}, 0, BramoFileAPI::wholeFile);
                return std::string("stream");
            }),
                "500 Stream type results are not yet supported");
            // From here the device refuses. The record below holds three calls although four were
            // made, so listDirectory was stopped before it was recorded.
            files.paired = false;
            EXPECT_EQ(outcomeOf([&] { return formOf(remote.listDirectory(InternetPath{"a"})); }), refused);
            EXPECT_EQ(files.calls,
                (std::vector<std::string>{"getFileInfo a%20b", "waitForChanges 5", "readFile a 0 18446744073709551615"}));
        },
        std::nullopt, "/rpc/files");
}

} // namespace
} // namespace quillo
