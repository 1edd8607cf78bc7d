#include "base/storage/InotifyWatcher.h"

#include <cerrno>
#include <map>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/storage/NativeFiles.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/ManualEvent.h"

namespace quillo {
namespace {

constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

struct InotifyWatcher::State {
    State(boost::asio::io_context& context, int fd) : descriptor(context, fd) {}

    boost::asio::posix::stream_descriptor descriptor;
    std::filesystem::path root;
    bool recursive = false;
    int rootWatch = -1;
    std::map<int, std::filesystem::path> watches;
    std::vector<DirectoryChange> pending;
    ManualEvent arrived;
    bool armed = false;

    void add(DirectoryChangeType type, std::filesystem::path path)
    {
        DirectoryChange change{type, std::move(path)};
        if (pending.empty() || !(pending.back() == change))
            pending.push_back(std::move(change));
    }

    int watch(const std::filesystem::path& directory)
    {
        int wd = ::inotify_add_watch(descriptor.native_handle(), directory.c_str(), watchMask);
        if (wd >= 0)
            watches[wd] = directory;
        return wd;
    }

    // Watches the folders below a folder; "report" adds what is in a folder
    // that appeared after the watch began.
    void watchTree(const std::filesystem::path& directory, bool report)
    {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            directory, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (report)
                add(DirectoryChangeType::added, it->path());
            if (it->is_directory(error) && !it->is_symlink(error))
                watch(it->path());
        }
    }

    // Reads every event that is ready, without blocking.
    void drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t length = ::read(descriptor.native_handle(), buffer, sizeof buffer);
            if (length <= 0)
                return;
            for (ssize_t offset = 0; offset < length;) {
                auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            add(DirectoryChangeType::modified, root);
            return;
        }
        auto it = watches.find(event.wd);
        if (it == watches.end())
            return;
        if (event.mask & IN_IGNORED) {
            watches.erase(it);
            return;
        }
        std::filesystem::path path = it->second;
        if (event.len > 0 && event.name[0] != '\0')
            path /= event.name;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (event.wd == rootWatch)
                add(DirectoryChangeType::removed, root);
            return;
        }
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            add(DirectoryChangeType::added, path);
            if (recursive && (event.mask & IN_ISDIR)) {
                watch(path);
                watchTree(path, true);
            }
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            add(DirectoryChangeType::removed, path);
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
            add(DirectoryChangeType::modified, path);
        }
    }
};

namespace {

void arm(const std::shared_ptr<InotifyWatcher::State>& state)
{
    if (state->armed)
        return;
    state->armed = true;
    std::weak_ptr<InotifyWatcher::State> weak = state;
    state->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                 [weak](const boost::system::error_code& error) {
                                     auto alive = weak.lock();
                                     if (!alive)
                                         return;
                                     alive->armed = false;
                                     if (!error)
                                         alive->drain();
                                     alive->arrived.emit();
                                 });
}

} // namespace

InotifyWatcher::InotifyWatcher(std::filesystem::path path, bool recursive)
    : m_path(std::move(path)), m_recursive(recursive)
{
    EventLoop* loop = EventLoop::current();
    if (!loop)
        throw std::runtime_error("Directory watching needs an event loop");
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        throwSystemError("Failed to start watching " + m_path.string(), errno);
    m_state = std::make_shared<State>(loop->context(), fd);
    m_state->root = m_path;
    m_state->recursive = recursive;
    m_state->rootWatch = m_state->watch(m_path);
    if (m_state->rootWatch < 0)
        throwSystemError("Failed to watch " + m_path.string(), errno);
    if (recursive)
        m_state->watchTree(m_path, false);
}

InotifyWatcher::~InotifyWatcher()
{
    boost::system::error_code ignored;
    m_state->descriptor.close(ignored);
}

bool InotifyWatcher::readChanges(std::vector<DirectoryChange>& changes, Duration timeout)
{
    m_state->drain();
    if (m_state->pending.empty()) {
        std::uint64_t reference = m_state->arrived.emitCount();
        arm(m_state);
        std::optional<MonoTime> deadline;
        if (timeout != durationMax)
            deadline = MonoClock::now() + timeout;
        while (m_state->pending.empty()) {
            Duration left = deadline ? *deadline - MonoClock::now() : durationMax;
            if (left <= Duration::zero())
                break;
            reference = m_state->arrived.waitFor(left, reference);
            m_state->drain();
            if (m_state->pending.empty())
                arm(m_state);
        }
    }
    changes = std::move(m_state->pending);
    m_state->pending.clear();
    return !changes.empty();
}

} // namespace quillo
