#pragma once
// Interned locations. Every URL is entered once into the calling thread's
// tree; asking again gives the same node, so equality and hashing are by
// identity. Nodes are immutable and never freed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/url/URL.h"
#include "base/url/URLPath.h"

namespace quillo {

struct URLNode_ {
    const URLNode_* m_parent;
    const char* m_name; // pooled, zero-terminated
    std::uint32_t m_nameLength;
    std::uint16_t m_depth; // root 0, scheme 1, host 2, path root 3
    char m_separator;      // '/' or 0 for a path segment, '?' for a query

    std::string_view name() const { return {m_name, m_nameLength}; }
};

class URLNode {
public:
    URLNode() = default;
    explicit URLNode(const URLNode_* node) : node(node) {}

    explicit operator bool() const { return node != nullptr; }
    bool isNull() const { return node == nullptr; }

    URLNode parent() const;
    // At path level (depth 3 or more): names a complete URL.
    bool isURL() const;
    std::string_view schema() const;
    std::string_view host() const;
    // The node's own segment: encoded name and stored separator.
    URLPathSegment head() const;
    std::string_view encodedName() const;

    // The URL path, without the query.
    URLPath path() const;
    // Scheme, host, default port, path and query.
    URL url() const;
    // Native path of a "file" node. Throws URLError for a segment that
    // cannot be native (".", "..", "/" or a zero byte inside).
    std::filesystem::path toNativePath() const;
    // "(null)" for a null handle.
    std::string toString() const;

    // Strict ancestor.
    bool isAncestorOf(URLNode other) const;

    // getChild with one encoded segment or a relative path.
    URLNode operator/(std::string_view encodedSegment) const;
    URLNode operator/(const URLPath& relativePath) const;

    bool operator==(const URLNode& other) const = default;
    std::size_t toHash() const
    {
        return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(node) * 0x916aa5b8adc7b213ULL);
    }

    const URLNode_* node = nullptr;
};

// The node of a URL: scheme, host, path and query (port, user, password and
// fragment are not kept). "." segments and empty segments are left out, ".."
// goes up but never above the path root. Throws URLError for an empty or
// one-letter scheme, a malformed scheme and for percent-encoded "." or ".."
// segments.
URLNode urlNode(const URL& url);
URLNode urlNode(std::string_view scheme, std::string_view host, const URLPath& path, std::string_view query = {});
// A "file" node with an empty host; the native path must be absolute.
URLNode urlNode(const std::filesystem::path& nativePath);
// urlNode(URL::parse(text)).
URLNode parseURLNode(std::string_view text);
// Throws what urlNode(url) would throw, interning nothing.
void checkURLNodeParts(const URL& url);
// The number of nodes in the calling thread's tree.
std::size_t urlNodeCount();

// The child of one encoded segment, or the descendant of a relative path.
// Names are taken as they are (empty ones too); "." and ".." in any spelling,
// a "/" inside a segment and an absolute path throw URLError, so a path
// from outside cannot leave the node it is joined to.
URLNode getChild(URLNode node, std::string_view encodedSegment);
URLNode getChild(URLNode node, const URLPathSegment& segment);
URLNode getChild(URLNode node, const URLPath& relativePath);

// The parts of a path-level node. The segment list lives in a per-thread
// scratch array that the next call reuses: consume it at once.
struct URLSegmentView {
    std::string_view name;
    char separator;
};
struct URLParts {
    std::string_view scheme;
    std::string_view host;
    std::span<const URLSegmentView> segments;
    std::string_view query;
};
URLParts getURLParts(URLNode node);

// The deepest node at path level that both are or descend from; null when
// there is none (other scheme or host).
URLNode commonPrefix(URLNode a, URLNode b);

void to_json(nlohmann::json& json, const URLNode& node);
void from_json(const nlohmann::json& json, URLNode& node);

} // namespace quillo

template <>
struct std::hash<quillo::URLNode> {
    std::size_t operator()(const quillo::URLNode& node) const noexcept { return node.toHash(); }
};
