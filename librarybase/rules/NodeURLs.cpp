/*
 * Translates between the locations stored in nodes and URLs, in both directions. Derivation
 * reports failure as text in an error string, and the throwing forms turn any non-empty text into
 * a std::runtime_error, so a null URL without text means a node that simply has no location.
 * Storing prefers a path relative to the URL of the owner or root and falls back to the absolute
 * form.
 */
#include "librarybase/rules/NodeURLs.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "base/url/URLEncoding.h"
#include "base/url/URLPath.h"

namespace quillo {

namespace {

[[noreturn]] void throwReason(const std::string& error) { throw std::runtime_error(error); }

// The URL of an event or shoe-box folder, derived from its data.
template <class... T>
URLNode deriveContainerURL(const MultiTypes<T...>& container, std::string& error)
{
    // The generic lambda selects the tryGetURLNode overload for whichever node type the container
    // holds.
    return container.visit([&](auto node) { return tryGetURLNode(node, error); });
}

// The encoded path of url relative to base, when url lies strictly below
// base's path (no query in between); empty otherwise.
std::string pathBelow(URLNode base, URLNode url)
{
    // The ancestor test also guarantees that the walk up through parent() meets base and ends.
    if (!base || !url || !base.isAncestorOf(url))
        return {};
    std::vector<std::string_view> names;
    for (URLNode node = url; node != base; node = node.parent()) {
        // Names are joined with "/" below, so with base /a the URL /a/b?x would otherwise be
        // stored as "b/x".
        if (node.head().separator == '?')
            return {};
        names.push_back(node.encodedName());
    }
    // The walk collected the names leaf first: for base /a and url /a/b/c they are c, b, and
    // reading them backwards gives "b/c".
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty())
            path += '/';
        path += *name;
    }
    return path;
}

// The stored form of url for a node whose locations are relative to base
// (null when it has none).
NodePath locationFor(URLNode base, URLNode url)
{
    // Empty covers a null base, url equal to base, a url elsewhere and a query in between; all of
    // these are stored absolute.
    std::string relative = pathBelow(base, url);
    if (!relative.empty())
        return NodePath(relative);
    return NodePath(urlToAbsoluteNodePath(url));
}

// The root's URL for a relative location; a root without URL throws.
URLNode requiredRootURL(Node<RootNodeData> root)
{
    std::string error;
    const URLNode url = tryGetURLNode(root, error);
    if (!error.empty())
        throwReason(error);
    return url;
}

// Stores the localPath field of an event or shoe-box folder from a URL.
template <class T>
void setLocalPath(Node<T> node, URLNode url)
{
    // Clearing comes before the root lookup, so it works even when the root has no URL.
    if (!url) {
        node.localPath(NodePath());
        return;
    }
    const auto root = localPathRoot(node);
    // requiredRootURL throws before localPath is called, which leaves the old value in place.
    node.localPath(root ? locationFor(requiredRootURL(root), url) : NodePath(urlToAbsoluteNodePath(url)));
}

} // namespace

// Writes error only on failure and never clears it, so callers that test the text must pass in an
// empty string.
URLNode tryGetURLNode(Node<ExportedFileNodeData> node, std::string& error)
{
    try {
        const ExportedFileNodeData& file = data(node);
        const EventOrShoeBoxFolder container = file.targetContainer;
        const NodePath targetPath = file.targetPath;
        if (container) {
            if (targetPath.absolute()) {
                error = "Exported file is event relative, but has an absolute path";
                return {};
            }
            // A separate string keeps text already in error from being taken for a failure of the
            // container.
            std::string containerError;
            const URLNode containerURL = deriveContainerURL(container, containerError);
            if (!containerError.empty()) {
                error = containerError;
                return {};
            }
            // A container without a location yields null and no text; here that becomes an error,
            // since the target path has nothing to start from.
            if (!containerURL) {
                error = "Target event has no URL";
                return {};
            }
            return getChild(containerURL, URLPath::parse(targetPath.view()));
        }
        if (targetPath.absolute())
            return absoluteNodePathToURL(targetPath.view());
        error = "Exported file is not relative, but has a relative path";
        return {};
    } catch (const std::exception& e) {
        error = e.what();
        return {};
    }
}

namespace {

template <class T>
URLNode getURLNodeOrThrow(Node<T> node)
{
    std::string error;
    const URLNode url = tryGetURLNode(node, error);
    if (!error.empty())
        throwReason(error);
    return url;
}

template <class T>
URL getURLOrThrow(Node<T> node)
{
    const URLNode url = getURLNodeOrThrow(node);
    return url ? url.url() : URL();
}

} // namespace

URLNode getURLNode(Node<FileNodeData> node) { return getURLNodeOrThrow(node); }
URLNode getURLNode(Node<TrashCanNodeData> node) { return getURLNodeOrThrow(node); }
URLNode getURLNode(Node<ExportedFileNodeData> node) { return getURLNodeOrThrow(node); }

URL getURL(Node<EventNodeData> node) { return getURLOrThrow(node); }
URL getURL(Node<ShoeBoxFolderNodeData> node) { return getURLOrThrow(node); }

void setLocation(Node<FileNodeData> node, URLNode url)
{
    if (!url) {
        node.path(NodePath());
        return;
    }
    // Stays null when the file has no owner or one of another type; locationFor then stores the
    // absolute path.
    URLNode ownerURL;
    if (const RuntimeNodeID ownerNode = ownerID(node)) {
        if (const auto event = as<EventNodeData>(ownerNode))
            ownerURL = event.tryGetURL();
        else if (const auto folder = as<ShoeBoxFolderNodeData>(ownerNode))
            ownerURL = folder.tryGetURL();
    }
    node.path(locationFor(ownerURL, url));
}

void setLocation(Node<EventNodeData> node, URLNode url) { setLocalPath(node, url); }
void setLocation(Node<ShoeBoxFolderNodeData> node, URLNode url) { setLocalPath(node, url); }

} // namespace quillo
