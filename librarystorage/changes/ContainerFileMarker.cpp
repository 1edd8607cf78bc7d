/*
 * Listens for changes to file records and sets the dirty flag on the event or shoe-box folder that
 * owns the changed file. The slot captures nothing: it finds the owner from the changed node each
 * time.
 */
#include "librarystorage/changes/ContainerFileMarker.h"

#include "librarybase/store/Library.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo {
namespace {

void markContainer(RuntimeNodeID container)
{
    if (container.type() == nodeTypeIndex<EventNodeData>) {
        const Node<EventNodeData> event(container);
        // A container already marked is left alone, so a run of changes to its files sets the flag
        // once.
        if (!event.runtimeFlags().dirty())
            event.runtimeFlags().dirty(true);
    } else if (container.type() == nodeTypeIndex<ShoeBoxFolderNodeData>) {
        const Node<ShoeBoxFolderNodeData> folder(container);
        if (!folder.runtimeFlags().dirty())
            folder.runtimeFlags().dirty(true);
    }
}

} // namespace

ContainerFileMarker::ContainerFileMarker(Library& library)
{
    using Field = FileNodeData::Field;
    m_connections += library.changeSignal<FileNodeData>().connect([](const NodeChange<Node<FileNodeData>>& change) {
        if (change.containsField<Field::family>() || change.containsField<Field::weakChecksum>()
            || change.containsField<Field::weakImageID>())
            return;
        // A file without an owner marks nothing.
        if (const RuntimeNodeID owner = ownerOf(change.node()))
            markContainer(owner);
    });
}

} // namespace quillo
