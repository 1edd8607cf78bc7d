#pragma once
// Walks the references of a serialised node in canonical order: fields in
// their stored order; a node value's id, a node list's ids first to last,
// each pair's first id before its second. Resumable, so graph walks keep
// their own stack instead of recursing.
#include <cstddef>
#include <optional>

#include "librarybase/serialize/SerializedNode.h"

namespace quillo {

class ReferenceCursor {
public:
    // The next referenced id (null ids included), or none after the last.
    std::optional<NodeID> next(const SerializedNode& node) noexcept
    {
        while (m_field < node.fields.size()) {
            const SerializedValue& value = node.fields[m_field].value;
            switch (value.kind()) {
            case SerializedValue::Kind::node:
                if (m_item++ == 0)
                    return value.get<NodeID>();
                break;
            case SerializedValue::Kind::nodeList: {
                const auto& list = std::get<SerializedValue::NodeList>(value.payload());
                if (m_item < list.size())
                    return list[m_item++];
                break;
            }
            case SerializedValue::Kind::nodePairList: {
                const auto& list = std::get<SerializedValue::NodePairList>(value.payload());
                if (m_item < 2 * list.size()) {
                    const NodeIDPair& pair = list[m_item / 2];
                    return m_item++ % 2 == 0 ? pair.first : pair.second;
                }
                break;
            }
            default:
                break;
            }
            ++m_field;
            m_item = 0;
        }
        return std::nullopt;
    }

private:
    std::size_t m_field = 0;
    std::size_t m_item = 0;
};

} // namespace quillo
