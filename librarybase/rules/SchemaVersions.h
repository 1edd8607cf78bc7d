#pragma once
// Schema versions of stored node records and the upgrades of older records.
//
// Every stored record carries the schema version of its node data type.
// readVersion fills a new record of type T from a stored record of any
// version from 1 to T's current one: it runs T's upgrade steps from the
// stored version up, each reading its inputs from the record (or taking
// what an earlier step produced under that name), then reads every stored
// field that no step produced.
//
// The field reader is the deserialiser's view of one stored record:
//   FieldScope form() const: FieldScope::shared for revisions and peers
//       (local fields absent and left at their initial values) or
//       FieldScope::local for this installation's catalog files;
//   template <class V> bool read(std::string_view name, V& value): decodes
//       the first stored field of that name into value and returns true, or
//       returns false when the record has no such field; a value that
//       cannot be decoded throws;
//   optionally instanceData(Node<InstanceNodeData>) and
//       createDevice(DeviceNodeData), through which the root's upgrade to
//       version 5 reads instances and makes its devices.
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"

namespace quillo {

template <class R>
concept StoredRecordReader = requires(R& reader, const R& constReader, std::string_view name, Text& text) {
    { constReader.form() } -> std::convertible_to<FieldScope>;
    { reader.read(name, text) } -> std::convertible_to<bool>;
};

// The current schema version of node data type T.
template <class T>
inline constexpr std::uint32_t currentSchemaVersion = NodeTypeTraits<T>::version;

namespace schema_detail {

// The fields that upgrade steps of one read have produced, by field index.
using ProducedFields = std::bitset<64>;

template <auto F>
void markProduced(ProducedFields& produced)
{
    produced.set(static_cast<std::size_t>(F));
}

[[noreturn]] inline void missingField(std::string_view kind, std::string_view name)
{
    throw std::runtime_error(fmt::format("Missing field {}.{}", kind, name));
}

// Reads one stored field; a required one must be there.
template <class T, class V, class Reader>
void readStored(Reader& reader, std::string_view name, V& value, bool required)
{
    if (!reader.read(name, value) && required)
        missingField(NodeTypeTraits<T>::kind, name);
}

// The URL node of a native path, as version-2 auto-import records stored
// it; the empty path gives the root of the "file" scheme.
URLNode nativePathURLNode(const std::string& nativePath);

} // namespace schema_detail

// The upgrade steps of a node data type; types without steps have none.
// Each step takes its inputs and writes its outputs, which start at their
// initial values. run performs the steps from a stored version up.
template <class T>
struct SchemaUpgrades {
    template <class Reader>
    static void run(Reader&, T&, std::uint32_t, schema_detail::ProducedFields&)
    {
        static_assert(currentSchemaVersion<T> == 1, "a type with a newer schema version needs its upgrade steps");
    }
};

template <>
struct SchemaUpgrades<RootNodeData> {
    using Field = RootNodeData::Field;

    // File relations are rebuilt at run time, so version-1 ones are dropped.
    static void upgrade_1_to_2(const NodeMultiMap<FileRelationNodeData>&, NodeMultiMap<FileRelationNodeData>&,
                               NodeSet<FileFamilyNodeData>&)
    {
    }
    static void upgrade_2_to_3(SortingMode& photoStreamAllFilesSortingMode)
    {
        photoStreamAllFilesSortingMode = SortingMode::viewDefined;
    }
    // Collections and searches became the items of the organisation tree.
    static void upgrade_3_to_4(const NodeSet<CollectionNodeData>& collections,
                               const NodeSet<SearchResultNodeData>& searches, GroupItemSet& groupItems)
    {
        collections.forEach([&](auto node) { groupItems.add(node); });
        searches.forEach([&](auto node) { groupItems.add(node); });
    }
    // One new device node per host id among the instances; the first
    // instance of a host id gives the device its data.
    static void upgrade_4_to_5(const NodeSet<InstanceNodeData>& instances, NodeSet<DeviceNodeData>& authorizedDevices);
    // As above, with the instances' records and the creation of a device
    // supplied by the caller (a reader that creates nodes only later).
    static void upgrade_4_to_5(const NodeSet<InstanceNodeData>& instances, NodeSet<DeviceNodeData>& authorizedDevices,
                               const std::function<const InstanceNodeData&(Node<InstanceNodeData>)>& instanceData,
                               const std::function<Node<DeviceNodeData>(DeviceNodeData)>& createDevice);
    static void upgrade_5_to_6() {}

