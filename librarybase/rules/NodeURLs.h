#pragma once
// Node locations: the calling forms of URL derivation, the URLs of exported
// files, storing a node's location from a URL, and absolute node paths
// (locations outside the library, written as "/" and the URL's text).
//
// tryGetURLNode (librarybase/store/NodeLocation.h, and the exported-file
// form below) returns null with the reason in its text argument;
// getURLNode and getURL throw std::runtime_error with that reason;
// getOptURLNode logs it at verbose debug level and returns null.
#include <string>
#include <string_view>

#include "base/url/URL.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/NodeLocation.h"

namespace quillo {

// ---- derivation ---------------------------------------------------------------

// The URL of an exported file: its target path below the derived URL of
// its target container, or, without a container, its absolute target path.
URLNode tryGetURLNode(Node<ExportedFileNodeData> node, std::string& error);

// The derived URL, null for a node without location; throws the reason.
URLNode getURLNode(Node<FileNodeData> node);
URLNode getURLNode(Node<TrashCanNodeData> node);
URLNode getURLNode(Node<ExportedFileNodeData> node);

// The derived URL as a value, empty for a node without location; throws
// the reason.
URL getURL(Node<EventNodeData> node);
URL getURL(Node<ShoeBoxFolderNodeData> node);

// ---- storing a location ---------------------------------------------------------

// Stores the node's location field from a URL: empty for null; the path
// relative to the owner's URL (the file's owner as the node store keeps
// it, the root for events and shoe-box folders) when the URL lies below
// it; otherwise the absolute node path, so a URL of another scheme, host
// or folder never turns into a relative path that names another file.
// Events and shoe-box folders of a root without URL throw
// "Attempt to getURL of root node with no URL.".
void setLocation(Node<FileNodeData> node, URLNode url);
void setLocation(Node<EventNodeData> node, URLNode url);
void setLocation(Node<ShoeBoxFolderNodeData> node, URLNode url);

} // namespace quillo
