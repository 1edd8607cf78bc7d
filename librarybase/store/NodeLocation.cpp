// Derivation of node URLs from the stored paths and the owner chain up to
// the root's load URL.
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/url/URLEncoding.h"
#include "base/url/URLPath.h"
#include "base/url/URLSchemes.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/NodeLocation.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.bramolibrary");

// Why a URL could not be derived: one of the fixed texts, or the message of
// a path that names no URL. Fixed texts cost no allocation.
struct Reason {
    const char* fixed = nullptr;
    std::string message;

    bool empty() const { return !fixed && message.empty(); }
    Reason& operator=(const char* text)
    {
        fixed = text;
        return *this;
    }
    std::string text() const { return fixed ? std::string(fixed) : message; }
};

URLNode derive(Node<RootNodeData> node, Reason& error);
URLNode derive(Node<EventNodeData> node, Reason& error);
URLNode derive(Node<ShoeBoxFolderNodeData> node, Reason& error);
URLNode derive(Node<TrashCanNodeData> node, Reason& error);
URLNode derive(Node<FileNodeData> node, Reason& error);

// The derivation with its failures caught: a stored path that names no URL
// (bad escapes, "." or ".." segments) is a reason, not an exception.
template <class T>
URLNode deriveCaught(Node<T> node, Reason& error)
{
    try {
        return derive(node, error);
    } catch (const std::exception& e) {
        error.fixed = nullptr;
        error.message = e.what();
        return {};
    }
}

URLNode join(URLNode base, std::string_view relativePath)
{
    // One segment, the common case of a file name, needs no parsed path.
    if (!relativePath.empty() && relativePath.find('/') == std::string_view::npos)
        return getChild(base, relativePath);
    return getChild(base, URLPath::parse(relativePath));
}

// The extension of a decoded name: from the last "." that is not its first
// character to the end; empty when there is none.
std::string_view extensionOf(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

// Joins the root's URL and a relative local path; the root's reason passes through.
URLNode belowRoot(Node<RootNodeData> root, std::string_view localPath, Reason& error)
{
    const URLNode rootURL = deriveCaught(root, error);
    if (!error.empty() || !rootURL)
        return {};
    return join(rootURL, localPath);
}

URLNode derive(Node<RootNodeData> node, Reason& error)
{
    const URLNode url = data(node).loadURL;
    if (!url)
        error = "Attempt to getURL of root node with no URL.";
    return url;
}

// The URL of a node's localPath field: none when empty, the absolute node
// path's URL, or the path below the root's URL; noRoot without a root.
template <class T>
URLNode fromLocalPath(Node<T> node, const char* noRoot, Reason& error)
{
    const NodePath localPath = data(node).localPath;
    if (localPath.empty())
        return {};
    if (localPath.absolute())
        return absoluteNodePathToURL(localPath);
    const auto root = localPathRoot(node);
    if (!root) {
        error = noRoot;
        return {};
    }
    return belowRoot(root, localPath, error);
}

URLNode derive(Node<EventNodeData> node, Reason& error)
{
    return fromLocalPath(node, "Attempt to get URL of event node with no owner.", error);
}

URLNode derive(Node<ShoeBoxFolderNodeData> node, Reason& error)
{
    return fromLocalPath(node, "Attempt to get URL of shoe box folder that is not assigned to a library.", error);
}

URLNode derive(Node<TrashCanNodeData> node, Reason& error)
{
    return fromLocalPath(node, "Attempt to get URL of trash can that is not assigned to a library.", error);
}

// The trashed file's place in the local trash-can folder: its NodeID text
// followed by the extension of its file name.
URLNode trashedFileURL(Node<FileNodeData> node, const NodePath& path, Reason& error)
{
    Library& library = Library::forNode(node.runtimeID());
    const auto root = library.rootNode();
    const auto instance = root ? data(root).instance : Node<InstanceNodeData>();
    const auto trashCan = instance ? data(instance).trashCan : Node<TrashCanNodeData>();
    if (!trashCan) {
        error = "Attempt to get URL of FileNode without a local trash can.";
        return {};
    }
    const URLNode trashURL = deriveCaught(trashCan, error);
    if (!error.empty())
        return {};
    if (!trashURL) {
        error = "Attempt to get URL of FileNode without a valid local trash can folder.";
        return {};
    }
    if (!data(trashCan).files.contains(node)) {
        error = "Attempt to get URL of FileNode that is not in the local trash can";
        return {};
    }
    const std::string name = URLPath::parse(path).lastName();
    return getChild(trashURL, encodePathSegment(id(node).toString() + std::string(extensionOf(name))));
}

URLNode derive(Node<FileNodeData> node, Reason& error)
{
    const FileNodeData& file = data(node);
    const NodePath path = file.path;
    const bool inTrash = file.flags.has(FileFlag::inTrash);
    if (path.absolute())
        return absoluteNodePathToURL(path);
    const RuntimeNodeID owner = ownerID(node);
    if (!owner) {
        error = "Attempt to get URL of FileNode with no owner.";
        return {};
    }
    if (inTrash)
        return trashedFileURL(node, path, error);
    if (path.empty()) {
        error = "Attempt to get URL of FileNode with no path assigned";
        return {};
    }
    Library& library = Library::forNode(owner);
    URLNode ownerURL;
    if (const auto event = as<EventNodeData>(owner)) {
        ownerURL = library.getNodeURL<EventNodeData>(owner);
        if (!ownerURL)
            ownerURL = deriveCaught(event, error);
    } else if (const auto folder = as<ShoeBoxFolderNodeData>(owner)) {
        ownerURL = library.getNodeURL<ShoeBoxFolderNodeData>(owner);
        if (!ownerURL)
            ownerURL = deriveCaught(folder, error);
    }
    if (!error.empty())
        return {};
    if (!ownerURL) {
        error = "Attempt to get URL of FileNode with no owner URL";
        return {};
    }
    return join(ownerURL, path);
}

} // namespace

