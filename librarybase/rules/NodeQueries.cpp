/*
 * Joins the files of many containers into one range: m_files holds the rest of the current
 * container, and settle() refills it from the folders, then the events.
 */
#include "librarybase/rules/NodeQueries.h"

namespace quillo {

AllFilesRange::AllFilesRange(Library& library) : m_library(static_cast<std::uint16_t>(library.index()))
{
    const auto root = library.rootNode();
    // Without a shoe box m_folders stays empty and the walk starts with the events.
    if (const auto shoeBox = data(root).shoeBox)
        m_folders = data(shoeBox).folders.slots<ShoeBoxFolderNodeData>().byValue();
    m_events = data(root).events.slots<EventNodeData>().byValue();
    settle();
}

Node<FileNodeData> AllFilesRange::front() const
{
    return Node<FileNodeData>(RuntimeNodeID(m_library, nodeTypeIndex<FileNodeData>, m_files.front()));
}

void AllFilesRange::popFront()
{
    m_files.popFront();
    settle();
}

// Loops because containers can be empty: with folders of 0, 0 and 2 files, one call stops at the
// third. m_files stays empty only at the end.
void AllFilesRange::settle()
{
    while (m_files.empty()) {
        if (!m_folders.empty()) {
            const Node<ShoeBoxFolderNodeData> folder(
                RuntimeNodeID(m_library, nodeTypeIndex<ShoeBoxFolderNodeData>, m_folders.front()));
            m_folders.popFront();
            m_files = data(folder).files.slots<FileNodeData>().byValue();
        } else if (!m_events.empty()) {
            const Node<EventNodeData> event(RuntimeNodeID(m_library, nodeTypeIndex<EventNodeData>, m_events.front()));
            m_events.popFront();
            m_files = data(event).files.slots<FileNodeData>().byValue();
        } else {
            return;
        }
    }
}

} // namespace quillo
