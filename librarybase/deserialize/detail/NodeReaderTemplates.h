/*
 * Carries a record through three steps driven by its type's schema table. decode fills the node
 * data and asks the plan for a node, planOwners works out and checks the owner changes on the
 * plan, and apply makes the same changes in the library. All three share the record's m_data, to
 * which the plan and the deferred URLs hold pointers, so a record must stay in place until it is
 * applied. Records are applied in the order they were decoded, because new nodes must come out
 * under the RuntimeNodeIDs the plan foresaw; apply asserts this.
 */
#pragma once
// Generates the reader of a node type in a scope from its schema table: the
// decoding of a record (through readVersion and the value decoders), the
// plan of its owner changes, and the apply step with one generic field
// write per field role. Include only in the sources that build the reader
// tables of a group of node types.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "core/Assert.h"
#include "librarybase/deserialize/detail/FieldReadRules.h"
#include "librarybase/deserialize/detail/GraphPlan.h"
#include "librarybase/node/ForEachNode.h"
#include "librarybase/rules/SchemaVersions.h"
#include "librarybase/store/Library.h"

namespace quillo::graphreader {

// A device the root's upgrade to version 5 makes, created when the root's
// record is applied.
struct PlannedDevice {
    RuntimeNodeID node;
    DeviceNodeData data;
};

// The field reader of readVersion over one record.
class RecordFieldReader {
public:
    RecordFieldReader(const SerializedNode& record, GraphPlan& plan) : m_record(record), m_plan(plan) {}

    FieldScope form() const
    {
        return m_plan.scope() == NodeGraphScope::local ? FieldScope::local : FieldScope::shared;
    }

    template <class V>
    bool read(std::string_view name, V& value)
    {
        // A missing field returns false and leaves the value untouched, so the caller can tell it
        // from a decoded one.
        const SerializedValue* stored = m_record.findField(name);
        if (!stored)
            return false;
        decoding::decodeValue(*stored, value, m_plan);
        return true;
    }

    const InstanceNodeData& instanceData(Node<InstanceNodeData> instance)
    {
        // Sees the instance as the latest planned record left it, or else as the store has it. An
        // instance this read creates must have been through planOwners already.
        return *static_cast<const InstanceNodeData*>(m_plan.currentData(instance.runtimeID()));
    }

    Node<DeviceNodeData> createDevice(DeviceNodeData data)
    {
        // The slot is taken now so that fields can refer to the device while the record is
        // decoded; the data waits here until apply creates it.
        const RuntimeNodeID node = m_plan.planNewNode(nodeTypeIndex<DeviceNodeData>);
        devices.push_back(PlannedDevice{node, std::move(data)});
        return Node<DeviceNodeData>(node);
    }

