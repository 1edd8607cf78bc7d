#pragma once
// Hierarchical locks on locations, for tasks of the main thread. A request
// names nodes for reading or writing; a write covers everything below its
// node. Requests are served in arrival order and block only the calling task.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/containers/VirtualLinkedList.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

struct URLLockInfo {
    URLNode url;
    bool write = false;

    bool operator==(const URLLockInfo&) const = default;
};

class URLLockRequest : public VirtualLinkedListItem<URLLockRequest> {
public:
    URLLockRequest(std::vector<URLLockInfo> nodes, Task caller);
    URLLockRequest(const URLLockRequest&) = delete;
    URLLockRequest& operator=(const URLLockRequest&) = delete;

    const std::vector<URLLockInfo>& nodes() const { return m_nodes; }
    bool locked() const { return m_locked; }
    void locked(bool value) { m_locked = value; }
    const Task& caller() const { return m_caller; }
    ManualEvent& signal() { return m_signal; }
    void addRef() { ++m_refCount; }
    // Unlocks and frees the request when the last reference goes.
    void releaseRef();

    // Some entry is the node or an ancestor of it.
    bool isReadLocked(URLNode node) const;
    // Some write entry is the node or an ancestor of it.
    bool isWriteLocked(URLNode node) const;

    std::string toString() const;

private:
    std::vector<URLLockInfo> m_nodes;
    bool m_locked = false;
    ManualEvent m_signal;
    std::int32_t m_refCount = 1;
    Task m_caller;
};

// A handle of a granted request; the lock lasts while any copy lives.
class URLLock {
public:
    URLLock() = default;
    explicit URLLock(URLLockRequest* request) : m_lockRequest(request) {}
    URLLock(const URLLock& other);
    URLLock(URLLock&& other) noexcept;
    URLLock& operator=(const URLLock& other);
    URLLock& operator=(URLLock&& other) noexcept;
    ~URLLock();

    explicit operator bool() const { return m_lockRequest != nullptr; }
    // Held and granted.
    bool locked() const;

    // Internal errors when the lock is not held and granted or does not
    // cover the node.
    void ensureReadLocked(URLNode node) const;
    void ensureWriteLocked(URLNode node) const;

    // Drops this handle.
    void reset();

    URLLockRequest* request() const { return m_lockRequest; }

private:
    URLLockRequest* m_lockRequest = nullptr;
};

// Wait until granted. Null nodes, self-overlapping lists and a request that
// overlaps another of the same task are internal errors.
URLLock writeLockURLNodes(std::initializer_list<URLNode> nodes);
URLLock writeLockURLNodes(const std::vector<URLNode>& nodes);
URLLock readLockURLNodes(std::initializer_list<URLNode> nodes);
URLLock readLockURLNodes(const std::vector<URLNode>& nodes);
URLLock internal_lockURLNodes(std::vector<URLLockInfo> nodes);

// Whether some write entry of A covers some entry of B.
bool overlapsOneDirection(const std::vector<URLLockInfo>& a, const std::vector<URLLockInfo>& b);
bool overlaps(const std::vector<URLLockInfo>& a, const std::vector<URLLockInfo>& b);

} // namespace quillo
