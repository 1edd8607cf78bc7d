/*
 * Turns Linux inotify events into lists of folder changes. Watchers on one event loop share a
 * single inotify descriptor; whoever drains it sorts the events into the pending lists of the
 * watchers concerned and signals them. readChanges drains first, and if its own list is still
 * empty it arms an asynchronous wait and sleeps until a signal or the deadline. The shared part
 * keeps raw pointers to the watchers' states, so a state must be released before it is destroyed.
 * No lock guards the states, which ties a watcher to its loop's thread.
 */
#include "base/storage/InotifyWatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/ManualEvent.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.io.storagehandlers.inotify");

constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string watchFailure(const std::filesystem::path& path, int error)
{
    std::string text = "Failed to watch " + path.string();
    if (error == ENOSPC)
        text += " (the limit of inotify watches is reached; raise fs.inotify.max_user_watches)";
    return text;
}

} // namespace

// One watcher's view: its root, the folders it watches and what it has not
// handed over yet. Lives on the event-loop thread.
struct InotifyWatcher::State {
    std::filesystem::path root;
    bool recursive = false;
    int rootWatch = -1;
    std::map<int, std::filesystem::path> watches;
    std::vector<DirectoryChange> pending;
    ManualEvent arrived;
    bool limitWarned = false;

    void add(DirectoryChangeType type, std::filesystem::path path)
    {
        DirectoryChange change{type, std::move(path)};
        // Drops a change equal to the one just before it: three writes to a.txt in a row leave one
        // entry, but a.txt, b.txt, a.txt leaves three.
        if (pending.empty() || !(pending.back() == change))
            pending.push_back(std::move(change));
    }

    // Everything below the root may have changed.
    void rescanRoot() { add(DirectoryChangeType::added, root); }
};

// The inotify instance shared by every watcher of one event loop; it
// dispatches each event to the watchers that hold its watch descriptor.
class InotifyWatcher::Instance {
public:
    Instance(boost::asio::io_context& context, int fd) : m_descriptor(context, fd) {}
    ~Instance()
    {
        boost::system::error_code ignored;
        m_descriptor.close(ignored);
    }

    static std::shared_ptr<Instance> forLoop(EventLoop& loop)
    {
        static std::mutex mutex;
        // Weak entries let the last watcher close the descriptor; a later watcher on the same loop
        // finds the entry expired and makes a new instance.
        static std::unordered_map<boost::asio::io_context*, std::weak_ptr<Instance>> instances;
        std::lock_guard lock(mutex);
        auto& slot = instances[&loop.context()];
        if (auto existing = slot.lock())
            return existing;
        int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            throwSystemError("Failed to start watching folders", errno);
        auto made = std::make_shared<Instance>(loop.context(), fd);
        made->m_self = made;
        slot = made;
        return made;
    }

    // The watch descriptor, or -1 with errno set.
    int watch(State& state, const std::filesystem::path& directory)
    {
        int wd = ::inotify_add_watch(m_descriptor.native_handle(), directory.c_str(), watchMask);
        if (wd < 0)
            return -1;
        state.watches[wd] = directory;
        // inotify gives the same descriptor again for a folder it already watches, so one
        // descriptor can have several holders and one state may arrive here twice.
        auto& holders = m_holders[wd];
        if (std::find(holders.begin(), holders.end(), &state) == holders.end())
            holders.push_back(&state);
        return wd;
    }

    // Watches the folders below a folder; "report" adds what is in a folder
    // that appeared after the watch began.
    void watchTree(State& state, const std::filesystem::path& directory, bool report)
    {
        std::error_code error;
        std::filesystem::recursive_directory_iterator it(
            directory, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (report)
                state.add(DirectoryChangeType::added, it->path());
            // The watch is set before the iterator steps into the folder, so a subfolder created
            // around that moment is met by the walk, by an event or by both. Links to folders are
            // not watched.
            if (it->is_directory(error) && !it->is_symlink(error) && watch(state, it->path()) < 0)
                cannotWatch(state, it->path(), errno);
        }
    }

    void release(State& state)
    {
        for (auto& [wd, path] : state.watches) {
            auto it = m_holders.find(wd);
            if (it == m_holders.end())
                continue;
            // The kernel watch goes when its last holder does: with two watchers on one folder,
            // releasing the first leaves the second's events flowing.
            std::erase(it->second, &state);
            if (it->second.empty()) {
                m_holders.erase(it);
                ::inotify_rm_watch(m_descriptor.native_handle(), wd);
            }
        }
        state.watches.clear();
        std::erase(m_states, &state);
    }

    void enrol(State& state) { m_states.push_back(&state); }

    // Reads every event that is ready, without blocking, and wakes the
    // watchers that got something.
    void drain()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t length = ::read(m_descriptor.native_handle(), buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t offset = 0; offset < length;) {
                auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Events vary in length: with a 16-byte header and len 16 for a padded short name,
                // the next one starts 32 bytes on.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
        }
        for (State* state : m_states)
            if (!state->pending.empty())
                state->arrived.emit();
    }

    void arm()
    {
        if (m_armed)
            return;
        m_armed = true;
        std::weak_ptr<Instance> weak = m_self;
        m_descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                [weak](const boost::system::error_code& error) {
                                    auto alive = weak.lock();
                                    if (!alive)
                                        return;
                                    // Cleared before the signals, because this wait is used up: a
                                    // woken reader that still has nothing must be able to arm a
                                    // new one. That is also why watchers without changes are
                                    // woken.
                                    alive->m_armed = false;
                                    if (!error)
                                        alive->drain();
                                    for (State* state : alive->m_states)
                                        state->arrived.emit();
                                });
    }