    std::vector<PlannedDevice> devices;

private:
    const SerializedNode& m_record;
    GraphPlan& m_plan;
};

// ---- helpers over node-valued fields -------------------------------------------

// The first owning container field of O that holds nodes of type U;
// fieldCount<O> when there is none.
template <class O, class U>
constexpr std::size_t containerFieldHolding()
{
    // One past the last field index, so it means "none found" and also lets the first match win.
    std::size_t result = fieldCount<O>;
    forEachField<O>([&](auto field) {
        using Field = decltype(field);
        if constexpr (Field::role == FieldRole::ownedContainer &&
                      boost::mp11::mp_contains<HeldNodeTypes<typename Field::Type>, U>::value)
            if (result == fieldCount<O>)
                result = Field::index;
    });
    return result;
}

template <class V>
bool holdsNode(const V& value, RuntimeNodeID node)
{
    bool found = false;
    forEachNodeIn(value, [&](auto held) { found = found || held.runtimeID() == node; });
    return found;
}

template <class V, class U>
bool containsNode(const V& value, Node<U> node)
{
    // A node set answers by its own lookup; other values are scanned node by node.
    if constexpr (IsNodeSet<V>::value)
        return value.contains(node);
    else
        return holdsNode(value, node.runtimeID());
}

// Takes the nodes of type U of the new value that another node owns out of
// their owners' containers: per owner type, in the order of U's owner list,
// one write per owner.
template <class U, class V>
void removeFromOwnersOf(const V& value, RuntimeNodeID holder)
{
    std::vector<Node<U>> batch;
    forEachNodeIn(value, [&](auto node) {
        if constexpr (std::is_same_v<decltype(node), Node<U>>) {
            const RuntimeNodeID owner = ownerID(node);
            // Nodes without an owner and those the holder already owns stay where they are.
            if (owner && owner != holder)
                batch.push_back(node);
        }
    });
    if (batch.empty())
        return;
    // The types are wrapped in type_identity because mp_for_each makes a value of each list
    // element, and a wrapper costs nothing where node data would be constructed.
    boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, OwnerTypes<U>>>([&](auto ownerType) {
        using O = typename decltype(ownerType)::type;
        // An owner type with no container for U is skipped; the plan has already refused children
        // held in single-node fields.
        constexpr std::size_t I = containerFieldHolding<O, U>();
        if constexpr (I < fieldCount<O>) {
            std::vector<std::pair<RuntimeNodeID, std::vector<Node<U>>>> groups;
            for (Node<U> node : batch) {
                // Read again at this point, after the removals for earlier owner types, so a node
                // that has no owner by now is passed over.
                const RuntimeNodeID owner = ownerID(node);
                if (!owner || owner.type() != nodeTypeIndex<O>)
                    continue;
                // Groups keep the order in which owners first appear. Children a, b, c owned by X,
                // Y, X give X with a and c, then Y with b: two writes instead of three.
                auto group = std::find_if(groups.begin(), groups.end(),
                                          [&](const auto& entry) { return entry.first == owner; });
                if (group == groups.end())
                    group = groups.insert(groups.end(), {owner, {}});
                group->second.push_back(node);
            }
            for (const auto& [owner, nodes] : groups)
                NodeContainer<O, I>(Node<O>(owner)).remove(nodes);
        }
    });
}

// The same for every member type of the value, in member order.
template <class V>
void removeFromOwners(const V& value, RuntimeNodeID holder)
{
    boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, HeldNodeTypes<V>>>([&](auto member) {
        removeFromOwnersOf<typename decltype(member)::type>(value, holder);
    });
}

// ---- one record -------------------------------------------------------------------

template <class T, NodeGraphScope Scope>
class TypedRecord final : public PlannedRecord {
public:
    static std::unique_ptr<PlannedRecord> decode(const SerializedNode& record, GraphPlan& plan)
    {
        // Made on the heap before decoding, since deferred URLs keep addresses inside m_data; the
        // record must not be copied or moved later.
        auto result = std::make_unique<TypedRecord>();
        RecordFieldReader reader(record, plan);
        result->m_version = static_cast<std::uint32_t>(record.version_);
        readVersion(reader, result->m_data, result->m_version);
        if (result->m_version != currentSchemaVersion<T> && plan.options().onUpgrade)
            plan.options().onUpgrade();
        // Comes after the fields are decoded, so a record that creates a node cannot refer to
        // itself: its ID is not in the plan yet.
        const GraphPlan::Target target = plan.target(record.id, nodeTypeIndex<T>);
        result->node = target.node;
        // The ID after remapping or generation, which can differ from the one in the record.
        result->m_id = target.id;
        result->m_create = target.create;
        // Empties the plan's list too, so the next record starts with none of these.
        result->m_urls = plan.takeDeferredURLs();
        result->m_devices = std::move(reader.devices);
        return result;
    }

