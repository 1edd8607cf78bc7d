/*
 * Keeps URLs as nodes of a tree, where equal URLs of one thread meet in one node. The levels are
 * fixed: root 0, scheme 1, host 2, an empty-named path root 3, path segments from 4 on, and a
 * query as a child of its path node. The urlNode and getChild functions check their input, then
 * walk down with getChildRaw, which finds or adds a child. Reading goes up the parent links
 * instead, with getURLParts gathering the pieces. Each thread has its own tree, so comparing
 * addresses makes sense only between nodes of one tree.
 */
#include "filesystem/url/URLNode.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <nlohmann/json.hpp>

#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"
#include "base/url/URLSchemes.h"
#include "core/Assert.h"
#include "core/hash/KeyedHash.h"

namespace quillo {
namespace {

constexpr std::uint64_t addressFactor = 0x916aa5b8adc7b213ULL;
constexpr std::size_t poolBlockSize = 16384;
constexpr std::size_t ownAllocationFrom = 1024;
constexpr std::size_t nodeBlockSize = 4096;
constexpr std::uint16_t pathRootDepth = 3;

// A child is found by its name and whether it is a query: a query and a
// segment of the same text are different nodes.
struct ChildName {
    std::string_view name;
    bool query;
};

bool hasName(const URLNode_* node, const ChildName& key) noexcept
{
    // Only query or not is compared: a separator of '/' and one of 0 name the same child.
    return node->m_nameLength == key.name.size() && (node->m_separator == '?') == key.query
        && std::equal(key.name.begin(), key.name.end(), node->m_name);
}

// Names come from disk and peers: hashed under the process key.
struct ChildNameHash {
    using is_transparent = void;

    std::size_t operator()(const ChildName& key) const noexcept
    {
        // The query flag enters the hash, so a segment and a query of the same text do not collide
        // by design. It must keep in step with hasName.
        return static_cast<std::size_t>(keyedHash(key.name) ^ (key.query ? 0x51 : 0));
    }
    std::size_t operator()(const URLNode_* node) const noexcept
    {
        // Goes through the key's hash, so a lookup by name and a stored node always agree and no
        // node has to be made just to search.
        return (*this)(ChildName{node->name(), node->m_separator == '?'});
    }
};

struct ChildNameEqual {
    using is_transparent = void;

    bool operator()(const URLNode_* a, const URLNode_* b) const noexcept
    {
        return hasName(b, ChildName{a->name(), a->m_separator == '?'});
    }
    bool operator()(const ChildName& key, const URLNode_* node) const noexcept { return hasName(node, key); }
    bool operator()(const URLNode_* node, const ChildName& key) const noexcept { return hasName(node, key); }
};

// The children of one node: a few in a short list, more in a table of their
// own, so that finding a child touches only its siblings' memory.
class Children {
public:
    const URLNode_* find(const ChildName& key) const
    {
        if (m_many) {
            auto it = m_many->find(key);
            return it == m_many->end() ? nullptr : *it;
        }
        for (std::uint32_t i = 0; i < m_fewCount; ++i) {
            if (hasName(m_few[i], key))
                return m_few[i];
        }
        return nullptr;
    }

    // The caller must have searched first: the short list takes a duplicate without noticing. The
    // first eight children stay in the list; the ninth moves them all into a table, which is then
    // used for good.
    void add(const URLNode_* node)
    {
        if (!m_many && m_fewCount < fewCapacity) {
            m_few[m_fewCount++] = node;
            return;
        }
        if (!m_many) {
            m_many = std::make_unique<Table>(m_few.begin(), m_few.end());
            m_fewCount = 0;
        }
        m_many->insert(node);
    }

private:
    using Table = boost::unordered_flat_set<const URLNode_*, ChildNameHash, ChildNameEqual>;
    static constexpr std::uint32_t fewCapacity = 8;

