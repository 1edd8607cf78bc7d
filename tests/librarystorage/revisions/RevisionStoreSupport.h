#pragma once
// Small revisions for the revision-store tests: a root node "root" that
// lists "item" nodes, each with a caption; finalised on the worker pool, so
// build them inside a task.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "librarybase/revision/LibraryRevision.h"

namespace quillo::test {

// NodeIDs whose order follows n; none is the empty id. Like generated ones
// they differ in their random bytes, which the NodeID hash reads.
inline NodeID itemID(int n)
{
    ULID id;
    id.data[0] = 0x02;
    for (int i = 0; i < 4; ++i) {
        id.data[2 + i] = static_cast<std::uint8_t>(static_cast<unsigned>(n) >> (24 - 8 * i));
        id.data[12 + i] = id.data[2 + i];
    }
    id.data[6] = 0x5A;
    id.data[7] = 0xA5;
    return NodeID(id);
}
inline const NodeID rootID = NodeID::fromString("30000000000000000000000000");

inline SerializedNode itemNode(int n, const std::string& caption)
{
    SerializedNode node;
    node.type = Text("item");
    node.version_ = 1;
    node.id = itemID(n);
    node.fields = SharedArray<SerializedNodeField>{{Text("caption"), SerializedValue(caption)}};
    return node;
}

// A revision of `count` items whose item i has the caption "item i" except
// where `captions` says otherwise; finalised.
inline LibraryRevision sampleRevision(int count, std::vector<RevisionID> parents = {},
                                      std::vector<RevisionHeader> headers = {},
                                      const std::vector<std::pair<int, std::string>>& captions = {})
{
    std::vector<SerializedNode> nodes;
    std::vector<NodeID> ids;
    for (int i = 0; i < count; ++i) {
        std::string caption = fmt::format("item {}", i);
        for (const auto& [index, text] : captions)
            if (index == i)
                caption = text;
        nodes.push_back(itemNode(i, caption));
        ids.push_back(itemID(i));
    }
    SerializedNode root;
    root.type = Text("root");
    root.version_ = 1;
    root.id = rootID;
    root.fields = SharedArray<SerializedNodeField>{{Text("items"), SerializedValue(ids)}};
    nodes.push_back(root);

    LibraryRevision revision;
    revision.info.parents = SharedArray<RevisionID>(std::move(parents));
    revision.info.headers = SharedArray<RevisionHeader>(std::move(headers));
    revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
    revision.finalize(rootID);
    return revision;
}

// The revision after `previous` with one caption changed ("edit n").
inline LibraryRevision nextRevision(const LibraryRevision& previous, int count, int n)
{
    return sampleRevision(count, {previous.info.hash}, {{Text("Seq"), Text(std::to_string(n))}},
                          {{n % count, fmt::format("edit {}", n)}});
}

} // namespace quillo::test
