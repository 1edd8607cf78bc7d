/*
 * Grants read and write locks on URL nodes to tasks of the main thread. A lock call queues a
 * request, then loops: it decides whether the request may be granted and, if not, waits on the
 * request's own signal until a release makes it decide again. Since a task may overtake waiting
 * requests of other tasks, the decision looks at the queue ahead and also at grants elsewhere in
 * it. Handles count references to the request, and the last to go unlinks it, signals the waiting
 * ones and frees it.
 */
#include "filesystem/url/URLLock.h"

#include <thread>

#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.filesystem.urllock");

// Static initialisation runs on the main thread, at process start.
const std::thread::id g_mainThreadId = std::this_thread::get_id();

bool isMainThread()
{
    thread_local const bool s_isMainThread = std::this_thread::get_id() == g_mainThreadId;
    return s_isMainThread;
}

// Granted and waiting requests in arrival order; main thread only.
VirtualLinkedList<URLLockRequest>& lockRequests()
{
    thread_local VirtualLinkedList<URLLockRequest> g_lockRequests;
    return g_lockRequests;
}

// isAncestorOf is strict, so the node itself is tested apart. A query is a child of its path node,
// so an entry for /a also covers /a?q.
bool covers(const URLLockInfo& entry, URLNode node) { return entry.url == node || entry.url.isAncestorOf(node); }

std::string entriesText(const std::vector<URLLockInfo>& nodes)
{
    std::string text = "[";
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += nodes[i].url.toString();
        text += nodes[i].write ? " (write)" : " (read)";
    }
    return text + "]";
}

// Two tasks must never hold overlapping grants, wherever the holder stands.
bool grantedToOtherTaskOverlaps(const URLLockRequest* request)
{
    // A grant can stand behind a waiting request: B waits at the front, A holds a lock behind it
    // and gets a second one there through the same-task pass. When B decides again, a look at the
    // requests ahead would miss A's grant, so the whole queue is walked.
    for (const URLLockRequest* other = lockRequests().front(); other; other = other->next()) {
        if (other != request && other->locked() && !(other->caller() == request->caller()) &&
            overlaps(other->nodes(), request->nodes()))
            return true;
    }
    return false;
}

// Whether the request may be granted now; it may move up behind an earlier
// request of its own task.
bool decide(URLLockRequest* request)
{
    auto& queue = lockRequests();
    // Same-task pass: a task that already holds a lock goes ahead of waiting
    // requests of other tasks, so that they cannot wait for each other.
    for (URLLockRequest* earlier = queue.front(); earlier && earlier != request; earlier = earlier->next()) {
        bool overlapping = overlaps(earlier->nodes(), request->nodes());
        bool sameTask = earlier->caller() == request->caller();
        if (overlapping && sameTask) {
            // Unlinked before the error is raised, so that a request which can never be granted
            // does not hold up those behind it.
            queue.remove(request);
            QUILLO_UNREACHABLE("Overlapping recursive URL lock detected");
        }
        // Another task's grant is in the way, so moving up would not help; the conflict pass finds
        // it again and returns false.
        if (overlapping && earlier->locked())
            break;
        // A waiting request of another task is passed over, as a grant of this task may still
        // follow it.
        if (overlapping)
            continue;
        // Say A holds a read of /a, B waits to write /a, and A now asks to read /a/x. Behind B, it
        // would wait for B while B waits for A. So it moves up right behind A's first request,
        // where only grants of other tasks can hold it back.
        if (sameTask) {
            if (request->prev() != earlier) {
                queue.remove(request);
                queue.insertAfter(request, earlier);
            }
            return !grantedToOtherTaskOverlaps(request);
        }
    }
    // Conflict pass: nothing ahead may overlap, granted or waiting.
    for (URLLockRequest* earlier = queue.front(); earlier && earlier != request; earlier = earlier->next()) {
        // Waiting requests count too: a reader that arrives after a waiting writer of the same
        // node queues behind it, so a stream of readers cannot keep the writer out.
        if (overlaps(earlier->nodes(), request->nodes()))
            return false;
    }
    return !grantedToOtherTaskOverlaps(request);
}

} // namespace

bool overlapsOneDirection(const std::vector<URLLockInfo>& a, const std::vector<URLLockInfo>& b)
{
    // Only write entries are tried as the covering side, so two reads never overlap. A write of /a
    // covers a read of /a/b.
    for (const auto& writer : a) {
        if (!writer.write)
            continue;
        for (const auto& entry : b) {
            if (covers(writer, entry.url))
                return true;
        }
    }
    return false;
}

bool overlaps(const std::vector<URLLockInfo>& a, const std::vector<URLLockInfo>& b)
{
    // Both directions are needed: with a write of /a/b in the first list and a write of /a in the
    // second, only the second covers the first.
    return overlapsOneDirection(a, b) || overlapsOneDirection(b, a);
}

URLLockRequest::URLLockRequest(std::vector<URLLockInfo> nodes, Task caller)
    : m_nodes(std::move(nodes)), m_caller(std::move(caller))
{
}