    std::array<const URLNode_*, fewCapacity> m_few{};
    std::uint32_t m_fewCount = 0;
    std::unique_ptr<Table> m_many;
};

struct AddressHash {
    std::size_t operator()(const URLNode_* node) const noexcept
    {
        return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(node) * addressFactor);
    }
};

// One thread's tree. Never freed: its nodes may be read on other threads
// and outlive the thread.
struct Tree {
    URLNode_ root{nullptr, "", 0, 0, 0};
    // The children of each node that has any, by the node's address; the
    // last parent asked for is kept, as walks ask for siblings in a row.
    boost::unordered_flat_map<const URLNode_*, std::uint32_t, AddressHash> childrenIndex;
    // A deque keeps its elements in place when it grows at the end, so lastChildren and references
    // from childrenOf stay valid; a vector would break both.
    std::deque<Children> children;
    // Null until the first lookup, so childrenOf must never be asked for a null parent.
    const URLNode_* lastParent = nullptr;
    Children* lastChildren = nullptr;
    std::size_t nodeCount = 0;
    char* pool = nullptr;
    std::size_t poolLeft = 0;
    URLNode_* nodes = nullptr;
    std::size_t nodesLeft = 0;

    // Copies the name, so callers may pass views of temporaries. The terminating zero is stored
    // but not counted in the node's name length.
    const char* allocPoolString(std::string_view name)
    {
        std::size_t needed = name.size() + 1;
        char* target;
        if (poolLeft < needed) {
            // A long name that does not fit gets its own block and leaves the current one in use.
            // With 500 bytes left, a name of 1500 is stored apart; one of 600 starts a new block,
            // which then has 15783 left, and the old 500 are given up.
            if (name.size() >= ownAllocationFrom) {
                target = new char[needed];
                std::copy(name.begin(), name.end(), target);
                target[name.size()] = '\0';
                return target;
            }
            pool = new char[poolBlockSize];
            poolLeft = poolBlockSize;
        }
        target = pool;
        std::copy(name.begin(), name.end(), target);
        target[name.size()] = '\0';
        pool += needed;
        poolLeft -= needed;
        return target;
    }

    URLNode_* allocNode()
    {
        if (nodesLeft == 0) {
            // Raw memory for 4096 nodes; getChildRaw constructs each one in place when it is
            // handed out.
            nodes = static_cast<URLNode_*>(::operator new(sizeof(URLNode_) * nodeBlockSize));
            nodesLeft = nodeBlockSize;
        }
        --nodesLeft;
        return nodes++;
    }

    Children& childrenOf(const URLNode_* parent)
    {
        if (parent == lastParent)
            return *lastChildren;
        // The index to be used is the current count, so a new entry and the element appended below
        // match.
        auto [it, added] = childrenIndex.try_emplace(parent, static_cast<std::uint32_t>(children.size()));
        if (added)
            children.emplace_back();
        lastParent = parent;
        lastChildren = &children[it->second];
        return *lastChildren;
    }

    // Finds the child or adds it. A node keeps the separator of its first creation: if "a" was
    // first added with 0, a later request with '/' returns that same node unchanged.
    const URLNode_* getChildRaw(const URLNode_* parent, std::string_view name, char separator)
    {
        Children& siblings = childrenOf(parent);
        if (const URLNode_* found = siblings.find(ChildName{name, separator == '?'}))
            return found;
        const char* pooled = allocPoolString(name);
        URLNode_* node = allocNode();
        // Depth stops at 65535 instead of wrapping to 0, so very deep nodes still pass the depth
        // tests and the upward walks, which follow parent links, still end at the right level.
        auto depth = static_cast<std::uint16_t>(parent->m_depth == 0xFFFF ? 0xFFFF : parent->m_depth + 1);
        ::new (node) URLNode_{parent, pooled, static_cast<std::uint32_t>(name.size()), depth, separator};
        siblings.add(node);
        ++nodeCount;
        return node;
    }
};

Tree& tree()
{
    thread_local Tree* t_tree = new Tree();
    return *t_tree;
}

// One mutex per walk, as each walk is a unit of its own.
std::mutex g_segmentWalk;
std::mutex g_relativeWalk;
std::mutex g_urlWalk;
std::mutex g_nativeWalk;

void checkScheme(std::string_view scheme)
{
    if (scheme.empty())
        throw URLError("No schema in URL!?");
    // A path such as C:/x reads as a URL with the scheme "C", hence the separate message.
    if (scheme.size() == 1)
        throw URLError("Passing Windows path as URL? " + std::string(scheme));
    if (!isValidScheme(scheme))
        throw URLError("Invalid URL scheme: " + std::string(scheme));
}

// A segment joined to a node from outside must stay below that node.
void checkRelativeSegment(std::string_view name, std::string_view whole)
{
    if (dotSegmentKind(name) != DotSegment::none)
        throw URLError("Invalid path segment '" + std::string(name) + "' in " + std::string(whole));
    // A '/' inside a name would print like two levels but be one node, so the text /a/b could
    // stand for two different nodes.
    if (name.find('/') != std::string_view::npos)
        throw URLError("Path segment holds a separator: " + std::string(name));
}

// The walk of an absolute path from the path root: empty and "." segments
// add nothing, ".." goes up but not above the path root.
const URLNode_* walkAbsolute(Tree& t, const URLNode_* pathRoot, const std::vector<URLPathSegment>& segments)
{
    const URLNode_* current = pathRoot;
    for (const auto& segment : segments) {
        const std::string& name = segment.name;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            // The path root is its own parent here: /../a leads to the same node as /a.
            if (current != pathRoot)
                current = current->m_parent;
            continue;
        }
        current = t.getChildRaw(current, name, segment.separator);
    }
    return current;
}

