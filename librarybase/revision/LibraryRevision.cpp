#include "librarybase/revision/LibraryRevision.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/Assert.h"
#include "core/hash/HashCombine.h"
#include "core/hash/KeyedHash.h"
#include "core/runtime/WorkerPool.h"
#include "core/text/AsciiCase.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/revision/NodeReferences.h"
#include "librarybase/revision/RevisionHeaders.h"
#include "librarybase/revision/RevisionStream.h"

namespace quillo {

namespace {

std::size_t textHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

[[noreturn]] void throwMissingNode(const NodeID& id)
{
    throw std::runtime_error("Library revision is missing node " + id.toString());
}

// Depth-first post-order from the root, with an explicit stack.
std::vector<SerializedNode> orderFromRoot(std::span<const SerializedNode> nodes, const NodeID& rootID)
{
    NodeIDMap<std::size_t> positions;
    positions.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        positions[nodes[i].id] = i;
    const auto resolve = [&](const NodeID& id) -> std::optional<std::size_t> {
        if (id.empty())
            return std::nullopt;
        const auto found = positions.find(id);
        if (found == positions.end())
            throwMissingNode(id);
        return found->second;
    };

    std::vector<bool> visited(nodes.size(), false);
    std::vector<SerializedNode> ordered;
    ordered.reserve(nodes.size());
    struct Frame {
        std::size_t position;
        ReferenceCursor references;
    };
    std::vector<Frame> stack;
    const auto enter = [&](std::optional<std::size_t> position) {
        if (!position || visited[*position])
            return;
        visited[*position] = true;
        stack.push_back({*position, {}});
    };
    enter(resolve(rootID));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (const auto next = frame.references.next(nodes[frame.position])) {
            enter(resolve(*next));
        } else {
            ordered.push_back(nodes[frame.position]);
            stack.pop_back();
        }
    }
    return ordered;
}

} // namespace

// ---- Info ---------------------------------------------------------------------

const Text* RevisionInfo::findHeader(std::string_view name) const noexcept
{
    for (const RevisionHeader& header : headers)
        if (equalsIgnoringCase(header.name.view(), name))
            return &header.value;
    return nullptr;
}

LocalDateTime RevisionInfo::date() const noexcept
{
    const Text* value = findHeader("Date");
    if (!value)
        return {};
    return parseRfc5322Date(value->view()).value_or(LocalDateTime{});
}

NodeID RevisionInfo::libraryInstance() const noexcept
{
    const Text* value = findHeader("Library-Instance");
    if (!value)
        return {};
    try {
        return NodeID::fromString(value->view());
    } catch (const std::exception&) {
        return {};
    }
}

std::size_t RevisionInfo::toHash() const noexcept
{
    std::size_t seed = hash.toHash();
    for (const RevisionID& parent : parents)
        seed = combineHash(seed, parent.toHash());
    for (const RevisionHeader& header : headers)
        seed = combineHash(combineHash(seed, textHash(header.name.view())), textHash(header.value.view()));
    return seed;
}

void requireUniqueHeaderNames(const RevisionInfo& info)
{
    std::unordered_set<std::string_view, KeyedHash> names;
    for (const RevisionHeader& header : info.headers)
        if (!names.insert(header.name.view()).second)
            throw std::runtime_error(fmt::format("Duplicate revision header name: {}", header.name.view()));
}

// ---- finalisation -----------------------------------------------------------

void LibraryRevision::finalize(const NodeID& rootID)
{
    if (rootID.empty())
        throw std::runtime_error("Cannot finalise a revision without a root node.");
    struct Result {
        std::vector<SerializedNode> nodes;
        std::string error;
    };
    const SharedArray<SerializedNode> input = nodes;
    Result result = runInWorker([&]() -> Result {
        try {
            return {orderFromRoot(input.span(), rootID), {}};
        } catch (const std::exception& error) {
            return {{}, error.what()};
        }
    });
    if (!result.error.empty())
        throw std::runtime_error(result.error);
    QUILLO_ASSERT(!result.nodes.empty() && result.nodes.back().id == rootID, "Finalised revision does not end with its root.");
    SharedArray<SerializedNode> ordered(std::move(result.nodes));
    const Info copy = info;
    const RevisionID id = runInWorker([&] { return computeRevisionID(copy, ordered.span()); });
    nodes = std::move(ordered);
    info.hash = id;
}

