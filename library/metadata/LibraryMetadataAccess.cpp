/*
 * Routes metadata requests for a URL to the library's folder storage or to the global cache,
 * depending on whether the URL resolves to a library node. Either one may be absent. Writing a
 * file ends with a change check, so that the new content is noticed.
 */
#include "library/metadata/LibraryMetadataAccess.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "filesystem/url/URLLock.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace {
constexpr LogChannel logger("bramo.library.metadataaccess");
}

RuntimeNodeID LibraryMetadataAccess::nodeOf(URLNode url) const
{
    if (!m_libraryStorage || !url)
        return {};
    return m_libraryStorage->library().getNodeByURL(url);
}

URLNode LibraryMetadataAccess::getXMPSidecar(URLNode file, bool create)
{
    if (const RuntimeNodeID node = nodeOf(file)) {
        const auto fileNode = as<FileNodeData>(node);
        // A library node that is not a file has no sidecar, and the global cache is not asked
        // about it.
        if (!fileNode)
            return {};
        const auto sidecar = m_libraryStorage->getXMPSidecar(fileNode, create);
        return sidecar ? sidecar.tryGetURL() : URLNode();
    }
    if (m_globalCache)
        return m_globalCache->getXMPSidecar(file, create);
    return {};
}

void LibraryMetadataAccess::writeFile(URLNode target, const std::function<void(FileStream&)>& writer)
{
    // The nearest event or shoe-box folder at or above the target.
    EventOrShoeBoxFolder container;
    std::vector<std::string_view> segments;
    if (m_libraryStorage) {
        // Names are gathered from the target upwards and joined in reverse below: for a/b.jpg
        // inside an event they arrive as b.jpg, a.
        for (URLNode at = target; at && at.isURL(); at = at.parent()) {
            const RuntimeNodeID node = nodeOf(at);
            if (const auto event = as<EventNodeData>(node)) {
                container = event;
                break;
            }
            if (const auto folder = as<ShoeBoxFolderNodeData>(node)) {
                container = folder;
                break;
            }
            segments.push_back(at.encodedName());
        }
    }

    if (container) {
        std::string relative;
        for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
            if (!relative.empty())
                relative += '/';
            relative += *it;
        }
        m_libraryStorage->createFile(container, relative, writer);
    } else {
        // Outside the library's containers only a local file with a parent folder can be written;
        // that folder is locked while the file is created.
        if (!target || !target.isURL() || target.schema() != "file" || !target.parent() || !target.parent().isURL())
            throw std::runtime_error("Failed to create file node");
        URLLock lock = writeLockURLNodes({target.parent()});
        createFileLocked(lock, target, writer);
    }
    checkForChanges(target);
}

// Failures are logged and not passed on, so a file writeFile has already written is not reported
// as failed. A library file is announced to the storage and then to the global cache too.
void LibraryMetadataAccess::checkForChanges(URLNode file)
{
    try {
        if (const RuntimeNodeID node = nodeOf(file)) {
            const auto fileNode = as<FileNodeData>(node);
            if (!fileNode)
                return;
            m_libraryStorage->checkForChanges({fileNode});
        }
        if (m_globalCache)
            m_globalCache->checkForModifications(file, false);
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to check for changes", error);
    }
}

} // namespace quillo
