/*
 * Keeps three indexes of a library's files, by checksum, weak checksum and weak image ID, in step
 * with the library. The first fill walks all files of folders and events; from then on signals
 * drive the updates. An owner change adds or removes a file under all its keys, while a field
 * change moves it within the one index concerned. Removal looks a file up by key, so each index
 * must hold it under the value its record had when it was last indexed.
 */
#include "librarybase/search/DuplicateDetector.h"

#include "core/runtime/AutoYielder.h"

namespace quillo {

void DuplicateDetector::initialize(Library& library)
{
    QUILLO_ASSERT(!m_initialized, "Already initialized");
    // Set before the fill, so initialized() is already true while the maps are still being filled.
    m_initialized = true;
    m_library = &library;
    // Connected before the fill, because the fill yields and changes made meanwhile must reach the
    // maps too.
    m_connections += library.changeSignal<FileNodeData>().connect([this](FileChange change) { onNodeChange(change); });
    m_connections += library.ownerChangeSignal<FileNodeData>().connect(
        [this](const NodeOwnerChange& change) { onNodeOwnerChange(change); });

    const Node<RootNodeData> root = library.rootNode();
    // Copies: the sets may change while the fill yields.
    const NodeSet<ShoeBoxFolderNodeData> folders = root.shoeBox().folders().get();
    const NodeSet<EventNodeData> events = root.events().get();
    // Counts the files first so that the maps can reserve their space up front. The count is an
    // upper estimate for each map, since files lacking that key are not indexed.
    std::uint64_t count = 0;
    folders.forEach([&](Node<ShoeBoxFolderNodeData> folder) { count += folder.files().get().count(); });
    events.forEach([&](Node<EventNodeData> event) { count += event.files().get().count(); });
    m_checksumMap.reserve(count);
    m_weakChecksumMap.reserve(count);
    m_weakImageIDMap.reserve(count);

    AutoYielder yielder;
    // The file set is taken by value for the same reason: it may change while the walk over it
    // yields.
    const auto fill = [&](const NodeSet<FileNodeData> files) {
        files.forEach([&](FileNode file) {
            addFile(file);
            // Stands after addFile, so this yield does not fall between the three insertions of
            // one file.
            yielder.checkpointUninterruptible();
        });
    };
    folders.forEach([&](Node<ShoeBoxFolderNodeData> folder) { fill(folder.files().get()); });
    events.forEach([&](Node<EventNodeData> event) { fill(event.files().get()); });
}

void DuplicateDetector::shutdown()
{
    QUILLO_ASSERT(m_initialized, "Shutting down uninitialized duplicate detector");
    // Disconnects first, so that no signal changes the maps while they are being disposed of.
    m_connections.clear();
    m_checksumMap.dispose();
    m_weakChecksumMap.dispose();
    m_weakImageIDMap.dispose();
    m_library = nullptr;
    m_initialized = false;
}

void DuplicateDetector::addFile(FileNode file)
{
    QUILLO_ASSERT(file, "Accessing null node");
    const FileNodeData& record = data(file);
    // The maps ignore zero keys: a value not computed yet is never indexed.
    m_checksumMap.addItem(record.checksum, file);
    m_weakChecksumMap.addItem(record.weakChecksum, file);
    m_weakImageIDMap.addItem(record.weakImageID, file);
}

// Finds the entries by the keys now in the record. A key that has changed must therefore first be
// moved by its update method, or the entry under the old key would stay behind.
void DuplicateDetector::removeFile(FileNode file)
{
    QUILLO_ASSERT(file, "Accessing null node");
    const FileNodeData& record = data(file);
    m_checksumMap.removeItem(record.checksum, file);
    m_weakChecksumMap.removeItem(record.weakChecksum, file);
    m_weakImageIDMap.removeItem(record.weakImageID, file);
}

// Called after the record has changed: the file itself supplies the new value, so the old one has
// to be passed in to find the existing entry.
void DuplicateDetector::updateChecksum(FileNode file, const Checksum& previous)
{
    m_checksumMap.removeItem(previous, file);
    m_checksumMap.addItem(file.checksum(), file);
}

void DuplicateDetector::updateWeakChecksum(FileNode file, const WeakChecksum& previous)
{
    m_weakChecksumMap.removeItem(previous, file);
    m_weakChecksumMap.addItem(file.weakChecksum(), file);
}

void DuplicateDetector::updateWeakImageID(FileNode file, std::uint32_t previous)
{
    m_weakImageIDMap.removeItem(previous, file);
    m_weakImageIDMap.addItem(file.weakImageID(), file);
}

void DuplicateDetector::onNodeChange(const FileChange& change)
{
    using Field = FileNodeData::Field;
    // A change that carries no previous value counts as coming from a key not computed yet.
    // Changes of fields that are not keys fall through without effect.
    if (change.containsField<Field::checksum>())
        updateChecksum(change.node(), change.previousValue<Field::checksum>().value_or(Checksum{}));
    else if (change.containsField<Field::weakChecksum>())
        updateWeakChecksum(change.node(), change.previousValue<Field::weakChecksum>().value_or(WeakChecksum{}));
    else if (change.containsField<Field::weakImageID>())
        updateWeakImageID(change.node(), change.previousValue<Field::weakImageID>().value_or(0));
}

void DuplicateDetector::onNodeOwnerChange(const NodeOwnerChange& change)
{
    const FileNode file(change.node);
    // No old owner means the file enters the library, no new owner that it leaves. A move between
    // two owners changes no key, so the maps stay untouched.
    if (!change.oldOwner)
        addFile(file);
    if (!change.newOwner)
        removeFile(file);
}

} // namespace quillo