Node<RootNodeData> localPathRoot(Node<EventNodeData> node) { return as<RootNodeData>(ownerID(node)); }

Node<RootNodeData> localPathRoot(Node<ShoeBoxFolderNodeData> node)
{
    const auto shoeBox = as<ShoeBoxNodeData>(ownerID(node));
    return shoeBox ? as<RootNodeData>(ownerID(shoeBox)) : Node<RootNodeData>();
}

Node<RootNodeData> localPathRoot(Node<TrashCanNodeData> node)
{
    const auto instance = as<InstanceNodeData>(ownerID(node));
    return instance ? as<RootNodeData>(ownerID(instance)) : Node<RootNodeData>();
}

template <class T>
URLNode tryGetURLNode(Node<T> node, std::string& error)
{
    Reason reason;
    const URLNode url = deriveCaught(node, reason);
    if (!reason.empty())
        error = reason.text();
    return url;
}

template <class T>
URLNode getOptURLNode(Node<T> node)
{
    Reason reason;
    const URLNode url = deriveCaught(node, reason);
    if (!reason.empty() && logEnabled(LogLevel::verboseDebug))
        logger.verboseDebug("Failed to get URL node for {}: {}", id(node), reason.text());
    return url;
}

template URLNode tryGetURLNode(Node<RootNodeData>, std::string&);
template URLNode tryGetURLNode(Node<EventNodeData>, std::string&);
template URLNode tryGetURLNode(Node<ShoeBoxFolderNodeData>, std::string&);
template URLNode tryGetURLNode(Node<FileNodeData>, std::string&);
template URLNode tryGetURLNode(Node<TrashCanNodeData>, std::string&);
template URLNode getOptURLNode(Node<RootNodeData>);
template URLNode getOptURLNode(Node<EventNodeData>);
template URLNode getOptURLNode(Node<ShoeBoxFolderNodeData>);
template URLNode getOptURLNode(Node<FileNodeData>);

URLNode absoluteNodePathToURL(std::string_view path)
{
    QUILLO_ASSERT(!path.empty() && path.front() == '/', "Node path is not absolute.");
    const URLPath parsed = URLPath::parse(path);
    const auto& segments = parsed.segments();
    if (segments.size() < 2 || (segments.size() == 2 && segments[1].name.empty()))
        return urlNode(std::filesystem::path("/"));
    const std::string first = decodePercent(segments[1].name);
    if (first.size() > 2 && first.back() == ':')
        return parseURLNode(path.substr(1));
    return urlNode(parsed.toNativePath());
}

// The URL value's text, which writes "//" before every host, so that the
// path leads back to the same URL also for schemes outside the common list.
std::string urlToAbsoluteNodePath(URLNode url) { return std::string("/").append(url.url().toString()); }

void validateNodePath(std::string_view path, NodePathOrigin origin)
{
    if (path.empty())
        return;
    if (path.front() == '/' && origin == NodePathOrigin::otherDevice)
        throw std::runtime_error(fmt::format("Absolute node path from another device: {}", path));
    const URLPath parsed = URLPath::parse(path);
    bool first = true;
    for (const auto& segment : parsed.segments()) {
        const std::string decoded = decodePercent(segment.name); // throws for a bad escape
        if (dotSegmentKind(segment.name) != DotSegment::none)
            throw std::runtime_error(fmt::format("Invalid path segment '{}' in node path {}", segment.name, path));
        if (origin == NodePathOrigin::otherDevice) {
            // A relative path of plain names: no empty name, no escaped
            // separator or NUL, no URL scheme in front.
            if (decoded.empty() || decoded.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
                throw std::runtime_error(
                    fmt::format("Invalid path segment '{}' in node path from another device: {}", segment.name, path));
            const auto colon = decoded.find(':');
            if (first && colon != std::string::npos && isValidScheme(decoded.substr(0, colon)))
                throw std::runtime_error(fmt::format("URL in node path from another device: {}", path));
        }
        first = false;
    }
}

} // namespace quillo
