/*
 * Gives the worker one end of a socket pair and ends it by signal. The constructor lifts both ends
 * out of the low descriptor numbers before it spawns, and its own copy of the child's end goes
 * when it returns, so that a dead worker shows as end of stream on m_control. m_pid is positive
 * only while a process waits to be reaped; kill() and stop() both depend on that.
 */
#include "imageio/raw/RawWorkerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "imageio/raw/RawWorkerProtocol.h"

extern char** environ;

namespace quillo {
namespace {

// Above the worker's fixed descriptors, so that placing one in the child
// never lands on itself (which would keep its close-on-exec flag).
UniqueDescriptor raised(int fd, const char* what)
{
    if (fd < 0)
        throw std::runtime_error(fmt::format("cannot create the {}: {}", what, std::strerror(errno)));
    UniqueDescriptor original(fd);
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (high < 0)
        throw std::runtime_error(fmt::format("cannot move the {}: {}", what, std::strerror(errno)));
    return UniqueDescriptor(high);
}

pid_t spawn(const std::string& executable, int childEnd)
{
    using raw_worker::controlFd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The copy made by dup2 loses close-on-exec, so controlFd survives the exec while childEnd
    // itself does not.
    posix_spawn_file_actions_adddup2(&actions, childEnd, controlFd);
    // Whatever the server opened without close-on-exec stays behind too.
    posix_spawn_file_actions_addclosefrom_np(&actions, controlFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked mask and ignored signals would pass through the exec; the worker starts with
    // nothing blocked and default actions.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number, so the message below uses that and not errno.
    const int error = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error(fmt::format("cannot start the RAW worker {}: {}", executable, std::strerror(error)));
    return pid;
}

} // namespace

RawWorkerProcess::RawWorkerProcess(std::string executable) : m_executable(std::move(executable))
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(fmt::format("cannot create a socket pair: {}", std::strerror(errno)));
    UniqueDescriptor first(ends[0]);
    UniqueDescriptor second(ends[1]);
    m_control = raised(first.release(), "socket");
    const UniqueDescriptor childEnd = raised(second.release(), "socket");
    m_pid = spawn(m_executable, childEnd.get());
}

RawWorkerProcess::~RawWorkerProcess() { stop(); }

bool RawWorkerProcess::isQuiet() const
{
    pollfd waiting{m_control.get(), POLLIN, 0};
    int ready;
    do
        ready = ::poll(&waiting, 1, 0);
    while (ready < 0 && errno == EINTR);
    // 1 means waiting bytes or a hang-up, a negative value a failed poll; neither counts as quiet.
    return ready == 0;
}

void RawWorkerProcess::kill()
{
    // With -1, ::kill would signal every process this one may signal.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

std::string RawWorkerProcess::stop()
{
    if (m_pid <= 0)
        return {};
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the number may go to another process; -1 turns later calls into no-ops.
    m_pid = -1;
    m_control.reset();
    // A worker that had already exited keeps its own status, such as "exit code 1"; one ended here
    // gives "signal 9".
    if (WIFSIGNALED(status))
        return fmt::format("signal {}", WTERMSIG(status));
    return fmt::format("exit code {}", WEXITSTATUS(status));
}

} // namespace quillo
