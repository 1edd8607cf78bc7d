#include "library/export/ExportRefresh.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/storage/Storage.h"
#include "base/storage/StreamCopy.h"
#include "base/url/URLEncoding.h"
#include "core/log/Log.h"
#include "filesystem/checksum/NativeWeakChecksum.h"
#include "filesystem/url/URLLock.h"
#include "library/export/ExportInformation.h"
#include "library/export/ExportRendering.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/NodeLocation.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.export_");

using FileNode = Node<FileNodeData>;
using ExportedNode = Node<ExportedFileNodeData>;

bool existsOnDisk(URLNode url)
{
    std::error_code error;
    return url && url.schema() == "file" && std::filesystem::exists(url.toNativePath(), error);
}

FixedBytes<16> diskWeakChecksum(URLNode url) { return nativeWeakChecksum(url.url(), IOPriority{}); }

std::string checksumText(const FixedBytes<16>& bytes)
{
    std::string out;
    for (auto b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

URLNode exportedURL(ExportedNode node)
{
    std::string error;
    return tryGetURLNode(node, error);
}

// The name "stem (g).ext" next to the target.
URLNode numbered(URLNode target, std::size_t g)
{
    const std::string_view name = target.encodedName();
    const auto dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    return target.parent() / fmt::format("{}{}{}", stem, encodePathSegment(fmt::format(" ({})", g)), ext);
}

class Refresh {
public:
    Refresh(Node<ExportCollectionNodeData> collection, ExportFileStorage& storage, ExportContext& context,
            const ExportProgress& onProgress)
        : m_collection(collection), m_storage(storage), m_library(storage.library()), m_context(context),
          m_onProgress(onProgress)
    {
    }

    std::vector<FileExportError> run()
    {
        const ExportTargetMode mode = m_collection.targetMode();
        const URLNode targetDirectory = m_collection.targetDirectory();
        m_hideExported = !m_collection.exportToWorkspace();
        const ExportSettings settings = m_collection.exportSettings();
        m_hash = exportSettingsHash(settings, mode, targetDirectory);

        std::vector<ExportedNode> exported;
        m_collection.exportedItems().get().forEach([&](ExportedNode node) { exported.push_back(node); });
        for (const ExportedNode node : exported) {
            m_existing[node.source().runtimeID()] = node;
            m_obsolete.push_back(node);
        }

        std::vector<std::pair<FileNode, Metadata>> files;
        m_collection.items().get().forEach([&](FileNode file) {
            Metadata metadata;
            try {
                metadata = m_context.loadMetadataWithSidecar(file);
            } catch (const std::exception&) {
                metadata = Metadata{};
            }
            files.emplace_back(file, metadata);
        });
        std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
            return a.second.captureTime.stdTime() < b.second.captureTime.stdTime();
        });
        const std::uint64_t total = files.size();

        std::map<URLNode, std::uint64_t, URLNodeLess> counters;
        const FolderCounter counter = [&](URLNode folder) { return counters[folder]++; };
        std::vector<ExportedFileInformation> plans;
        std::vector<URLNode> kept;
        for (std::uint64_t i = 0; i < files.size(); ++i) {
            if (!progress({ExportCollectionProgress::Stage::prepare, i, total})) {
                m_errors.push_back({URLNode(), "The operation got cancelled"});
                return finish();
            }
            const auto& [file, metadata] = files[i];
            logger.debug("Processing export file {}...", file.path().view());
            if (auto plan = planFile(file, metadata, mode, targetDirectory, settings, counter, kept))
                plans.push_back(std::move(*plan));
        }
        disambiguateTargets(plans, kept);
        m_usedTargets.insert(kept.begin(), kept.end());
        for (const auto& plan : plans)
            if (plan.target)
                m_usedTargets.insert(plan.target);

        if (!progress({ExportCollectionProgress::Stage::cleanup, 0, 0})) {
            m_errors.push_back({URLNode(), "The operation got cancelled"});
            return finish();
        }
        removeObsolete();

        for (std::uint64_t i = 0; i < plans.size(); ++i) {
            auto& plan = plans[i];
            if (!plan.target)
                continue;
            if (!progress({ExportCollectionProgress::Stage::export_, i, total})) {
                m_errors.push_back({plan.target, "The operation got cancelled"});
                return finish();
            }
            writeExport(plan);
        }
        return finish();
    }

private:
    struct URLNodeLess {
        bool operator()(URLNode a, URLNode b) const { return a.toHash() < b.toHash() || (a.toHash() == b.toHash() && a.toString() < b.toString()); }
    };

    bool progress(const ExportCollectionProgress& p) const { return !m_onProgress || m_onProgress(p); }

    std::vector<FileExportError> finish()
    {
        if (!m_errors.empty()) {
            std::string lines;
            for (const auto& e : m_errors)
                lines += fmt::format("\n  {}", e.message);
            logger.error("Export collection update errors: {}", lines);
        }
        return std::move(m_errors);
    }

    void keep(ExportedNode node) { std::erase(m_obsolete, node); }

    std::optional<ExportedFileInformation> planFile(FileNode file, const Metadata& metadata, ExportTargetMode mode,
                                                     URLNode targetDirectory, const ExportSettings& settings,
                                                     const FolderCounter& counter, std::vector<URLNode>& kept)
    {
        const auto existing = m_existing.find(file.runtimeID());
        const RuntimeNodeID owner = ownerID(file);
        if (mode == ExportTargetMode::eventRelative || mode == ExportTargetMode::fileRelative) {
            bool missing = !owner;
            if (const auto event = as<EventNodeData>(owner))
                missing = event.localFlags().test(LocalEventFlag::missing);
            if (const auto folder = as<ShoeBoxFolderNodeData>(owner))
                missing = folder.localFlags().test(LocalShoeBoxFolderFlag::missing);
            if (missing) {
                if (existing != m_existing.end())
                    keep(existing->second);
                logger.info("Skip export of file with missing owner: {}", file.path().view());
                return std::nullopt;
            }
        }
        URLNode folder;
        switch (mode) {
        case ExportTargetMode::disabled:
            logger.debug("Skip disabled export");
            return std::nullopt;
        case ExportTargetMode::absolute:
            folder = targetDirectory;
            break;
        case ExportTargetMode::eventRelative:
            if (const auto event = as<EventNodeData>(owner))
                folder = event.tryGetURL();
            else if (const auto shoeBoxFolder = as<ShoeBoxFolderNodeData>(owner))
                folder = shoeBoxFolder.tryGetURL();
            break;
        case ExportTargetMode::fileRelative:
            if (const URLNode url = file.tryGetURL())
                folder = url.parent();
            break;
        }
        if (!folder) {
            m_errors.push_back({file.tryGetURL(), "Failed to determine export target directory"});
            return std::nullopt;
        }

        // The target comes from cached metadata; an up-to-date export then
        // needs nothing read from its source.
        ExportedFileInformation plan;
        bool identical = false;
        try {
            plan = planExportTarget(file, folder, settings, counter, metadata);
            identical = isIdentical(existing, file, plan.target);
            if (!identical)
                completeExportPlan(plan, settings, m_context);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to collect export file information", error);
            m_errors.push_back({file.tryGetURL(), "Failed to collect file information"});
            return std::nullopt;
        }

        if (identical) {
            setWorkspaceVisibility(plan.target);
            keep(existing->second);
            kept.push_back(plan.target);
            plan.target = URLNode();
            logger.info("Skip identical: {}", file.path().view());
        }
        return plan;
    }

    template <class Existing>
    bool isIdentical(Existing existing, FileNode file, URLNode target)
    {
        if (existing == m_existing.end())
            return false;
        const ExportedNode node = existing->second;
        return node.exportSettingsChecksum() == m_hash && node.sourceFileChecksum() == file.weakChecksum() &&
               exportedURL(node) == target;
    }

    void setWorkspaceVisibility(URLNode url)
    {
        const auto file = as<FileNodeData>(m_library.getNodeByURL(url));
        const auto hidden = m_library.rootNode().hiddenItems();
        if (!file || !hidden)
            return;
        const bool held = hidden.items().get().contains(file);
        if (m_hideExported && !held)
            hidden.items().add(file);
        else if (!m_hideExported && held)
            hidden.items().remove(file);
    }

    void removeObsolete()
    {
        std::vector<std::string> names;
        for (const ExportedNode node : m_obsolete) {
            const URLNode url = exportedURL(node);
            names.push_back(url ? url.toString() : std::string("???"));
        }
        logger.info("Deleting obsolete export files: {}", fmt::join(names, ", "));

        std::vector<FileNode> deleteFiles, trashFiles;
        std::vector<FixedBytes<16>> deleteSums, trashSums;
        std::vector<ExportedNode> stay;
        for (const ExportedNode node : m_obsolete) {
            const URLNode url = exportedURL(node);
            if (!url) {
                const FileNode source = node.source();
                m_errors.push_back({source ? source.tryGetURL() : URLNode(),
                                    "Failed to determine location of obsolete export file"});
                continue;
            }
            const RuntimeNodeID libraryNode = m_library.getNodeByURL(url);
            if (const auto file = as<FileNodeData>(libraryNode)) {
                if (file.weakChecksum() == node.exportedFileChecksum()) {
                    deleteFiles.push_back(file);
                    deleteSums.push_back(node.exportedFileChecksum());
                } else if (!m_collection.items().get().contains(file)) {
                    trashFiles.push_back(file);
                    trashSums.push_back(file.weakChecksum());
                }
                continue;
            }
            if (libraryNode) {
                logger.warn("Obsolete exported file node points to a non-file node ({}). Skipping deletion.",
                            url.toString());
                continue;
            }
            if (!removeUnchanged(url, node.exportedFileChecksum()))
                stay.push_back(node);
        }

        for (const ExportedNode node : m_obsolete)
            if (std::find(stay.begin(), stay.end(), node) == stay.end())
                m_collection.exportedItems().remove(node);

        const auto remove = [&](const std::vector<FileNode>& files, ExportFileDeletion mode,
                                const std::vector<FixedBytes<16>>& sums, std::string_view logText) {
            if (files.empty())
                return;
            try {
                m_storage.deleteFiles(files, mode, sums);
            } catch (const std::exception& error) {
                logger.failure(LogLevel::error, logText, error);
                m_errors.push_back({URLNode(), fmt::format("Failed to delete obsolete export files: {}", error.what())});
            }
        };
        remove(deleteFiles, ExportFileDeletion::permanent, deleteSums, "Failed to delete obsolete export file nodes.");
        remove(trashFiles, ExportFileDeletion::libraryTrash, trashSums,
               "Failed to move obsolete export files to library trash.");
    }

    // Removes the plain file when it is unchanged; false when it should
    // stay recorded because its removal failed.
    bool removeUnchanged(URLNode url, const FixedBytes<16>& recorded)
    {
        if (url.schema() != "file" || !url.parent())
            return true;
        URLLock lock = writeLockURLNodes({url.parent()});
        if (!existsOnDisk(url)) {
            logger.info("Obsolete export file doesn't exist - ignoring");
            return true;
        }
        try {
            const FixedBytes<16> current = diskWeakChecksum(url);
            if (current != recorded) {
                logger.info("Obsolete export file has changed - ignoring ({} -> {})", checksumText(recorded),
                            checksumText(current));
                return true;
            }
            std::filesystem::remove(url.toNativePath());
            return true;
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to delete obsolete export file", error);
            m_errors.push_back({url, fmt::format("Failed delete obsolete export file: {}", error.what())});
            return false;
        }
    }

    // Whether an existing file at the target may be replaced: only this
    // collection's own export of the same source, unchanged on disk.
    bool replaceable(const ExportedFileInformation& plan, URLNode target)
    {
        const auto existing = m_existing.find(plan.source.runtimeID());
        if (existing == m_existing.end() || exportedURL(existing->second) != target)
            return false;
        try {
            return diskWeakChecksum(target) == existing->second.exportedFileChecksum();
        } catch (const std::exception&) {
            return false;
        }
    }

    void writeExport(ExportedFileInformation& plan)
    {
        const FileNode source = plan.source;
        const URLNode sourceURL = getReadURLNode(source);
        logger.info("Perform export to {}...", plan.target.toString());
        if (plan.target == sourceURL || plan.target == source.tryGetURL()) {
            logger.error("Refused export onto its own source: {}", plan.target.toString());
            m_errors.push_back({source.tryGetURL(), "Failed to export file: the target is the source file"});
            return;
        }
        // An occupied target that is not ours to replace: the next free name.
        bool replace = false;
        if (existsOnDisk(plan.target) && !(replace = replaceable(plan, plan.target))) {
            URLNode free;
            for (std::size_t g = 1; g < 100000 && !free; ++g) {
                const URLNode candidate = numbered(plan.target, g);
                if (!existsOnDisk(candidate) && !m_usedTargets.contains(candidate) && candidate != sourceURL)
                    free = candidate;
            }
            plan.target = free;
            if (!plan.target) {
                m_errors.push_back({source.tryGetURL(), "Failed to export file: no free target name"});
                return;
            }
        }
        m_usedTargets.insert(plan.target);

        URLNode written;
        try {
            written = exportFile(plan, m_context, replace);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to export file to " + plan.target.toString(), error);
            m_errors.push_back({source.tryGetURL(), fmt::format("Failed to export file: {}", error.what())});
            return;
        }
        const FixedBytes<16> checksum = m_context.getWeakChecksum(written);
        if (checksum == FixedBytes<16>{}) {
            logger.error("Failed to update cached data for exported file {}", written.toString());
            m_errors.push_back({written, "Failed to get checksum for exported file"});
            return;
        }

        // A replaced earlier record of the same target goes.
        if (const auto existing = m_existing.find(source.runtimeID());
            existing != m_existing.end() && m_collection.exportedItems().get().contains(existing->second) &&
            exportedURL(existing->second) == written)
            m_collection.exportedItems().remove(existing->second);

        ExportedFileNodeData data;
        data.source = source;
        setTarget(data, written);
        data.sourceFileChecksum = source.weakChecksum();
        data.exportedFileChecksum = checksum;
        data.exportSettingsChecksum = m_hash;
        const auto node = m_library.create(std::move(data), NodeID::generate());
        m_collection.exportedItems().add(node);
        setWorkspaceVisibility(written);
    }

    // The container at or above the target's folder and the path below it.
    void setTarget(ExportedFileNodeData& data, URLNode target)
    {
        std::vector<std::string_view> segments{target.encodedName()};
        for (URLNode at = target.parent(); at && at.isURL(); at = at.parent()) {
            const RuntimeNodeID node = m_library.getNodeByURL(at);
            if (const auto event = as<EventNodeData>(node)) {
                data.targetContainer = event;
                break;
            }
            if (const auto folder = as<ShoeBoxFolderNodeData>(node)) {
                data.targetContainer = folder;
                break;
            }
            segments.push_back(at.encodedName());
        }
        if (!data.targetContainer) {
            data.targetPath = NodePath(urlToAbsoluteNodePath(target));
            return;
        }
        std::string relative;
        for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
            if (!relative.empty())
                relative += '/';
            relative += *it;
        }
        data.targetPath = NodePath(relative);
    }

    Node<ExportCollectionNodeData> m_collection;
    ExportFileStorage& m_storage;
    Library& m_library;
    ExportContext& m_context;
    const ExportProgress& m_onProgress;
    bool m_hideExported = true;
    FixedBytes<16> m_hash{};
    std::unordered_map<RuntimeNodeID, ExportedNode> m_existing;
    std::vector<ExportedNode> m_obsolete;
    std::unordered_set<URLNode> m_usedTargets;
    std::vector<FileExportError> m_errors;
};

} // namespace

