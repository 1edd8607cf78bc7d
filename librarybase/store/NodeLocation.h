#pragma once
// Node URLs derived from the stored paths and the owner chain up to the
// root's load URL, for the node types whose URL the node store keeps.
#include <string>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

// The URL of a root, event, shoe-box-folder, file or trash-can node derived
// from its data and its owners, or null with the reason in "error" (left
// empty for a node without local path). Never throws.
template <class T>
URLNode tryGetURLNode(Node<T> node, std::string& error);
// As tryGetURLNode; a reason is logged at verbose debug level on the
// channel "bramo.library.bramolibrary".
template <class T>
URLNode getOptURLNode(Node<T> node);

// The root below which the node's relative localPath lies, reached through
// its owners (event: root; shoe-box folder: shoe box, root; trash can:
// instance, root); null when the chain does not reach one.
Node<RootNodeData> localPathRoot(Node<EventNodeData> node);
Node<RootNodeData> localPathRoot(Node<ShoeBoxFolderNodeData> node);
Node<RootNodeData> localPathRoot(Node<TrashCanNodeData> node);

} // namespace quillo