    // Called through the reader table with the owner's current data, which must be a T. The scope
    // plays no part: a field this scope does not read still holds its child.
    static bool holdsSingleChild(const void* data, RuntimeNodeID child)
    {
        bool held = false;
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            if constexpr (Field::role == FieldRole::ownedNode)
                held = held || holdsNode(static_cast<const T*>(data)->*Field::member, child);
        });
        return held;
    }

    const void* data() const noexcept override { return &m_data; }

    void planOwners(GraphPlan& plan) override
    {
        const RuntimeNodeID self = node;
        // Children of the containers that another node owns leave it first.
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            // Only containers take children over from another owner. A child of a single-node
            // field is not detached here, so claim refuses it if another node owns it.
            if constexpr (Field::role == FieldRole::ownedContainer && writtenIn<Field>(Scope))
                if (applies<Field>())
                    forEachNodeIn(m_data.*Field::member,
                                  [&](auto child) { plan.detachFromOtherOwner(child.runtimeID(), self); });
        });
        // Must be read before setCurrentData below replaces it. When an earlier record defined the
        // same node, this is that record's data, so the changes build on each other.
        const T* current = m_create ? nullptr : static_cast<const T*>(plan.currentData(self));
        const auto claim = [&](RuntimeNodeID child) { plan.claim(child, self); };
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            if constexpr (isOwningRole(Field::role) && writtenIn<Field>(Scope)) {
                if (!applies<Field>())
                    return;
                const auto& next = m_data.*Field::member;
                if (m_create) {
                    forEachNodeIn(next, [&](auto child) { claim(child.runtimeID()); });
                } else if constexpr (Field::role == FieldRole::ownedNode) {
                    const auto& previous = current->*Field::member;
                    if (previous == next)
                        return;
                    // The old child is released only while this node still owns it; an earlier
                    // record may have moved it elsewhere. A null new value just leaves the old
                    // child without an owner.
                    if (previous && plan.ownerOf(previous.runtimeID()) == self)
                        plan.setOwner(previous.runtimeID(), RuntimeNodeID());
                    if (next)
                        claim(next.runtimeID());
                } else {
                    // Going from {a, b, c} to {b, d} releases a and c, then claims b, which passes
                    // because it is already owned here, and d. A merged container releases
                    // nothing.
                    if constexpr (!isMergedOnRead<Field>()) {
                        forEachNodeIn(current->*Field::member, [&](auto child) {
                            if (!containsNode(next, child) && plan.ownerOf(child.runtimeID()) == self)
                                plan.setOwner(child.runtimeID(), RuntimeNodeID());
                        });
                    }
                    forEachNodeIn(next, [&](auto child) { claim(child.runtimeID()); });
                }
            }
        });
        // Every child of the owning fields ends owned by this node, each in
        // one field only.
        auto& held = plan.heldChildren();
        // The list is scratch room shared by all records of the plan, so the previous record's
        // children must go first.
        held.clear();
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            if constexpr (isOwningRole(Field::role) && writtenIn<Field>(Scope))
                if (applies<Field>())
                    forEachNodeIn(m_data.*Field::member,
                                  [&](auto child) { held.emplace_back(child.runtimeID(), Field::index); });
        });
        // Sorting by node, then field index, puts repeats of a child side by side. A child listed
        // twice in field 2 passes; one in fields 2 and 5 is refused.
        std::sort(held.begin(), held.end());
        for (std::size_t i = 0; i < held.size(); ++i)
            if (plan.ownerOf(held[i].first) != self || (i > 0 && held[i - 1].first == held[i].first &&
                                                        held[i - 1].second != held[i].second))
                plan.failNode(held[i].first, "is held by two owning fields of one record");
        // Last, because the steps above compare with the earlier data. From here on, later records
        // see this one as the node's state.
        plan.setCurrentData(self, &m_data);
    }

    RuntimeNodeID apply(Library& library, bool idsReserved) override
    {
        // The URL fields must be filled before m_data is moved into the library or compared with
        // stored fields.
        for (DeferredURL& deferred : m_urls)
            *deferred.destination = urlNode(deferred.url);
        // Devices come before the record's own node, whose data may refer to them, and in the
        // order createDevice planned them, so that their slots match.
        for (PlannedDevice& device : m_devices) {
            const Node<DeviceNodeData> made = library.create(std::move(device.data));
            QUILLO_ASSERT(made.runtimeID() == device.node, "A planned node was created under another ID.");
        }
        // Children leave their former owners' containers before this node takes them, so that none
        // is listed in two containers.
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            if constexpr (Field::role == FieldRole::ownedContainer && writtenIn<Field>(Scope))
                if (applies<Field>())
                    removeFromOwners(m_data.*Field::member, node);
        });
        if (m_create) {
            // With reservations the library already holds m_id, so the node is created under the
            // reserved entry. m_data is given away here, which means a record can be applied only
            // once.
            const Node<T> made =
                idsReserved ? library.createReserved(std::move(m_data), m_id) : library.create(std::move(m_data), m_id);
            QUILLO_ASSERT(made.runtimeID() == node, "A planned node was created under another ID.");
            return node;
        }
        const Node<T> existing(node);
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            if constexpr (writtenIn<Field>(Scope))
                if (applies<Field>())
                    writeField<Field>(library, existing);
        });
        return node;
    }