URLNode exportFile(const ExportedFileInformation& plan, ExportContext& context, bool replaceExisting)
{
    // An image is decoded before anything is made on disk.
    CountedRef<const ImageBuffer> image;
    if (!plan.copyVerbatim)
        image = renderExportImage(plan, context);
    if (plan.target.schema() == "file")
        createDirectory(plan.target.parent().url(), true);
    if (plan.copyVerbatim) {
        const URLNode source = getReadURLNode(plan.source);
        if (!source)
            throw std::runtime_error("Failed to open source file");
        const StorageNode node = lookupFileNode(source.url());
        FileStream input = node ? node.open(FileMode::read) : FileStream();
        if (!input.isOpen())
            throw std::runtime_error("Failed to open source file");
        const FileWriter copy = [&](FileStream& output) {
            copyStreamConcurrent(input, [&](std::span<const std::byte> chunk) { output.write(chunk); });
        };
        if (replaceExisting) {
            context.writeFile(plan.target, copy);
            return plan.target;
        }
        return context.writeNewFile(plan.target, copy);
    }
    const FileWriter render = [&](FileStream& output) { writeExportImage(image, plan, output); };
    if (replaceExisting) {
        context.writeFile(plan.target, render);
        return plan.target;
    }
    return context.writeNewFile(plan.target, render);
}

} // namespace quillo

namespace quillo {

std::vector<FileExportError> refreshExportCollection(Node<ExportCollectionNodeData> collection,
                                                     ExportFileStorage& storage, ExportContext& context,
                                                     const ExportProgress& onProgress)
{
    try {
        return Refresh(collection, storage, context, onProgress).run();
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error, "Failed to refresh export collection", error);
        return {{URLNode(), fmt::format("Failed to refresh export collection: {}", error.what())}};
    }
}

} // namespace quillo
