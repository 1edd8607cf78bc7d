#include "librarystorage/storage/LibraryFeaturesImpl.h"

#include <filesystem>

#include "cache/imagecache/ImageCache.h"
#include "cache/metadataio/MetadataIO.h"
#include "cache/metadataio/SidecarFiles.h"
#include "core/log/Log.h"
#include "library/keywords/CachedKeywordSources.h"
#include "library/keywords/KeywordTree.h"
#include "library/relations/CachedFileRelationSources.h"
#include "library/relations/FileRelations.h"
#include "library/sidecar/SidecarMetadata.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.librarystorage");

// Reads a library file's XMP with the sidecar the relations name.
class SidecarAccess final : public MetadataAccess {
public:
    explicit SidecarAccess(Node<FileNodeData> file) : m_file(file) {}

    URLNode getXMPSidecar(URLNode url, bool) override
    {
        if (url != m_file.tryGetURL())
            return {};
        const auto sidecar = findXMPSidecar(m_file);
        return sidecar ? sidecar.tryGetURL() : URLNode();
    }
    void writeFile(URLNode, const std::function<void(FileStream&)>&) override
    {
        throw std::runtime_error("Reading XMP writes no files");
    }
    void checkForChanges(URLNode) override {}

private:
    Node<FileNodeData> m_file;
};

// "dir/IMG_1.CR2" -> "dir/IMG_1.xmp".
std::string sidecarSubPath(std::string_view path)
{
    const auto slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos)
        name = name.substr(0, dot);
    return std::string(folder) + std::string(name) + ".xmp";
}

} // namespace

void LibraryFeaturesImpl::computeFileRelations(RuntimeNodeID container, FileRelationComputationMode mode)
{
    CachedFileRelationSources sources(m_storage.library(), m_storage.duplicateDetector(), m_cache);
    quillo::computeFileRelations(sources, container, mode);
}

void LibraryFeaturesImpl::addFileRelation(Node<FileNodeData> from, Node<FileNodeData> to, FileRelation relation)
{
    quillo::addRelation(m_storage.library(), from, to, relation);
}

XMPFields LibraryFeaturesImpl::readXMPFields(Node<FileNodeData> file)
{
    SidecarAccess access(file);
    return quillo::loadFullMetadata(file.url(), access);
}

void LibraryFeaturesImpl::mergeIntoXMPSidecar(Node<FileNodeData> file, const XMPFields& fields)
{
    const auto sidecar = getXMPSidecar(file, true);
    if (!sidecar)
        throw std::runtime_error("Failed to create XMP sidecar for " + file.url().toString());
    quillo::modifyXMPSidecar(sidecar.url(), fields);
    m_cache.reloadMetadata(id(sidecar).id, sidecar.url());
    m_storage.checkForChanges({sidecar});
}

void LibraryFeaturesImpl::giveDocumentIDs(Node<FileNodeData> file)
{
    XMPFields md = readXMPFields(file);
    const XMPFields added = quillo::manifestDocumentID(md);
    if (!added.empty())
        mergeIntoXMPSidecar(file, added);
}

Node<FileNodeData> LibraryFeaturesImpl::getXMPSidecar(Node<FileNodeData> file, bool create)
{
    if (const auto found = findXMPSidecar(file))
        return found;
    if (!create)
        return {};
    try {
        return createXMPSidecar(file);
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to create XMP sidecar file", error);
        return {};
    }
}

Node<FileNodeData> LibraryFeaturesImpl::createXMPSidecar(Node<FileNodeData> file)
{
    Library& library = m_storage.library();
    const URLNode fileURL = file.url();
    const NodePath path = file.path();
    const std::string subPath = sidecarSubPath(path.view());
    const URLNode place = fileURL.parent() / std::string_view(sidecarSubPath(fileURL.encodedName()));
    const auto writer = [&](FileStream& stream) {
        const std::string text = generateXMPSidecar(fileURL);
        stream.write(std::string_view(text));
    };

    // A catalogued sidecar whose file is gone gets its file again.
    if (const auto known = as<FileNodeData>(library.getNodeByURL(place))) {
        if (!std::filesystem::exists(place.toNativePath()))
            replaceSidecarFile(place, generateXMPSidecar(fileURL));
        return known;
    }

    const RuntimeNodeID owner = ownerID(file);
    URLNode ownerURL;
    if (const auto event = as<EventNodeData>(owner))
        ownerURL = event.tryGetURL();
    else if (const auto folder = as<ShoeBoxFolderNodeData>(owner))
        ownerURL = folder.tryGetURL();
    else {
        if (!std::filesystem::exists(place.toNativePath()))
            replaceSidecarFile(place, generateXMPSidecar(fileURL));
        return {};
    }
    if (!ownerURL || !ownerURL.isAncestorOf(place)) {
        logger.diagnostic("Cannot create sidecar for file at {} because owner has a mismatching URL: {}",
                          place.toString(), ownerURL ? ownerURL.toString() : std::string());
        return {};
    }
    Node<FileNodeData> created;
    if (const auto event = as<EventNodeData>(owner))
        created = m_storage.createFile(event, subPath, writer);
    else
        created = m_storage.createFile(as<ShoeBoxFolderNodeData>(owner), subPath, writer);
    computeFileRelations(owner, FileRelationComputationMode::full);
    return created;
}

void LibraryFeaturesImpl::computeAllFileRelations(FileRelationComputationMode mode)
{
    CachedFileRelationSources sources(m_storage.library(), m_storage.duplicateDetector(), m_cache);
    quillo::computeFileRelations(sources, mode);
}

void LibraryFeaturesImpl::refreshKeywords()
{
    CachedKeywordSources sources(m_storage.library(), m_cache);
    quillo::refreshKeywords(sources);
}

} // namespace quillo