    template <class Reader>
    static void run(Reader& reader, RootNodeData& record, std::uint32_t version,
                    schema_detail::ProducedFields& produced)
    {
        using namespace schema_detail;
        if (version <= 1) {
            NodeMultiMap<FileRelationNodeData> fileRelations;
            readStored<RootNodeData>(reader, "fileRelations", fileRelations, false);
            upgrade_1_to_2(fileRelations, record.fileRelations, record.fileFamilies);
            markProduced<Field::fileRelations>(produced);
            markProduced<Field::fileFamilies>(produced);
        }
        if (version <= 2) {
            upgrade_2_to_3(record.photoStreamAllFilesSortingMode);
            markProduced<Field::photoStreamAllFilesSortingMode>(produced);
        }
        if (version <= 3) {
            NodeSet<CollectionNodeData> collections;
            NodeSet<SearchResultNodeData> searches;
            readStored<RootNodeData>(reader, "collections", collections, false);
            readStored<RootNodeData>(reader, "searches", searches, false);
            upgrade_3_to_4(collections, searches, record.groupItems);
            markProduced<Field::groupItems>(produced);
        }
        if (version <= 4) {
            NodeSet<InstanceNodeData> instances;
            readStored<RootNodeData>(reader, "instances", instances, true);
            if constexpr (requires(Node<InstanceNodeData> instance, DeviceNodeData device) {
                              reader.instanceData(instance);
                              reader.createDevice(std::move(device));
                          })
                upgrade_4_to_5(
                    instances, record.authorizedDevices,
                    [&](Node<InstanceNodeData> instance) -> const InstanceNodeData& {
                        return reader.instanceData(instance);
                    },
                    [&](DeviceNodeData device) { return reader.createDevice(std::move(device)); });
            else
                upgrade_4_to_5(instances, record.authorizedDevices);
            markProduced<Field::authorizedDevices>(produced);
        }
        if (version <= 5)
            upgrade_5_to_6();
    }
};

template <>
struct SchemaUpgrades<InstanceNodeData> {
    using Field = InstanceNodeData::Field;

    // The old "none" meant what "manual" means now; every other old mode
    // reads as no limit.
    static void upgrade_1_to_2(SyncLimitMode oldMode, SyncLimitMode& syncLimitMode)
    {
        syncLimitMode = oldMode == SyncLimitMode::none ? SyncLimitMode::manual : SyncLimitMode::none;
    }

    template <class Reader>
    static void run(Reader& reader, InstanceNodeData& record, std::uint32_t version,
                    schema_detail::ProducedFields& produced)
    {
        if (version <= 1) {
            SyncLimitMode oldMode = SyncLimitMode::none;
            schema_detail::readStored<InstanceNodeData>(reader, "syncLimitMode_", oldMode, false);
            upgrade_1_to_2(oldMode, record.syncLimitMode);
            schema_detail::markProduced<Field::syncLimitMode>(produced);
        }
    }
};

template <>
struct SchemaUpgrades<FileNodeData> {
    using Field = FileNodeData::Field;

    // The old 20-byte checksum is dropped; the strong one is computed again.
    static void upgrade_1_to_2(const FixedBytes<20>&, FixedBytes<28>& checksum) { checksum = {}; }
    static void upgrade_2_to_3(Node<FileFamilyNodeData>& family) { family = {}; }

    template <class Reader>
    static void run(Reader& reader, FileNodeData& record, std::uint32_t version,
                    schema_detail::ProducedFields& produced)
    {
        if (version <= 1) {
            FixedBytes<20> oldChecksum{};
            schema_detail::readStored<FileNodeData>(reader, "checksum", oldChecksum, true);
            upgrade_1_to_2(oldChecksum, record.checksum);
            schema_detail::markProduced<Field::checksum>(produced);
        }
        if (version <= 2) {
            upgrade_2_to_3(record.family);
            schema_detail::markProduced<Field::family>(produced);
        }
    }
};

template <>
struct SchemaUpgrades<AutoImportNodeData> {
    using Field = AutoImportNodeData::Field;

    static void upgrade_1_to_2(Text& volumeName, std::string& lastKnownNativePath, DriveKind& driveKind)
    {
        volumeName = Text();
        lastKnownNativePath.clear();
        driveKind = DriveKind::hardDisk;
    }
    static void upgrade_2_to_3(const std::string& lastKnownNativePath, URLNode& lastKnownPath)
    {
        lastKnownPath = schema_detail::nativePathURLNode(lastKnownNativePath);
    }

    template <class Reader>
    static void run(Reader& reader, AutoImportNodeData& record, std::uint32_t version,
                    schema_detail::ProducedFields& produced)
    {
        std::string nativePath;
        bool nativePathProduced = false;
        if (version <= 1) {
            upgrade_1_to_2(record.volumeName, nativePath, record.driveKind);
            nativePathProduced = true;
            schema_detail::markProduced<Field::volumeName>(produced);
            schema_detail::markProduced<Field::lastKnownPath>(produced);
            schema_detail::markProduced<Field::driveKind>(produced);
        }
        if (version <= 2) {
            if (!nativePathProduced)
                schema_detail::readStored<AutoImportNodeData>(reader, "lastKnownPath", nativePath, true);
            upgrade_2_to_3(nativePath, record.lastKnownPath);
            schema_detail::markProduced<Field::lastKnownPath>(produced);
        }
    }
};

// Events and collections gained their two sorting modes in version 2.
template <class T>
struct SortingModesUpgrades {
    static void upgrade_1_to_2(SortingMode& journalSortingMode, SortingMode& allFilesSortingMode)
    {
        journalSortingMode = SortingMode::viewDefined;
        allFilesSortingMode = SortingMode::viewDefined;
    }

