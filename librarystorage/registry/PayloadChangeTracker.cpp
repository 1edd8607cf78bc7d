/*
 * Turns node changes in a library into a few broad signals: fetch files, update file relations,
 * keywords or export collections, refresh the library information. Handlers note the runtime ids
 * of touched containers and collections in sets, so repeated changes count once, and
 * takeChangedContainers later hands over the containers and empties their set. What happens while
 * m_organizing returns false depends on the kind of change: some is signalled anyway, some is kept
 * for later and some is dropped.
 */
#include "librarystorage/registry/PayloadChangeTracker.h"

#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"

namespace quillo::registry {

PayloadChangeTracker::PayloadChangeTracker(Library& library, PayloadSignals& signals, std::function<bool()> organizing)
    : m_library(library), m_signals(signals), m_organizing(std::move(organizing))
{
}

void PayloadChangeTracker::watchFiles()
{
    // Connecting a second time would run each handler twice and emit its signals twice for one
    // change.
    if (m_watchingFiles)
        return;
    m_watchingFiles = true;
    m_connections += m_library.changeSignal<RootNodeData>().connect([this](const auto& change) {
        if (change.template containsField<RootNodeData::Field::events>())
            m_signals.triggerFetchFiles.emit();
    });
    m_connections += m_library.changeSignal<ShoeBoxNodeData>().connect([this](const auto& change) {
        if (change.template containsField<ShoeBoxNodeData::Field::folders>())
            m_signals.triggerFetchFiles.emit();
    });
    m_connections += m_library.changeSignal<EventNodeData>().connect([this](const auto& change) {
        Node<EventNodeData> event = change.node();
        if (change.template containsField<EventNodeData::Field::files>()) {
            // Marked before the signal is emitted, so a receiver that runs at once already finds
            // the container in the set.
            m_changedContainers.insert(event.runtimeID());
            m_signals.triggerFileRelationsUpdate.emit();
            Node<FileNodeData> header = event.headerImage();
            // The header image has to be one of the event's own files. With files A and B and
            // header B, moving B away clears the header. That write changes neither files nor
            // localFlags, so this handler ignores the change it causes.
            if (header && !event.files().get().contains(header))
                event.headerImage(Node<FileNodeData>());
        } else if (change.template containsField<EventNodeData::Field::localFlags>()) {
            // Only an event that now has the flag set asks for files; clearing it fetches nothing.
            if (event.localFlags().keepLocally())
                m_signals.triggerFetchFiles.emit();
        }
    });
    m_connections += m_library.changeSignal<ShoeBoxFolderNodeData>().connect([this](const auto& change) {
        if (change.template containsField<ShoeBoxFolderNodeData::Field::files>()) {
            m_changedContainers.insert(change.node().runtimeID());
            m_signals.triggerFileRelationsUpdate.emit();
        }
    });
    m_connections += m_library.changeSignal<FileNodeData>().connect([this](const auto& change) {
        using Field = FileNodeData::Field;
        Node<FileNodeData> file = change.node();
        if (change.template containsField<Field::weakImageID>() || change.template containsField<Field::path>() ||
            change.template containsField<Field::flags>()) {
            // A file without an owner has no container to mark, yet the signal below is emitted
            // all the same.
            if (auto owner = m_library.getOwner(file))
                m_changedContainers.insert(owner.runtimeID());
            m_signals.triggerFileRelationsUpdate.emit();
        } else if (change.template containsField<Field::checksum>()) {
            // Reached only when image id, path and flags are unchanged. New content then concerns
            // the keywords and marks no container.
            addChangedFile();
        } else if (change.template containsField<Field::localFlags>()) {
            if (file.localFlags().missing())
                m_signals.triggerFetchFiles.emit();
        }
    });
    m_connections += m_library.ownerChangeSignal<FileNodeData>().connect([this](const NodeOwnerChange&) {
        addChangedFile();
    });
    // An event or shoe-box folder that a clone or a pull brings comes whole,
    // its files with it: no change of its file list marks it.
    m_connections += m_library.ownerChangeSignal<EventNodeData>().connect(
        [this](const NodeOwnerChange& change) { markJoinedContainer<EventNodeData>(change); });
    m_connections += m_library.ownerChangeSignal<ShoeBoxFolderNodeData>().connect(
        [this](const NodeOwnerChange& change) { markJoinedContainer<ShoeBoxFolderNodeData>(change); });
    m_connections += m_library.changeSignal<InstanceNodeData>().connect([this](const auto& change) {
        using Field = InstanceNodeData::Field;
        // The limits of other instances do not decide what this one fetches, so their changes are
        // ignored.
        if (change.node() != m_library.rootNode().instance())
            return;
        if (change.template containsField<Field::syncLimitMode>() ||
            change.template containsField<Field::syncSizeLimit>() ||
            change.template containsField<Field::syncMaxDays>() ||
            change.template containsField<Field::syncMinDate>() ||
            change.template containsField<Field::syncMaxDate>())
            m_signals.triggerFetchFiles.emit();
    });
}

void PayloadChangeTracker::watchOrganization()
{
    if (m_watchingOrganization)
        return;
    m_watchingOrganization = true;
    m_connections += m_library.changeSignal<RootNodeData>().connect([this](const auto& change) {
        using Field = RootNodeData::Field;
        if (change.template containsField<Field::name>() || change.template containsField<Field::instance>() ||
            change.template containsField<Field::loadURL>())
            m_signals.refreshInfo.emit();
    });
    m_connections += m_library.changeSignal<ExportCollectionNodeData>().connect([this](const auto& change) {
        using Field = ExportCollectionNodeData::Field;
        if (change.template containsField<Field::items>() || change.template containsField<Field::exportSettings>() ||
            change.template containsField<Field::targetMode>() ||
            change.template containsField<Field::targetDirectory>()) {
            // The collection is marked even while organising is off and only the signal is held
            // back, so the mark waits for a later update.
            m_changedExportCollections.insert(change.node().runtimeID());
            if (m_organizing())
                m_signals.triggerExportCollectionUpdate.emit();
        }
    });
}

// An event that joins with three files while organising is off goes into m_joinedContainers
// without a signal. With organising on, it is marked as changed and signalled at once.
template <class Container>
void PayloadChangeTracker::markJoinedContainer(const NodeOwnerChange& change)
{
    const Node<Container> container(change.node);
    // Without a new owner the container has left the tree. An empty one has nothing to relate yet,
    // and files added later mark it through the change of its file list.
    if (!change.newOwner || container.files().get().empty())
        return;
    if (!m_organizing()) {
        m_joinedContainers.insert(container.runtimeID());
        return;
    }
    m_changedContainers.insert(container.runtimeID());
    m_signals.triggerFileRelationsUpdate.emit();
}

void PayloadChangeTracker::addChangedFile()
{
    // While organising is off the change is dropped, not noted for later.
    if (m_organizing())
        m_signals.triggerKeywordsUpdate.emit();
}

std::set<RuntimeNodeID> PayloadChangeTracker::takeChangedContainers()
{
    std::set<RuntimeNodeID> taken;
    // The swap empties the member set in one step, so changes that arrive afterwards belong to the
    // next call.
    taken.swap(m_changedContainers);
    // Containers that joined earlier are handed over only once organising is on; until then they
    // stay in their own set.
    if (m_organizing()) {
        taken.merge(m_joinedContainers);
        // merge leaves behind the ids that the target already has. With 1 and 2 taken and 2 and 3
        // joined, the result is 1, 2 and 3 while 2 remains in the source, so it must be cleared.
        m_joinedContainers.clear();
    }
    return taken;
}

// Adds to the marks already there and emits nothing; the caller has to start the update itself.
void PayloadChangeTracker::markAllContainers()
{
    auto root = m_library.rootNode();
    root.events().get().forEach([&](Node<EventNodeData> event) { m_changedContainers.insert(event.runtimeID()); });
    // A library may have no shoe box, and then the events are all there is to mark.
    if (auto shoeBox = root.shoeBox())
        shoeBox.folders().get().forEach(
            [&](Node<ShoeBoxFolderNodeData> folder) { m_changedContainers.insert(folder.runtimeID()); });
}

void PayloadChangeTracker::markAllExportCollections()
{
    iterateAllGroupItems(
        [&](const GroupItem& item) {
            // The walk also meets items of other kinds, and get is called only after holds has
            // confirmed the type.
            if (item.holds<ExportCollectionNodeData>())
                m_changedExportCollections.insert(item.get<ExportCollectionNodeData>().runtimeID());
        },
        m_library.rootNode());
}

} // namespace quillo::registry