void checkAbsoluteSegments(const URLPath& path)
{
    for (const auto& segment : path.segments()) {
        // walkAbsolute knows only the plain dots and would store an encoded dot segment as an
        // ordinary name, so these are refused before the walk.
        if (isEncodedDotSegment(segment.name))
            throw URLError("Invalid path segment '" + segment.name + "' in " + path.toString());
    }
}

struct ScratchParts {
    // Kept per thread and cleared rather than freed, so its storage is reused from call to call.
    std::vector<URLSegmentView> segments;
    ScratchParts() { segments.reserve(16); }
};

} // namespace

URLNode URLNode::parent() const
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    // The parent of a path root is its host node, which is no longer a URL, and the tree root
    // gives a null node.
    return URLNode(node->m_parent);
}

bool URLNode::isURL() const
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    return node->m_depth >= pathRootDepth;
}

std::string_view URLNode::schema() const
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    const URLNode_* n = node;
    while (n->m_depth > 1)
        n = n->m_parent;
    // The tree root lies above the scheme level and gives an empty view.
    return n->m_depth == 1 ? n->name() : std::string_view();
}

std::string_view URLNode::host() const
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    const URLNode_* n = node;
    while (n->m_depth > 2)
        n = n->m_parent;
    return n->m_depth == 2 ? n->name() : std::string_view();
}

URLPathSegment URLNode::head() const
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    // The separator is the one from the node's first creation, which may differ from what
    // getURLParts reports.
    return URLPathSegment{std::string(node->name()), node->m_separator};
}

std::string_view URLNode::encodedName() const
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    return node->name();
}

// Splits a node into views without copying names. The segments lie in a per-thread scratch list,
// so they hold only until the next call on this thread; scheme, host and query point into the tree
// and last.
URLParts getURLParts(URLNode node)
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    const URLNode_* n = node.node;
    QUILLO_ASSERT(n->m_depth >= pathRootDepth, "Attempt to get URL from URLNode that is above path level");
    URLParts parts;
    if (n->m_separator == '?' && n->m_depth > pathRootDepth) {
        parts.query = n->name();
        n = n->m_parent;
    }
    thread_local ScratchParts scratch;
    auto& segments = scratch.segments;
    segments.clear();
    const URLNode_* host = n;
    // Collects from the node up to and including the path root, so the list is never empty. For
    // /a/b it is "b", "a", "" and, reversed, "", "a", "b".
    for (; host->m_depth > 2; host = host->m_parent)
        segments.push_back({host->name(), '/'});
    std::reverse(segments.begin(), segments.end());
    auto& last = segments.back();
    // Stored separators depend on who made a node first, so they are not used. Only the bare path
    // root and a last name ending in ':' get a trailing slash, which gives a node the same text
    // each time.
    last.separator = segments.size() == 1 || last.name.ends_with(':') ? '/' : 0;
    parts.host = host->name();
    parts.scheme = host->m_parent->name();
    parts.segments = std::span<const URLSegmentView>(segments);
    return parts;
}