    template <class Reader>
    static void run(Reader&, T& record, std::uint32_t version, schema_detail::ProducedFields& produced)
    {
        if (version <= 1) {
            upgrade_1_to_2(record.journalSortingMode, record.allFilesSortingMode);
            schema_detail::markProduced<T::Field::journalSortingMode>(produced);
            schema_detail::markProduced<T::Field::allFilesSortingMode>(produced);
        }
    }
};
template <>
struct SchemaUpgrades<EventNodeData> : SortingModesUpgrades<EventNodeData> {};
template <>
struct SchemaUpgrades<CollectionNodeData> : SortingModesUpgrades<CollectionNodeData> {};

template <>
struct SchemaUpgrades<FileRelationNodeData> {
    using Field = FileRelationNodeData::Field;

    // Version-1 relations read with no files.
    static void upgrade_1_to_2(Node<FileNodeData>& from, Node<FileNodeData>& to)
    {
        from = {};
        to = {};
    }

    template <class Reader>
    static void run(Reader&, FileRelationNodeData& record, std::uint32_t version,
                    schema_detail::ProducedFields& produced)
    {
        if (version <= 1) {
            upgrade_1_to_2(record.from, record.to);
            schema_detail::markProduced<Field::from>(produced);
            schema_detail::markProduced<Field::to>(produced);
        }
    }
};

template <>
struct SchemaUpgrades<ImportNodeData> {
    using Field = ImportNodeData::Field;

    static void upgrade_1_to_2(Node<InstanceNodeData>& instance, URLNode& sourceDirectory, ImportFlagsSet& flags)
    {
        instance = {};
        sourceDirectory = {};
        flags = {};
    }

    template <class Reader>
    static void run(Reader&, ImportNodeData& record, std::uint32_t version, schema_detail::ProducedFields& produced)
    {
        if (version <= 1) {
            upgrade_1_to_2(record.instance, record.sourceDirectory, record.flags);
            schema_detail::markProduced<Field::instance>(produced);
            schema_detail::markProduced<Field::sourceDirectory>(produced);
            schema_detail::markProduced<Field::flags>(produced);
        }
    }
};

template <>
struct SchemaUpgrades<KeywordNodeData> {
    using Field = KeywordNodeData::Field;

    // Suggested keywords became a second item set of the keyword.
    static void upgrade_1_to_2(KeywordKind kind, const NodeSet<FileNodeData>& oldItems, NodeSet<FileNodeData>& items,
                               NodeSet<FileNodeData>& suggestedItems)
    {
        (kind == KeywordKind::suggested ? suggestedItems : items) = oldItems;
    }

    template <class Reader>
    static void run(Reader& reader, KeywordNodeData& record, std::uint32_t version,
                    schema_detail::ProducedFields& produced)
    {
        if (version <= 1) {
            KeywordKind kind = KeywordKind::normal;
            NodeSet<FileNodeData> oldItems;
            schema_detail::readStored<KeywordNodeData>(reader, "kind", kind, false);
            schema_detail::readStored<KeywordNodeData>(reader, "items", oldItems, false);
            upgrade_1_to_2(kind, oldItems, record.items, record.suggestedItems);
            schema_detail::markProduced<Field::items>(produced);
            schema_detail::markProduced<Field::suggestedItems>(produced);
        }
    }
};

// Fills a new record of type T (holding T's initial values) from a stored
// record of the given schema version. Throws std::runtime_error "Zero is
// not a valid version." and "Unsupported input version." for versions
// outside 1 .. current, and "Missing field <kind>.<name>" for an absent
// required field or step input; the reader's decoding failures pass
// through. Stored fields of older layouts that no step reads are ignored.
template <NodeDataType T, StoredRecordReader Reader>
void readVersion(Reader& reader, T& record, std::uint32_t version)
{
    if (version == 0)
        throw std::runtime_error("Zero is not a valid version.");
    if (version > currentSchemaVersion<T>)
        throw std::runtime_error("Unsupported input version.");
    static_assert(fieldCount<T> <= 64, "ProducedFields holds 64 field indices");

    schema_detail::ProducedFields produced;
    SchemaUpgrades<T>::run(reader, record, version, produced);

    const bool localForm = reader.form() == FieldScope::local;
    forEachField<T>([&](auto field) {
        using Field = decltype(field);
        if constexpr (Field::read != FieldRead::notRead) {
            if (produced.test(Field::index))
                return;
            if (Field::scope == FieldScope::local && !localForm)
                return;
            schema_detail::readStored<T>(reader, Field::name, record.*Field::member,
                                         Field::read == FieldRead::required);
        }
    });
}

} // namespace quillo