void releaseOnWorker(LibraryRevision revision) noexcept
{
    if (!revision.nodes.empty())
        freeOnWorker(std::move(revision));
}

void LibraryRevision::computeHash() { info.hash = computeRevisionID(info, nodes.span()); }

void LibraryRevision::verifyHash() const
{
    if (computeRevisionID(info, nodes.span()) != info.hash)
        throw std::runtime_error(fmt::format("Revision content does not match its id {}.", info.hash.toHexString()));
}

// ---- change records ------------------------------------------------------------

std::string_view valueDiffKindName(ValueDiff::Kind kind)
{
    switch (kind) {
    case ValueDiff::Kind::unchanged:
        return "unchanged";
    case ValueDiff::Kind::newValue:
        return "newValue";
    case ValueDiff::Kind::nodeListChanges:
        return "nodeListChanges";
    case ValueDiff::Kind::nodePairListChanges:
        return "nodePairListChanges";
    case ValueDiff::Kind::stringListChanges:
        return "stringListChanges";
    }
    return "invalid";
}

std::string_view changedNodeKindName(ChangedNode::Kind kind)
{
    switch (kind) {
    case ChangedNode::Kind::removed:
        return "removed";
    case ChangedNode::Kind::added:
        return "added";
    case ChangedNode::Kind::modified:
        return "modified";
    }
    return "invalid";
}

std::string ValueDiff::toString() const
{
    if (kind() == Kind::unchanged)
        return "unchanged";
    const std::string payloadText = std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return {};
            else if constexpr (std::is_same_v<T, SerializedValue>)
                return payload.toString();
            else
                return changeListText(payload);
        },
        m_payload);
    return fmt::format("({}: {})", valueDiffKindName(kind()), payloadText);
}

std::size_t ValueDiff::toHash() const noexcept
{
    return std::visit(
        [&](const auto& payload) -> std::size_t {
            using T = std::decay_t<decltype(payload)>;
            std::size_t seed = static_cast<std::size_t>(kind());
            if constexpr (std::is_same_v<T, SerializedValue>) {
                seed = combineHash(seed, payload.toHash());
            } else if constexpr (!std::is_same_v<T, std::monostate>) {
                for (const auto& change : payload)
                    seed = combineHash(seed, change.toHash());
            }
            return seed;
        },
        m_payload);
}

std::string NodeDiffField::toString() const { return fmt::format("{}: {}", name.view(), value.toString()); }

std::size_t NodeDiffField::toHash() const noexcept { return combineHash(textHash(name.view()), value.toHash()); }

const NodeID& ChangedNode::id() const noexcept
{
    switch (kind()) {
    case Kind::removed:
        return *std::get_if<NodeID>(&m_payload);
    case Kind::added:
        return std::get_if<SerializedNode>(&m_payload)->id;
    case Kind::modified:
        break;
    }
    return std::get_if<NodeDiff>(&m_payload)->id;
}

std::size_t ChangedNode::toHash() const noexcept
{
    std::size_t seed = static_cast<std::size_t>(kind());
    switch (kind()) {
    case Kind::removed:
        return combineHash(seed, removed().toHash());
    case Kind::added:
        return combineHash(seed, added().toHash());
    case Kind::modified:
        break;
    }
    const NodeDiff& diff = *std::get_if<NodeDiff>(&m_payload);
    seed = combineHash(seed, textHash(diff.type.view()));
    seed = combineHash(seed, static_cast<std::size_t>(diff.version_));
    seed = combineHash(seed, diff.id.toHash());
    for (const NodeDiffField& field : diff.fields)
        seed = combineHash(seed, field.toHash());
    for (const Text& name : diff.removedFields)
        seed = combineHash(seed, textHash(name.view()));
    return seed;
}

} // namespace quillo