URLPath URLNode::path() const
{
    URLParts parts = getURLParts(*this);
    // The names are copied, since the scratch list is overwritten by the next call. The query is
    // not part of the path.
    std::vector<URLPathSegment> segments;
    segments.reserve(parts.segments.size());
    for (const auto& segment : parts.segments)
        segments.push_back({std::string(segment.name), segment.separator});
    return URLPath(std::move(segments));
}

URL URLNode::url() const
{
    URLParts parts = getURLParts(*this);
    // path() below refills the scratch list, so the segments in parts must not be used after it;
    // the other three are copied here.
    std::string scheme(parts.scheme);
    std::string host(parts.host);
    std::string query(parts.query);
    return URL(std::move(scheme), std::move(host), path(), std::move(query));
}

std::filesystem::path URLNode::toNativePath() const
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    std::string_view scheme = schema();
    QUILLO_ASSERT(scheme == "file", "Attempt to convert " + std::string(scheme) + " URL to native path.");
    return path().toNativePath();
}

std::string URLNode::toString() const
{
    if (!node)
        return "(null)";
    URLParts parts = getURLParts(*this);
    std::string result;
    // The 6 covers ':', "//", '[', ']' and '?', and each segment brings at most one '/', so the
    // text is built without growing.
    std::size_t length = parts.scheme.size() + parts.host.size() + parts.query.size() + 6;
    for (const auto& segment : parts.segments)
        length += segment.name.size() + 1;
    result.reserve(length);
    result += parts.scheme;
    result += ':';
    if (isCommonInternetScheme(parts.scheme))
        result += "//";
    // A host with a colon, such as ::1, is written as [::1] so that its colons stay apart from the
    // rest of the URL.
    if (parts.host.find(':') != std::string_view::npos) {
        result += '[';
        result += parts.host;
        result += ']';
    } else {
        result += parts.host;
    }
    // The first segment is the empty path root, so the slash before the second one starts the
    // path.
    for (std::size_t i = 0; i < parts.segments.size(); ++i) {
        if (i > 0)
            result += '/';
        result += parts.segments[i].name;
    }
    if (parts.segments.back().separator)
        result += '/';
    if (!parts.query.empty()) {
        result += '?';
        result += parts.query;
    }
    return result;
}

// Strict: a node is not its own ancestor. It compares addresses, so both nodes must come from the
// same tree.
bool URLNode::isAncestorOf(URLNode other) const
{
    QUILLO_ASSERT(node && other.node, "Attempt to use a null URLNode");
    for (const URLNode_* n = other.node->m_parent; n; n = n->m_parent) {
        if (n == node)
            return true;
    }
    return false;
}

URLNode URLNode::operator/(std::string_view encodedSegment) const { return getChild(*this, encodedSegment); }
URLNode URLNode::operator/(const URLPath& relativePath) const { return getChild(*this, relativePath); }

URLNode urlNode(std::string_view scheme, std::string_view host, const URLPath& path, std::string_view query)
{
    // The checks come before the walk: nodes are never freed, so a refused URL should not leave
    // some behind.
    checkScheme(scheme);
    checkAbsoluteSegments(path);
    std::lock_guard lock(g_urlWalk);
    Tree& t = tree();
    const URLNode_* current = t.getChildRaw(&t.root, scheme, 0);
    current = t.getChildRaw(current, host, 0);
    // The path root is added even for an empty path, so that the result is at least at depth 3 and
    // counts as a URL.
    current = t.getChildRaw(current, std::string_view(), '/');
    current = walkAbsolute(t, current, path.segments());
    // An empty query adds no node, so it gives the same node as no query.
    if (!query.empty())
        current = t.getChildRaw(current, query, '?');
    return URLNode(current);
}

URLNode urlNode(const URL& url) { return urlNode(url.scheme(), url.host(), url.path(), url.query()); }

void checkURLNodeParts(const URL& url)
{
    // Makes the checks of urlNode without the walk, so a URL can be tested without adding nodes
    // that stay for good.
    checkScheme(url.scheme());
    checkAbsoluteSegments(url.path());
}

// Counts the calling thread's tree only, without its root.
std::size_t urlNodeCount() { return tree().nodeCount; }