void URLLockRequest::releaseRef()
{
    QUILLO_ASSERT(m_refCount > 0, "URL lock reference count dropped below zero");
    if (--m_refCount > 0)
        return;
    auto& queue = lockRequests();
    m_locked = false;
    QUILLO_ASSERT(queue.front() == this || prev() != nullptr, "Unlocking a URL lock that is not queued");
    // Unlinked before the signals go out, so that a woken request no longer meets this one when it
    // decides.
    queue.remove(this);
    // One release can make room for several requests, so all waiting ones are signalled; each then
    // decides for itself.
    for (URLLockRequest* other = queue.front(); other; other = other->next()) {
        if (!other->locked())
            other->signal().emit();
    }
    delete this;
}

bool URLLockRequest::isReadLocked(URLNode node) const
{
    // The write flag is not looked at, so a write entry also counts as locked for reading.
    for (const auto& entry : m_nodes) {
        if (covers(entry, node))
            return true;
    }
    return false;
}

bool URLLockRequest::isWriteLocked(URLNode node) const
{
    for (const auto& entry : m_nodes) {
        if (entry.write && covers(entry, node))
            return true;
    }
    return false;
}

std::string URLLockRequest::toString() const { return entriesText(m_nodes); }

URLLock::URLLock(const URLLock& other) : m_lockRequest(other.m_lockRequest)
{
    if (m_lockRequest)
        m_lockRequest->addRef();
}

URLLock::URLLock(URLLock&& other) noexcept : m_lockRequest(std::exchange(other.m_lockRequest, nullptr)) {}

URLLock& URLLock::operator=(const URLLock& other)
{
    URLLockRequest* old = m_lockRequest;
    m_lockRequest = other.m_lockRequest;
    // The new reference is added before the old one is dropped, so assigning a handle to itself
    // cannot free the request.
    if (m_lockRequest)
        m_lockRequest->addRef();
    if (old)
        old->releaseRef();
    return *this;
}

URLLock& URLLock::operator=(URLLock&& other) noexcept
{
    if (this != &other) {
        URLLockRequest* old = m_lockRequest;
        m_lockRequest = std::exchange(other.m_lockRequest, nullptr);
        if (old)
            old->releaseRef();
    }
    return *this;
}

URLLock::~URLLock() { reset(); }

void URLLock::reset()
{
    if (URLLockRequest* request = std::exchange(m_lockRequest, nullptr))
        request->releaseRef();
}

bool URLLock::locked() const { return m_lockRequest && m_lockRequest->locked(); }

void URLLock::ensureReadLocked(URLNode node) const
{
    QUILLO_ASSERT(locked(), "URLLock expected to be taken");
    QUILLO_ASSERT(m_lockRequest->isReadLocked(node), "Expected node is not locked for reading: " + node.toString());
}

void URLLock::ensureWriteLocked(URLNode node) const
{
    QUILLO_ASSERT(locked(), "URLLock expected to be taken");
    QUILLO_ASSERT(m_lockRequest->isWriteLocked(node), "Expected node is not locked for writing: " + node.toString());
}

URLLock internal_lockURLNodes(std::vector<URLLockInfo> nodes)
{
    QUILLO_ASSERT(isMainThread(), "URL locks may only be used from the main thread!");
    // Each entry but the last against those before it: a caller may end a
    // list with a folder that holds earlier entries.
    for (std::size_t i = 1; i + 1 < nodes.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            QUILLO_ASSERT(!overlaps({nodes[i]}, {nodes[j]}), "Invalid lock request: " + entriesText(nodes));
        }
    }
    // The request starts with one reference, which the returned handle takes over without adding
    // another.
    auto* request = new URLLockRequest(std::move(nodes), currentTask());
    lockRequests().insertBack(request);
    for (;;) {
        // Read before deciding, so that a signal sent after the decision still counts as new for
        // the wait below.
        std::uint64_t reference = request->signal().emitCount();
        if (decide(request))
            break;
        logger.debug("Need to wait to lock URLs: {}", request->toString());
        request->signal().waitFor(durationMax, reference, false);
        logger.debug(" ... wait finished, retrying lock.");
    }
    request->locked(true);
    return URLLock(request);
}

namespace {
// Gives all entries the same mode; a list that mixes reads and writes goes to
// internal_lockURLNodes directly.
template <class Nodes>
URLLock lockAll(const Nodes& nodes, bool write)
{
    std::vector<URLLockInfo> entries;
    entries.reserve(nodes.size());
    for (const URLNode& node : nodes) {
        QUILLO_ASSERT(node, write ? "Attempt to write lock null URL" : "Attempt to read lock null URL");
        entries.push_back({node, write});
    }
    return internal_lockURLNodes(std::move(entries));
}
} // namespace

URLLock writeLockURLNodes(std::initializer_list<URLNode> nodes) { return lockAll(nodes, true); }
URLLock writeLockURLNodes(const std::vector<URLNode>& nodes) { return lockAll(nodes, true); }
URLLock readLockURLNodes(std::initializer_list<URLNode> nodes) { return lockAll(nodes, false); }
URLLock readLockURLNodes(const std::vector<URLNode>& nodes) { return lockAll(nodes, false); }

} // namespace quillo
