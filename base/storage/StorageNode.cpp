/*
 * Forwards each operation of a node to its handler, together with the node's URL. A null node is
 * treated in two ways: opening, removing, listing, watching and child lookup quietly give an empty
 * result, while naming, reading and writing content throw. The stored FileInfo is a snapshot from
 * the time the node was made, and nothing here refreshes it.
 */
#include "base/storage/StorageNode.h"

#include <stdexcept>

#include "base/storage/StorageHandler.h"
#include "core/text/Utf8.h"

namespace quillo {

// Guards the calls that have no empty result to return; it must run before m_handler is
// dereferenced.
void StorageNode::requireNode() const
{
    if (!m_handler)
        throw std::runtime_error("Attempt to access null storage node");
}

std::string StorageNode::name() const
{
    // A null node and a URL without a last name both end up as the empty string, so one check
    // serves both.
    std::string result = m_handler ? m_url.name() : std::string();
    if (result.empty())
        throw std::runtime_error("Storage node has no name: " + m_url.toString());
    return result;
}

bool StorageNode::writable() const { return m_handler && m_handler->canWrite(); }

FileStream StorageNode::open(FileMode mode, IOPriority priority) const
{
    if (!m_handler)
        return FileStream();
    return m_handler->openFile(m_url, mode, priority);
}

FileStream StorageNode::readStream(std::uint64_t offset, std::uint64_t length, IOPriority priority) const
{
    requireNode();
    return m_handler->readFileStream(m_url, offset, length, priority);
}

// Delegates to the ranged overload, which also makes the null check.
FileStream StorageNode::readStream(IOPriority priority) const { return readStream(0, toEndOfFile, priority); }

std::string StorageNode::readBinary(IOPriority priority) const
{
    requireNode();
    return m_handler->readBinary(m_url, priority);
}

std::string StorageNode::readUTF8(IOPriority priority) const
{
    return toUtf8Text(readBinary(priority));
}

void StorageNode::writeBinary(std::string_view bytes, IOPriority priority) const
{
    requireNode();
    m_handler->writeBinary(m_url, bytes, priority);
}

bool StorageNode::remove() const { return m_handler && m_handler->remove(m_url); }

void StorageNode::enumerateChildren(const std::function<bool(const StorageNode&)>& callable) const
{
    if (m_handler)
        m_handler->enumerateChildren(m_url, callable);
}

StorageNode StorageNode::getChild(std::string_view name) const
{
    // The name must stay one step below this node: "a/b" would address a grandchild, and "." or
    // ".." would not name a child at all. A NUL would cut the name short in system calls that take
    // C strings.
    if (!m_handler || name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return StorageNode();
    return m_handler->lookupNode(m_url.withSegment(name));
}

DirectoryWatcherRef StorageNode::watch(bool recursive) const
{
    if (!m_handler)
        return DirectoryWatcherRef();
    return m_handler->watchDirectory(m_url, recursive);
}

} // namespace quillo
