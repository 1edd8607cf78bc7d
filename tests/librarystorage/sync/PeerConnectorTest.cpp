/*
 * Drives PeerConnector against a loopback listener that accepts connections without answering, so
 * that attempts stay open while the counters are read. Each test starts its callers in tasks of
 * their own, waits until the listener has accepted the expected number, waits a little longer so
 * that a surplus connection would show, and then has the listener close what it holds. That makes
 * the pending attempts fail and lets the tasks be joined. Failures are compared by the text each
 * task leaves in a string.
 */
#include "librarystorage/sync/PeerConnector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Task.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/support/IdentityFixture.h"
#include "librarybase/support/NetworkNamespace.h"
#include "support/Eventually.h"
#include "support/TempDir.h"

namespace quillo::sync {
namespace {

// A TCP listener on loopback that never answers: it holds what it accepts
// until told to close them, and from then on closes each one at once.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port in the address is zero, so bind picks a free one and getsockname reads it back.
        // If one of the calls fails, m_port stays 0 and no thread is started.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_fd, 256) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~SilentListener()
    {
        // The stop flag goes first and the join second, since run() still uses the listening
        // socket and m_held until it returns.
        m_stop = true;
        // The thread was not started when the setup failed, and joining such a thread would throw.
        if (m_thread.joinable())
            m_thread.join();
        closeHeld();
        ::close(m_fd);
    }

    SocketAddress address() const { return SocketAddress{"127.0.0.1", m_port}; }
    int accepted() const { return m_accepted; }
    void closeHeld()
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock that run() takes before reading it: a socket accepted meanwhile is
        // either in m_held and closed below, or closed by run() itself.
        m_closing = true;
        for (int fd : m_held)
            ::close(fd);
        // The destructor calls this method again; with the list emptied, no descriptor is closed
        // twice.
        m_held.clear();
    }

private:
    void run()
    {
        while (!m_stop) {
            pollfd entry{m_fd, POLLIN, 0};
            // The 20 ms timeout bounds how long the loop can overlook m_stop, and so how long the
            // destructor waits.
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int fd = ::accept(m_fd, nullptr, nullptr);
            if (fd < 0)
                continue;
            // Counted before it is decided whether to hold or close, so connections closed at once
            // count too.
            ++m_accepted;
            std::lock_guard lock(m_mutex);
            if (m_closing)
                ::close(fd);
            else
                m_held.push_back(fd);
        }
    }

    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::mutex m_mutex;
    bool m_closing = false;
    std::vector<int> m_held;
    std::thread m_thread;
};

HostID deviceNumber(int n)
{
    HostID id{};
    // Two bytes carry the number: 300 gives 44 and 1. Ids differ for numbers up to 65535.
    id[0] = static_cast<std::uint8_t>(n);
    id[1] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

class PeerConnectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (std::string reason = test::networkNamespaceUnavailable(); !reason.empty())
            GTEST_SKIP() << reason;
        test::copyPreparedIdentity(0, temp.path() / "auth");
    }

    // Connects to the device in a task of its own; the failure's message lands in "failure".
    static Task connectInTask(
        PeerConnector& connector, const HostID& device, const SocketAddress& address, std::string& failure)
    {
        // The connector and the failure string are captured by reference and must outlive the
        // task; the device and address are copied.
        return runTask([&connector, device, address, &failure] {
            try {
                connector.connect(device, address);
                failure = "(connected)";
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
    }

    test::TempDir temp;
};

// Callers for one device while a connection to it is being made make no
// connection of their own: they get the attempt's failure.
TEST_F(PeerConnectorTest, CallersForADeviceBeingConnectedToShareTheAttempt)
{
    test::runInNetworkNamespace([&] {
        PairingStore store(temp.path() / "auth", DeviceType::server, {DeviceFeature::sync});
        PeerConnector connector(store);
        SilentListener listener;
        // Sized before the tasks start, since each task keeps a reference to its element.
        std::vector<std::string> failures(5);
        std::vector<Task> tasks;
        for (std::string& failure : failures)
            tasks.push_back(connectInTask(connector, deviceNumber(1), listener.address(), failure));
        ASSERT_TRUE(test::eventually([&] { return listener.accepted() >= 1; }));
        // A second connection can only show itself with time, so the test waits before it checks
        // that there is still one.
        sleep(std::chrono::milliseconds(200));
        EXPECT_EQ(listener.accepted(), 1);
        EXPECT_EQ(connector.attempts(), 1u);
        listener.closeHeld();
        for (const Task& task : tasks)
            task.join();
        EXPECT_EQ(listener.accepted(), 1);
        for (const std::string& failure : failures) {
            EXPECT_NE(failure, "(connected)");
            EXPECT_EQ(failure, failures.front());
        }
        EXPECT_EQ(connector.attempts(), 0u);

        // The attempt is not remembered once it ended: the next caller tries again.
        std::string again;
        connectInTask(connector, deviceNumber(1), listener.address(), again).join();
        // The listener now closes what it accepts, so this call fails without further help, and
        // the count rises from 1 to 2.
        EXPECT_EQ(listener.accepted(), 2);
        EXPECT_NE(again, "(connected)");
    });
}

// Attempts over all devices are capped: past the cap a caller fails at once,
// and once attempts end there is room again.
TEST_F(PeerConnectorTest, AttemptsOverAllDevicesAreCapped)
{
    test::runInNetworkNamespace([&] {
        PairingStore store(temp.path() / "auth", DeviceType::server, {DeviceFeature::sync});
        PeerConnector connector(store);
        SilentListener listener;
        // Eight callers more than there is room for, whatever the limit is.
        const int devices = static_cast<int>(PeerConnector::attemptLimit) + 8;
        std::vector<std::string> failures(static_cast<std::size_t>(devices));
        std::vector<Task> tasks;
        for (int i = 0; i < devices; ++i)
            tasks.push_back(connectInTask(
                connector, deviceNumber(i + 1), listener.address(), failures[static_cast<std::size_t>(i)]));
        ASSERT_TRUE(
            test::eventually([&] { return listener.accepted() >= static_cast<int>(PeerConnector::attemptLimit); }));
        sleep(std::chrono::milliseconds(200));
        EXPECT_EQ(listener.accepted(), static_cast<int>(PeerConnector::attemptLimit));
        EXPECT_EQ(connector.attempts(), PeerConnector::attemptLimit);
        // Callers with a pending attempt still have an empty string here, so the count covers just
        // those turned away.
        const auto refused = std::count(
            failures.begin(), failures.end(), std::string("Too many connections to devices are being made"));
        EXPECT_EQ(refused, 8);
        listener.closeHeld();
        for (const Task& task : tasks)
            task.join();
        EXPECT_EQ(connector.attempts(), 0u);
        std::string again;
        connectInTask(connector, deviceNumber(1), listener.address(), again).join();
        EXPECT_NE(again, "Too many connections to devices are being made");
        // The eight refused callers reached no listener: one retry adds exactly one connection to
        // those of the capped round.
        EXPECT_EQ(listener.accepted(), static_cast<int>(PeerConnector::attemptLimit) + 1);
    });
}

} // namespace
} // namespace quillo::sync
