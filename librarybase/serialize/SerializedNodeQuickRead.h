#pragma once
// Node documents read straight from their BSON bytes, in the layout
// appendSerializedNode writes: keys "type", "version", "id", "fields" in
// that order, each field {"name", "value"}, each value one {kind name:
// payload}. Every check of the checked path (readSerializedNodeElements) is
// made on the way: lengths fit, documents end with their 0 byte where their
// length says, strings end with NUL, keys and strings are UTF-8, booleans
// are 0 or 1, and each kind's own rules. What it
// does not follow (another order, other keys or element types, any fault)
// it gives up on, and the caller reads the bytes the checked way: whatever
// it reads, that path reads alike.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

class SerializedNodeQuickReader {
public:
    // Appends the nodes of "document", a BSON document whose elements are
    // node documents, to "nodes"; false (with "nodes" as it was) when it
    // gives up. Long node lists are read with the worker pool's help; the
    // call returns when no helper reads the document any more.
    bool read(std::span<const std::uint8_t> document, std::vector<SerializedNode>& nodes);

private:
    struct Elements;

    struct IDListLayout;
    struct IDListChunks;

    SerializedNode readNode(Elements& node);
    SerializedValue readValue(Elements& value);
    SerializedValue::NodeList readNodeList(Elements list);
    // A long list in our writer's layout read in chunks on the worker pool;
    // nothing when it is laid out otherwise or a chunk fails.
    static std::optional<SerializedValue::NodeList> readNodeListInChunks(const Elements& list);
    // Node types and field names repeat: equal ones share one block. Checked
    // to be UTF-8 when first seen.
    Text shared(std::string_view text);

    std::vector<Text> m_shared;
    std::vector<SerializedNodeField> m_fields;
    std::vector<NodeID> m_ids;
    std::vector<NodeIDPair> m_pairs;
    std::vector<Text> m_texts;
    std::vector<std::uint8_t> m_bytes;
};

} // namespace quillo
