#pragma once
// Server tests that CTest runs in mount and network namespaces made for
// them, and the start every such test waits for.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/support/TestNetworkNamespace.h"

namespace quillo::test {

class NamespacedServerFixture : public ServerProcessFixture {
protected:
    struct Namespaces {
        const char* variable; // set by CTest in the namespaces
        const char* ctestName;
        bool manySockets = false; // the soft descriptor limit raised to the hard one
    };

    // Skips unless CTest set "variable" and names the test peer; brings the
    // loopback up, then sets up the server's folders.
    void setUpInNamespaces(const Namespaces& namespaces)
    {
        if (!std::getenv(namespaces.variable) || !std::getenv("QUILLO_PEER_BINARY"))
            GTEST_SKIP() << "runs as the CTest test " << namespaces.ctestName << ", in namespaces made for it";
        if (!test::inTestNetworkNamespace())
            GTEST_SKIP() << "not in a network namespace of its own (unshare -n)";
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
        if (namespaces.manySockets) {
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
        ServerProcessFixture::SetUp();
    }
    // Whether the test goes on after the set-up.
    static bool setUpDone() { return !IsSkipped() && !HasFatalFailure(); }
};

// The peer API's port once the server listens there and the page (on the
// loopback bind) answers; 0 when that does not come.
inline int peerPortOnceServing(ServerProcess& server)
{
    using namespace std::chrono_literals;
    if (!server.waitForLog("Sync server listening on")
        || !waitUntil([&] { return loadtest::httpExchange(server.port(), "GET", "/", "", 2s).has_value(); }, 30s))
        return 0;
    return loadtest::portAfter(server.log(), "Sync server listening on 0.0.0.0:");
}

} // namespace quillo::test