URLNode urlNode(const std::filesystem::path& nativePath)
{
    const std::string& text = nativePath.native();
    if (text.empty() || text.front() != '/')
        throw URLError("Native path is not absolute: " + text);
    std::lock_guard lock(g_nativeWalk);
    Tree& t = tree();
    // The same three levels as in the URL walk, with an empty host, so a native path and its file
    // URL meet in one node.
    const URLNode_* current = t.getChildRaw(&t.root, "file", 0);
    current = t.getChildRaw(current, std::string_view(), 0);
    const URLNode_* pathRoot = t.getChildRaw(current, std::string_view(), '/');
    current = pathRoot;
    std::size_t start = 1;
    // For /a//b/../c the walk adds "a", skips the empty name, adds "b", steps back up to "a" and
    // adds "c", ending at /a/c. A trailing slash adds nothing.
    while (start < text.size()) {
        std::size_t slash = text.find('/', start);
        std::size_t end = slash == std::string::npos ? text.size() : slash;
        std::string_view name(text.data() + start, end - start);
        start = end + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (current != pathRoot)
                current = current->m_parent;
            continue;
        }
        // Dots are tested on the raw name, and only then is it encoded, as the tree holds names in
        // their encoded form.
        current = t.getChildRaw(current, encodePathSegment(name), slash == std::string::npos ? 0 : '/');
    }
    return URLNode(current);
}

URLNode parseURLNode(std::string_view text) { return urlNode(URL::parse(text)); }

URLNode getChild(URLNode node, const URLPathSegment& segment)
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    checkRelativeSegment(segment.name, segment.name);
    std::lock_guard lock(g_segmentWalk);
    // A separator other than '/' is stored as 0, so this call cannot make or find a query node.
    return URLNode(tree().getChildRaw(node.node, segment.name, segment.separator == '/' ? '/' : 0));
}

URLNode getChild(URLNode node, std::string_view encodedSegment)
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    checkRelativeSegment(encodedSegment, encodedSegment);
    std::lock_guard lock(g_segmentWalk);
    return URLNode(tree().getChildRaw(node.node, encodedSegment, 0));
}

URLNode getChild(URLNode node, const URLPath& relativePath)
{
    QUILLO_ASSERT(node, "Attempt to use a null URLNode");
    if (relativePath.absolute())
        throw URLError("Absolute path where a relative one is expected: " + relativePath.toString());
    // All segments are checked before the first node is added, so a bad one late in the path
    // leaves no partial branch.
    for (const auto& segment : relativePath.segments())
        checkRelativeSegment(segment.name, relativePath.toString());
    std::lock_guard lock(g_relativeWalk);
    Tree& t = tree();
    const URLNode_* current = node.node;
    for (const auto& segment : relativePath.segments())
        current = t.getChildRaw(current, segment.name, segment.separator);
    return URLNode(current);
}

// Gives the deepest node that is equal to or above both, so one argument is returned if it is an
// ancestor of the other.
URLNode commonPrefix(URLNode a, URLNode b)
{
    QUILLO_ASSERT(a && b, "Attempt to use a null URLNode");
    const URLNode_* ancestors[64];
    std::vector<const URLNode_*> more;
    std::size_t count = 0;
    // Collects a and its ancestors down to the path root. The array holds 64 of them; the vector
    // allocates only for deeper nodes.
    for (const URLNode_* n = a.node; n && n->m_depth >= pathRootDepth; n = n->m_parent) {
        if (count < std::size(ancestors))
            ancestors[count++] = n;
        else
            more.push_back(n);
    }
    // Goes from b upwards, so the first match is the deepest. For /a/b/c and /a/d it tries /a/d,
    // then finds /a.
    for (const URLNode_* n = b.node; n && n->m_depth >= pathRootDepth; n = n->m_parent) {
        if (std::find(ancestors, ancestors + count, n) != ancestors + count ||
            std::find(more.begin(), more.end(), n) != more.end())
            return URLNode(n);
    }
    // Not even the path root is shared, as with different schemes or hosts, so the result is a
    // null node.
    return URLNode();
}

void to_json(nlohmann::json& json, const URLNode& node) { json = node.toString(); }

// Parsing finds or adds the node in the tree of the thread that reads the JSON; bad text or a
// value that is not a string throws.
void from_json(const nlohmann::json& json, URLNode& node) { node = parseURLNode(json.get<std::string>()); }

} // namespace quillo