private:
    void cannotWatch(State& state, const std::filesystem::path& path, int error)
    {
        if (!state.limitWarned) {
            state.limitWarned = true;
            logger.warn("{}: {}", watchFailure(path, error), std::strerror(error));
        }
        // Changes below an unwatched folder would go unnoticed, so the root is reported as added,
        // which tells the reader to look at everything again.
        state.rescanRoot();
    }

    void handle(const inotify_event& event)
    {
        // On overflow the kernel has dropped events and names no watch, so this comes before the
        // lookup and concerns every enrolled watcher.
        if (event.mask & IN_Q_OVERFLOW) {
            for (State* state : m_states)
                state->rescanRoot();
            return;
        }
        auto it = m_holders.find(event.wd);
        if (it == m_holders.end())
            return;
        // The kernel has already removed this watch; forgetting it on both sides keeps release
        // from removing it again.
        if (event.mask & IN_IGNORED) {
            for (State* state : it->second)
                state->watches.erase(event.wd);
            m_holders.erase(it);
            return;
        }
        // Handling may add watches and so change the holders.
        std::vector<State*> holders = it->second;
        for (State* state : holders)
            handle(*state, event);
    }

    void handle(State& state, const inotify_event& event)
    {
        auto it = state.watches.find(event.wd);
        if (it == state.watches.end())
            return;
        std::filesystem::path path = it->second;
        // An event on the folder itself carries no name and keeps the folder's path; the name
        // a.txt below /data gives /data/a.txt.
        if (event.len > 0 && event.name[0] != '\0')
            path /= event.name;
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A subfolder's end is reported by its parent's watch; the root has no watched parent,
            // so it is reported here.
            if (event.wd == state.rootWatch)
                state.add(DirectoryChangeType::removed, state.root);
            return;
        }
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            state.add(DirectoryChangeType::added, path);
            if (state.recursive && (event.mask & IN_ISDIR)) {
                if (watch(state, path) < 0)
                    cannotWatch(state, path, errno);
                // Entries may have been put into the folder before its watch existed, so the walk
                // reports them: after a quick mkdir d and touch d/x, the event names d and the
                // walk adds d/x. An entry may be reported twice.
                watchTree(state, path, true);
            }
        } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            state.add(DirectoryChangeType::removed, path);
        } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
            state.add(DirectoryChangeType::modified, path);
        }
    }

    boost::asio::posix::stream_descriptor m_descriptor;
    std::weak_ptr<Instance> m_self;
    std::unordered_map<int, std::vector<State*>> m_holders;
    std::vector<State*> m_states;
    bool m_armed = false;
};

InotifyWatcher::InotifyWatcher(std::filesystem::path path, bool recursive)
    : m_path(std::move(path)), m_recursive(recursive)
{
    EventLoop* loop = EventLoop::current();
    if (!loop)
        throw std::runtime_error("Directory watching needs an event loop");
    m_instance = Instance::forLoop(*loop);
    m_state = std::make_unique<State>();
    m_state->root = m_path;
    m_state->recursive = recursive;
    m_state->rootWatch = m_instance->watch(*m_state, m_path);
    if (m_state->rootWatch < 0) {
        int error = errno;
        throwSystemError(watchFailure(m_path, error), error);
    }
    // Done after the root watch succeeded: a throwing constructor runs no destructor, so an
    // earlier entry would be left pointing at a freed state.
    m_instance->enrol(*m_state);
    if (recursive)
        m_instance->watchTree(*m_state, m_path, false);
}

InotifyWatcher::~InotifyWatcher()
{
    m_instance->release(*m_state);
}


bool InotifyWatcher::readChanges(std::vector<DirectoryChange>& changes, Duration timeout)
{
    Instance* instance = m_instance.get();
    instance->drain();
    if (m_state->pending.empty()) {
        std::uint64_t reference = m_state->arrived.emitCount();
        instance->arm();
        std::optional<MonoTime> deadline;
        // Without a limit no deadline is computed, since adding durationMax would overflow. A zero
        // or negative timeout just takes what the first drain found.
        if (timeout != durationMax)
            deadline = MonoClock::now() + timeout;
        while (m_state->pending.empty()) {
            Duration left = deadline ? *deadline - MonoClock::now() : durationMax;
            if (left <= Duration::zero())
                break;
            reference = m_state->arrived.waitFor(left, reference);
            instance->drain();
            if (m_state->pending.empty())
                instance->arm();
        }
    }
    // Replaces what the caller's vector held. The moved-from list is then cleared because its
    // state is unspecified.
    changes = std::move(m_state->pending);
    m_state->pending.clear();
    return !changes.empty();
}

} // namespace quillo
