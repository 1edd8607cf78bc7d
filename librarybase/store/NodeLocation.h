#pragma once
// Node URLs derived from the stored paths and the owner chain up to the
// root's load URL, for the node types whose URL the node store keeps.
#include <string>
#include <string_view>

#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

// ---- absolute node paths ----------------------------------------------------

// The URL of an absolute node path: the local root folder for "/"; the
// parsed URL when the first segment's decoded name is longer than two
// characters and ends in ":" (a drive letter and its colon is no scheme);
// else the "file" URL of the path taken as a local path. A relative path
// is an internal error; a malformed URL throws URLError.
URLNode absoluteNodePathToURL(std::string_view path);

// "/" followed by the text of the URL value ("//" before any host), unvalidated.
std::string urlToAbsoluteNodePath(URLNode url);

// Where a stored record comes from. Only this installation's own catalog
// files may place a node outside the library: revisions and peers carry
// paths that would name places on another device, or any URL at all.
enum class NodePathOrigin {
    ownCatalog,
    otherDevice,
};

// Refuses a stored node path (std::runtime_error) that holds a bad escape
// or a "." or ".." segment in any spelling, and, from another device, an
// absolute path (a local path or a URL). The empty path passes.
void validateNodePath(std::string_view path, NodePathOrigin origin);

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
