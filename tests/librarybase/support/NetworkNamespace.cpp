/*
 * Moves a thread into a new network namespace and switches its loopback interface on. The
 * availability probe and the test runner share this step, each on a short-lived thread, so the
 * caller's own thread keeps its network.
 */
#include "librarybase/support/NetworkNamespace.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/LoopTest.h"

namespace quillo::test {

namespace {

// Namespaces belong to the calling thread only: the process stays where it is.
std::string enterNewNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace: ") + std::strerror(errno);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("no socket in the namespace: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        failure = std::string("cannot read the loopback flags: ") + std::strerror(errno);
    // This also runs when reading the flags failed, but the recorded failure then keeps them from
    // being written.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_MULTICAST);
    if (failure.empty() && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        failure = std::string("cannot switch the loopback interface on: ") + std::strerror(errno);
    ::close(fd);
    return failure;
}

} // namespace

std::string networkNamespaceUnavailable()
{
    std::string failure;
    // The namespace made by the probe goes away with its thread, so asking has no lasting effect.
    std::thread probe([&] { failure = enterNewNamespace(); });
    probe.join();
    return failure;
}

void runInNetworkNamespace(const std::function<void()>& body)
{
    std::exception_ptr error;
    std::thread thread([&] {
        try {
            std::string failure = enterNewNamespace();
            if (!failure.empty())
                throw std::runtime_error(failure);
            runInLoop(body);
        } catch (...) {
            // An exception that left the thread function would end the process, so it is stored
            // and raised again in the caller after the join.
            error = std::current_exception();
        }
    });
    thread.join();
    if (error)
        std::rethrow_exception(error);
}

} // namespace quillo::test
