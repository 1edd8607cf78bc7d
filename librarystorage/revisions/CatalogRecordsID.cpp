#include "librarystorage/revisions/CatalogRecordsID.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "librarybase/revision/RevisionStream.h"
#include "librarybase/serialize/NodeGraphWriters.h"

namespace quillo {

namespace {

// The shared-scope fields of one record, in their stored order.
class SharedFields {
public:
    SharedFields()
    {
        for (const NodeTypeWriter* writer : nodeTypeWriters(NodeGraphScope::shared)) {
            if (writer)
                m_writers.push_back(writer);
        }
    }

    // The index of the record's type among the writers; nullopt for a type
    // without shared records.
    std::optional<std::uint8_t> writerOf(const SerializedNode& record) const
    {
        for (std::size_t i = 0; i < m_writers.size(); ++i) {
            if (m_writers[i]->type == record.type)
                return static_cast<std::uint8_t>(i);
        }
        return std::nullopt;
    }
    const NodeTypeWriter& writer(std::uint8_t index) const { return *m_writers[index]; }

    static bool isShared(const NodeTypeWriter& writer, const Text& name)
    {
        // The writer's fields are in ascending byte order of their names.
        const auto found = std::lower_bound(writer.fields.begin(), writer.fields.end(), name.view(),
                                            [](const FieldWriter& field, std::string_view key) {
                                                return field.name.view() < key;
                                            });
        return found != writer.fields.end() && found->name.view() == name.view();
    }

private:
    std::vector<const NodeTypeWriter*> m_writers;
};

// The position of each record by its id, in 4 bytes a slot: an open
// addressing table over the records themselves.
class RecordPositions {
public:
    explicit RecordPositions(std::span<const SerializedNode> records) : m_records(records)
    {
        // At most two thirds full.
        std::size_t size = 16;
        while (2 * size < 3 * records.size())
            size *= 2;
        m_slots.assign(size, 0);
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::uint32_t& slot = m_slots[find(records[i].id)];
            // The later of two records of one id wins, as in a finalised revision.
            slot = static_cast<std::uint32_t>(i + 1);
        }
    }

    std::optional<std::size_t> operator[](const NodeID& id) const
    {
        const std::uint32_t slot = m_slots[find(id)];
        return slot ? std::optional<std::size_t>(slot - 1) : std::nullopt;
    }

private:
    // The slot holding the id, or the empty one where it would go.
    std::size_t find(const NodeID& id) const
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t slot = std::hash<NodeID>{}(id) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = m_slots[slot];
            if (held == 0 || m_records[held - 1].id == id)
                return slot;
        }
    }

    std::span<const SerializedNode> m_records;
    std::vector<std::uint32_t> m_slots;
};

// The node ids a value names, in order.
template <class F>
void forEachReference(const SerializedValue& value, F&& visit)
{
    switch (value.kind()) {
    case SerializedValue::Kind::node:
        visit(value.get<NodeID>());
        break;
    case SerializedValue::Kind::nodeList:
        for (const NodeID& id : value.get<SerializedValue::NodeList>())
            visit(id);
        break;
    case SerializedValue::Kind::nodePairList:
        for (const NodeIDPair& pair : value.get<SerializedValue::NodePairList>()) {
            visit(pair.first);
            visit(pair.second);
        }
        break;
    default:
        break;
    }
}

// The records in the order of a finalised revision, each with the index of
// its type's shared writer.
struct SharedOrder {
    std::vector<std::uint32_t> positions;
    std::vector<std::uint8_t> writers; // by record position
};

// Depth-first post-order from the root through shared fields, as a
// finalised revision orders its nodes; nullopt when a reference names no
// record (such a catalog is no revision's).
std::optional<SharedOrder> orderShared(std::span<const SerializedNode> records, const NodeID& rootID,
                                       const SharedFields& shared)
{
    if (records.size() >= std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    const RecordPositions positions(records);
    std::vector<bool> visited(records.size(), false);
    SharedOrder order;
    order.positions.reserve(records.size());
    order.writers.assign(records.size(), 0);
    struct Frame {
        std::uint32_t position;
        std::vector<NodeID> references;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    bool missing = false;
    const auto enter = [&](const NodeID& id) {
        if (id.empty())
            return;
        const std::optional<std::size_t> position = positions[id];
        if (!position) {
            missing = true;
            return;
        }
        if (visited[*position])
            return;
        visited[*position] = true;
        const SerializedNode& record = records[*position];
        const std::optional<std::uint8_t> writer = shared.writerOf(record);
        if (!writer) {
            missing = true;
            return;
        }
        order.writers[*position] = *writer;
        Frame frame{static_cast<std::uint32_t>(*position), {}, 0};
        for (const SerializedNodeField& field : record.fields) {
            if (SharedFields::isShared(shared.writer(*writer), field.name))
                forEachReference(field.value, [&](const NodeID& target) { frame.references.push_back(target); });
        }
        stack.push_back(std::move(frame));
    };
    enter(rootID);
    while (!stack.empty() && !missing) {
        Frame& frame = stack.back();
        if (frame.next < frame.references.size()) {
            enter(frame.references[frame.next++]);
            continue;
        }
        order.positions.push_back(frame.position);
        stack.pop_back();
    }
    if (missing || order.positions.empty() || records[order.positions.back()].id != rootID)
        return std::nullopt;
    return order;
}

} // namespace

RevisionID catalogRecordsID(std::span<const SerializedNode> records, const NodeID& rootID, const RevisionInfo& info)
{
    const SharedFields shared;
    const auto order = orderShared(records, rootID, shared);
    if (!order)
        return {};
    Sha512Sink sink;
    RevisionStreamWriter writer(sink);
    writer.add(info);
    writer.add(static_cast<std::uint64_t>(order->positions.size()));
    for (const std::uint32_t position : order->positions) {
        const SerializedNode& record = records[position];
        const NodeTypeWriter& type = shared.writer(order->writers[position]);
        std::uint64_t count = 0;
        for (const SerializedNodeField& field : record.fields)
            count += SharedFields::isShared(type, field.name) ? 1 : 0;
        writer.add(record.type.view());
        writer.add(static_cast<std::uint64_t>(static_cast<std::int64_t>(record.version_)));
        writer.addBytes(record.id.id.data.data(), 16);
        writer.add(count);
        for (const SerializedNodeField& field : record.fields) {
            if (!SharedFields::isShared(type, field.name))
                continue;
            writer.add(field.name.view());
            writer.add(field.value);
        }
    }
    writer.flush();
    return sink.finish();
}

} // namespace quillo
