#pragma once
// Turns what the change detector found into catalog changes: a change
// whose meaning is clear is applied and, where it placed or kept
// something, announced; the others are collected as ambiguous changes for
// the resolver.
#include <functional>
#include <vector>

#include "core/runtime/Time.h"
#include "core/signal/Signal.h"
#include "librarystorage/changes/ChangeDetector.h"
#include "librarystorage/changes/RegulatedChanges.h"
#include "librarystorage/changes/ResolutionStorage.h"
#include "librarystorage/changes/VariantCheck.h"

namespace quillo {

class LibraryFeatures;

// What the regulator reaches beyond the catalog; each part may be missing,
// and what needs it is then logged and left as found.
struct RegulatorServices {
    // Copied shoe-box folders are merged back through it.
    ResolutionStorage* storage = nullptr;
    // File relations of the containers that gained files.
    LibraryFeatures* features = nullptr;
    // Imports a media file found at the library root; the new node or null.
    std::function<Node<FileNodeData>(URLNode file)> importRootFile;
    // The managed shoe-box folder a media file belongs in by its capture
    // date (made when missing), or null when that is not known; `catalogued`
    // is the catalog's node of the file, when it has one.
    std::function<Node<ShoeBoxFolderNodeData>(URLNode file, Node<FileNodeData> catalogued)> expectedShoeBoxFolder;
    // Called with each file adopted where it lies, so that the library's
    // caches know it from then on.
    std::function<void(Node<FileNodeData> file, URLNode url)> fileAdopted;
    // The variant checks of an added and of a modified file; each calls
    // `replaced(source, variant)` when the variant takes its source's place
    // in the workspace.
    using Replaced = VariantReplaced;
    std::function<void(Node<FileNodeData> file, const Replaced& replaced)> checkAddedFile;
    std::function<void(Node<FileNodeData> file, const Replaced& replaced)> checkModifiedFile;
    // Deletes the edit copies nobody changed; called once at shutdown.
    std::function<void()> cleanUpEditedFiles;
};

class ChangeRegulator {
public:
    enum class ProgressStep { collectChanges = 0, processChanges = 1 };
    struct Progress {
        ProgressStep step = ProgressStep::collectChanges;
        std::uint64_t amountDone = 0;
        std::uint64_t amountTotal = 0;
    };
    using ProgressCallback = std::function<bool(const Progress&)>;

    // `save` writes the catalog; the regulator calls it every five minutes
    // of a long run.
    ChangeRegulator(Library& library, ChangeDetector& detector, std::function<void()> save = {},
                    RegulatorServices services = {});

    // One run over everything the detector finds; false when cancelled.
    bool processDetections(const ProgressCallback& progress = {});
    // Applies one entry; true when the detector must scan again.
    bool processDetection(const DetectedChange& change, std::vector<Node<FileNodeData>>& addedFiles);

    const std::vector<AmbiguousChange>& ambiguousChanges() const { return m_ambiguous; }
    Signal<const AutoAppliedChange&>& autoAppliedChangeSignal() { return m_autoApplied; }
    Signal<>& ambiguousChangeSignal() { return m_ambiguousSignal; }

    // Stops a run at its next change and cleans up the edit copies; only
    // the first call does anything.
    void shutdown();
    void dispose() { shutdown(); }

private:
    void emitChange(AutoAppliedChange::Action action, const DetectedChange& change, RuntimeNodeID node,
                    RuntimeNodeID replaced = RuntimeNodeID());
    // Relations of the containers that gained files, then the workspace; the
    // files whose checksums were deferred are left for the organize to hash.
    void applyAddedFiles(std::vector<Node<FileNodeData>>& addedFiles);
    void checkVariant(const DetectedChange& change, Node<FileNodeData> file, std::size_t addedCount);
    void checkModifiedVariant(const DetectedChange& change, Node<FileNodeData> file);
    void copyShoeBox(const CopyShoeBox& entry);
    // Whether a media file in a managed shoe-box folder lies in another
    // folder than its capture date gives.
    bool inWrongShoeBox(URLNode file, const FolderOwner& target, Node<FileNodeData> catalogued);
    void ambiguous(AmbiguousChange change) { m_ambiguous.push_back(std::move(change)); }
    void takeOver(const MoveFile& entry);
    Node<FileNodeData> adopt(URLNode file, const FolderOwner& container, const ChangeChecksum& checksum,
                             const ChangeWeakChecksum& weakChecksum, bool deferChecksum);
    void fileGone(const RemoveFile& entry);
    // Whether the bytes at a missing file's place are the catalog's content:
    // after a synchronisation the old bytes of a file changed elsewhere wait
    // there under the new checksum until the new content arrives.
    bool holdsCatalogContent(Node<FileNodeData> file);
    void moveEvent(const MoveEvent& entry);
    void moveShoeBox(const MoveShoeBox& entry);
    template <class T>
    void setMissingOfContainer(Node<T> container, bool missing, bool withFiles);

    Library& m_library;
    ChangeDetector& m_detector;
    std::function<void()> m_save;
    RegulatorServices m_services;
    Signal<const AutoAppliedChange&> m_autoApplied;
    Signal<> m_ambiguousSignal;
    std::vector<AmbiguousChange> m_ambiguous;
    bool m_shutdown = false;
};

} // namespace quillo