private:
    // Whether the record sets the field: read in this scope and carried by
    // the record's version. A new node takes every read field.
    template <class Field>
    bool applies() const
    {
        // For example, the checksum of a file is carried from version 2. A version 1 record leaves
        // the checksum of an existing node alone, but a new node takes the value the upgrade
        // supplied.
        if constexpr (!writtenIn<Field>(Scope))
            return false;
        else
            return m_create || carriedBy<Field>(m_version);
    }

    // The write of one field of an existing node, when its value changed;
    // owning containers release the children they lose first and adopt the
    // new ones after the write.
    template <class Field>
    void writeField(Library& library, Node<T> target)
    {
        using V = typename Field::Type;
        constexpr std::size_t I = Field::index;
        const V& next = m_data.*Field::member;
        if constexpr (Field::role == FieldRole::ownedContainer) {
            if constexpr (isMergedOnRead<Field>()) {
                // The field is written only if at least one child is missing from it; a record
                // that adds nothing causes no write.
                bool grows = false;
                forEachNodeIn(next, [&](auto child) {
                    grows = grows || !containsNode(detail::fieldRef<T, I>(target), child);
                });
                if (grows)
                    detail::modifyFieldAt<T, I>(target, [&](V& value) {
                        forEachNodeIn(next, [&](auto child) { value.add(child); });
                    });
            } else {
                // A copy, so that the walk does not depend on the stored field staying unchanged
                // while owners are set.
                const V previous = detail::fieldRef<T, I>(target);
                forEachNodeIn(previous, [&](auto child) {
                    // A child that has meanwhile gone to another owner keeps that owner.
                    if (!containsNode(next, child) && ownerID(child) == target.runtimeID())
                        library.setOwner(child, RuntimeNodeID());
                });
                // Compared afresh with the stored value; equal containers are not written.
                if (!(detail::fieldRef<T, I>(target) == next))
                    detail::modifyFieldAt<T, I>(target, [&](V& value) { value = next; });
            }
            // Runs for merged containers as well, and skips children this node already owns. For
            // {a, b, c} becoming {b, d}, only d gets a new owner here.
            forEachNodeIn(next, [&](auto child) {
                if (ownerID(child) != target.runtimeID())
                    library.setOwner(child, target.runtimeID());
            });
        } else {
            // Floats compare as floats: a NaN always differs.
            if (!(detail::fieldRef<T, I>(target) == next))
                detail::modifyFieldAt<T, I>(target, [&](V& value) { value = next; });
        }
    }

    T m_data{};
    // The version the record was stored with; applies uses it to tell stored values from upgrade
    // results.
    std::uint32_t m_version = 0;
    NodeID m_id;
    bool m_create = false;
    std::vector<DeferredURL> m_urls;
    std::vector<PlannedDevice> m_devices;
};

template <class T, NodeGraphScope Scope>
const NodeTypeReader& nodeTypeReader()
{
    // One reader per type and scope, alive until the program ends, so the tables can hold plain
    // pointers to it.
    static const NodeTypeReader reader{NodeTypeTraits<T>::kind, &TypedRecord<T, Scope>::decode,
                                       &TypedRecord<T, Scope>::holdsSingleChild};
    return reader;
}

// Adds the readers of the types to the table.
template <class... T>
void addNodeReaders(NodeGraphScope scope, NodeTypeReaderTable& table)
{
    // The scope is known only at run time but is a template argument of the reader, so both
    // variants are compiled and one is chosen here. A type added twice simply gets the same entry
    // again.
    if (scope == NodeGraphScope::shared)
        ((table[nodeTypeIndex<T>] = &nodeTypeReader<T, NodeGraphScope::shared>()), ...);
    else
        ((table[nodeTypeIndex<T>] = &nodeTypeReader<T, NodeGraphScope::local>()), ...);
}

} // namespace quillo::graphreader
