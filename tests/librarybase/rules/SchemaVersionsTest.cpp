#include <any>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/rules/SchemaVersions.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using test::fileURL;

// A stored record: typed values by field name.
class StoredRecord {
public:
    explicit StoredRecord(FieldScope form = FieldScope::local) : m_form(form) {}

    FieldScope form() const { return m_form; }

    template <class V>
    bool read(std::string_view name, V& value)
    {
        asked.emplace_back(name);
        const auto found = m_fields.find(std::string(name));
        if (found == m_fields.end())
            return false;
        const V* stored = std::any_cast<V>(&found->second);
        if (!stored)
            throw std::runtime_error("Wrong value kind for " + std::string(name));
        value = *stored;
        return true;
    }

    template <class V>
    StoredRecord& set(const std::string& name, V value)
    {
        m_fields[name] = std::move(value);
        return *this;
    }
    StoredRecord& erase(const std::string& name)
    {
        m_fields.erase(name);
        return *this;
    }

    // Every required field of T that the form carries, at its initial value.
    template <class T>
    StoredRecord& withRequiredFields()
    {
        forEachField<T>([&](auto field) {
            using Field = decltype(field);
            if (Field::read == FieldRead::required && (Field::scope != FieldScope::local || m_form == FieldScope::local))
                m_fields[std::string(Field::name)] = typename Field::Type(Field::initialValue());
        });
        return *this;
    }

    std::vector<std::string> asked;

private:
    FieldScope m_form;
    std::map<std::string, std::any> m_fields;
};

template <class T>
T readRecord(StoredRecord& record, std::uint32_t version)
{
    T result;
    readVersion(record, result, version);
    return result;
}

template <class T>
std::string readFailure(StoredRecord record, std::uint32_t version)
{
    try {
        readRecord<T>(record, version);
        return {};
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

class SchemaVersionsTest : public test::LibraryFixture {};

TEST_F(SchemaVersionsTest, CurrentVersions)
{
    EXPECT_EQ(currentSchemaVersion<RootNodeData>, 6u);
    EXPECT_EQ(currentSchemaVersion<InstanceNodeData>, 2u);
    EXPECT_EQ(currentSchemaVersion<FileNodeData>, 3u);
    EXPECT_EQ(currentSchemaVersion<AutoImportNodeData>, 3u);
    EXPECT_EQ(currentSchemaVersion<KeywordNodeData>, 2u);
    EXPECT_EQ(currentSchemaVersion<ShoeBoxFolderNodeData>, 1u);
    EXPECT_EQ(currentSchemaVersion<SearchResultNodeData>, 1u);
}

TEST_F(SchemaVersionsTest, VersionsOutsideTheChainFail)
{
    StoredRecord root;
    root.withRequiredFields<RootNodeData>();
    StoredRecord folder;
    folder.withRequiredFields<ShoeBoxFolderNodeData>();
    EXPECT_EQ(readFailure<RootNodeData>(root, 0), "Zero is not a valid version.");
    EXPECT_EQ(readFailure<RootNodeData>(root, 7), "Unsupported input version.");
    EXPECT_EQ(readFailure<ShoeBoxFolderNodeData>(folder, 2), "Unsupported input version.");
    EXPECT_EQ(readFailure<ShoeBoxFolderNodeData>(folder, 0), "Zero is not a valid version.");
    EXPECT_EQ(readFailure<ShoeBoxFolderNodeData>(folder, 1), "");
}

TEST_F(SchemaVersionsTest, EveryTypeReadsItsCurrentRecord)
{
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        for (const FieldScope form : {FieldScope::shared, FieldScope::local}) {
            StoredRecord record(form);
            record.withRequiredFields<T>();
            EXPECT_EQ(readFailure<T>(record, currentSchemaVersion<T>), "") << NodeTypeTraits<T>::kind;
        }
    });
}

TEST_F(SchemaVersionsTest, RequiredFieldsMustBeThere)
{
    const auto without = [](auto type, const char* name, FieldScope form = FieldScope::local) {
        using T = typename decltype(type)::type;
        StoredRecord record(form);
        record.withRequiredFields<T>().erase(name);
        return readFailure<T>(record, currentSchemaVersion<T>);
    };
    EXPECT_EQ(without(std::type_identity<EventNodeData>{}, "caption"), "Missing field event.caption");
    EXPECT_EQ(without(std::type_identity<RootNodeData>{}, "name"), "Missing field root.name");
    EXPECT_EQ(without(std::type_identity<FileNodeData>{}, "checksum"), "Missing field file.checksum");
    EXPECT_EQ(without(std::type_identity<SearchResultNodeData>{}, "query"), "Missing field searchResult.query");
    EXPECT_EQ(without(std::type_identity<EventNodeData>{}, "localPath"), "Missing field event.localPath");
    // The shared form carries no local fields; they keep their initial values.
    EXPECT_EQ(without(std::type_identity<EventNodeData>{}, "localPath", FieldScope::shared), "");
    EXPECT_EQ(without(std::type_identity<RootNodeData>{}, "keywords"), "");
}

TEST_F(SchemaVersionsTest, OptionalFieldsAndLocalFieldsOfSharedRecords)
{
    StoredRecord local;
    local.withRequiredFields<EventNodeData>()
        .set("localPath", NodePath("2020/Trip"))
        .set("description", Text("notes"))
        .set("caption", Text("Trip"));
    const auto fromCatalog = readRecord<EventNodeData>(local, 2);
    EXPECT_EQ(fromCatalog.localPath, "2020/Trip");
    EXPECT_EQ(fromCatalog.description, "notes");
    EXPECT_EQ(fromCatalog.caption, "Trip");

    StoredRecord shared(FieldScope::shared);
    shared.withRequiredFields<EventNodeData>().set("localPath", NodePath("2020/Trip"));
    const auto fromPeer = readRecord<EventNodeData>(shared, 2);
    EXPECT_EQ(fromPeer.localPath, "");
    EXPECT_EQ(fromPeer.description, "");
    EXPECT_THAT(shared.asked, Not(Contains("localPath")));
}

TEST_F(SchemaVersionsTest, ValuesOfTheWrongKindFail)
{
    StoredRecord record;
    record.withRequiredFields<EventNodeData>().set("caption", 5);
    EXPECT_EQ(readFailure<EventNodeData>(record, 2), "Wrong value kind for caption");
}

TEST_F(SchemaVersionsTest, RootCollectionsAndSearchesBecomeGroupItems)
{
    const auto first = library.create(CollectionNodeData{});
    const auto second = library.create(CollectionNodeData{});
    const auto search = library.create(SearchResultNodeData{});
    const auto stray = library.create(GroupNodeData{});
    NodeSet<CollectionNodeData> collections;
    collections.add(first);
    collections.add(second);
    NodeSet<SearchResultNodeData> searches;
    searches.add(search);
    GroupItemSet ignored;
    ignored.add(stray);

    NodeMultiMap<FileRelationNodeData> relations;
    relations.add(NodeID::generate(), library.create(FileRelationNodeData{}));

    StoredRecord record;
    record.withRequiredFields<RootNodeData>()
        .set("fileRelations", relations)
        .set("collections", collections)
        .set("searches", searches)
        .set("groupItems", ignored)
        .set("photoStreamAllFilesSortingMode", SortingMode::captureTime);
    const auto root = readRecord<RootNodeData>(record, 1);
    GroupItemSet expected;
    expected.add(first);
    expected.add(second);
    expected.add(search);
    EXPECT_EQ(root.groupItems, expected);
    EXPECT_EQ(root.photoStreamAllFilesSortingMode, SortingMode::viewDefined);
    // Version-1 file relations are read and dropped.
    EXPECT_THAT(record.asked, Contains("fileRelations"));
    EXPECT_TRUE(root.fileRelations.empty());
    EXPECT_TRUE(root.fileFamilies.empty());

    // From version 3 on the sorting mode is stored, from 4 on the group items.
    EXPECT_EQ(readRecord<RootNodeData>(record, 3).photoStreamAllFilesSortingMode, SortingMode::captureTime);
    EXPECT_EQ(readRecord<RootNodeData>(record, 3).groupItems, expected);
    EXPECT_EQ(readRecord<RootNodeData>(record, 4).groupItems, ignored);
}

TEST_F(SchemaVersionsTest, RootInstancesGiveOneDevicePerHost)
{
    const auto makeInstance = [&](const char* name, std::uint8_t host, DeviceType type) {
        InstanceNodeData data;
        data.hostName = Text(name);
        data.hostID[0] = host;
        data.publicKeyHash[31] = host;
        data.deviceType = type;
        return library.create(std::move(data));
    };
    NodeSet<InstanceNodeData> instances;
    instances.add(makeInstance("alice@desk", 1, DeviceType::pc));
    instances.add(makeInstance("bob@phone", 2, DeviceType::phone));
    instances.add(makeInstance("alice@desk again", 1, DeviceType::server));
    NodeSet<DeviceNodeData> storedDevices;
    storedDevices.add(library.create(DeviceNodeData{}));

    StoredRecord record;
    record.withRequiredFields<RootNodeData>().set("instances", instances).set("authorizedDevices", storedDevices);
    const std::uint64_t devicesBefore = library.nodeCount<DeviceNodeData>();
    const auto root = readRecord<RootNodeData>(record, 4);
    EXPECT_EQ(library.nodeCount<DeviceNodeData>(), devicesBefore + 2);
    ASSERT_EQ(root.authorizedDevices.count(), 2u);
    std::vector<std::string> names;
    root.authorizedDevices.forEach([&](Node<DeviceNodeData> device) {
        names.push_back(device.hostName().str());
        EXPECT_FALSE(id(device).empty());
        EXPECT_FALSE(ownerID(device));
        EXPECT_EQ(device.publicKeyHash()[31], device.hostID()[0]);
    });
    EXPECT_THAT(names, ElementsAre("alice@desk", "bob@phone"));
    EXPECT_EQ(readRecord<RootNodeData>(record, 5).authorizedDevices, storedDevices);

    StoredRecord withoutInstances;
    withoutInstances.withRequiredFields<RootNodeData>().erase("instances");
    EXPECT_EQ(readFailure<RootNodeData>(withoutInstances, 4), "Missing field root.instances");
}

TEST_F(SchemaVersionsTest, LeftoverFieldsOfOlderLayoutsAreIgnored)
{
    NodeSet<CollectionNodeData> collections;
    collections.add(library.create(CollectionNodeData{}));
    StoredRecord plain;
    plain.withRequiredFields<RootNodeData>();
    StoredRecord leftover;
    leftover.withRequiredFields<RootNodeData>().set("collections", collections).set("fileRelations", 42);
    EXPECT_EQ(readRecord<RootNodeData>(leftover, 6).groupItems, readRecord<RootNodeData>(plain, 6).groupItems);
    EXPECT_THAT(leftover.asked, Not(Contains("collections")));
}

TEST_F(SchemaVersionsTest, InstanceSyncLimitModes)
{
    struct Case {
        const char* description;
        std::optional<SyncLimitMode> oldMode;
        SyncLimitMode expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, SyncLimitMode::manual},
        {"none", SyncLimitMode::none, SyncLimitMode::manual},
        {"size", SyncLimitMode::size, SyncLimitMode::none},
        {"manual", SyncLimitMode::manual, SyncLimitMode::none},
        {"dateRange", SyncLimitMode::dateRange, SyncLimitMode::none},
    };
    for (const Case& c : cases) {
        StoredRecord record;
        record.withRequiredFields<InstanceNodeData>().set("syncLimitMode", SyncLimitMode::age);
        if (c.oldMode)
            record.set("syncLimitMode_", *c.oldMode);
        EXPECT_EQ(readRecord<InstanceNodeData>(record, 1).syncLimitMode, c.expected) << c.description;
    }
    StoredRecord current;
    current.withRequiredFields<InstanceNodeData>().set("syncLimitMode", SyncLimitMode::age);
    EXPECT_EQ(readRecord<InstanceNodeData>(current, 2).syncLimitMode, SyncLimitMode::age);
}

TEST_F(SchemaVersionsTest, FileChecksumsOfVersionOneAreDropped)
{
    FixedBytes<28> strong{};
    strong.fill(0xAB);
    FixedBytes<20> old{};
    old.fill(0xCD);
    StoredRecord record;
    record.withRequiredFields<FileNodeData>().erase("checksum");
    EXPECT_EQ(readFailure<FileNodeData>(record, 1), "Missing field file.checksum");
    record.set("checksum", old);
    EXPECT_EQ(readRecord<FileNodeData>(record, 1).checksum, FixedBytes<28>{});
    // A current checksum in a version-1 record is of the wrong kind.
    record.set("checksum", strong);
    EXPECT_EQ(readFailure<FileNodeData>(record, 1), "Wrong value kind for checksum");
    EXPECT_EQ(readRecord<FileNodeData>(record, 2).checksum, strong);
    EXPECT_EQ(readRecord<FileNodeData>(record, 3).checksum, strong);
}

TEST_F(SchemaVersionsTest, AutoImportLocations)
{
    const URLNode card = fileURL("/media/card");
    StoredRecord record;
    record.withRequiredFields<AutoImportNodeData>()
        .set("volumeName", Text("CARD"))
        .set("lastKnownPath", card)
        .set("driveKind", DriveKind::cardReader);

    const auto v3 = readRecord<AutoImportNodeData>(record, 3);
    EXPECT_EQ(v3.volumeName, "CARD");
    EXPECT_EQ(v3.lastKnownPath, card);
    EXPECT_EQ(v3.driveKind, DriveKind::cardReader);

    // Version 1: the stored values are ignored.
    const auto v1 = readRecord<AutoImportNodeData>(record, 1);
    EXPECT_EQ(v1.volumeName, "");
    EXPECT_EQ(v1.driveKind, DriveKind::hardDisk);
    EXPECT_EQ(v1.lastKnownPath, urlNode("file", "", URLPath()));

    // Version 2: the last known path was a native path.
    record.set("lastKnownPath", std::string("/media/card"));
    const auto v2 = readRecord<AutoImportNodeData>(record, 2);
    EXPECT_EQ(v2.lastKnownPath, card);
    EXPECT_EQ(v2.volumeName, "CARD");
    record.set("lastKnownPath", std::string());
    EXPECT_EQ(readRecord<AutoImportNodeData>(record, 2).lastKnownPath, v1.lastKnownPath);
    record.erase("lastKnownPath");
    EXPECT_EQ(readFailure<AutoImportNodeData>(record, 2), "Missing field autoImport.lastKnownPath");
}

TEST_F(SchemaVersionsTest, KeywordItemsSplitByKind)
{
    NodeSet<FileNodeData> files;
    for (int i = 0; i < 3; ++i)
        files.add(makeFile());
    StoredRecord suggested;
    suggested.withRequiredFields<KeywordNodeData>().set("kind", KeywordKind::suggested).set("items", files);
    const auto fromSuggested = readRecord<KeywordNodeData>(suggested, 1);
    EXPECT_EQ(fromSuggested.suggestedItems.count(), 3u);
    EXPECT_TRUE(fromSuggested.items.empty());

    StoredRecord plain;
    plain.withRequiredFields<KeywordNodeData>().set("items", files);
    const auto fromPlain = readRecord<KeywordNodeData>(plain, 1);
    EXPECT_EQ(fromPlain.items, files);
    EXPECT_TRUE(fromPlain.suggestedItems.empty());

    // Version 2 reads both sets as stored; "kind" is not looked at.
    suggested.set("suggestedItems", files);
    const auto current = readRecord<KeywordNodeData>(suggested, 2);
    EXPECT_EQ(current.items, files);
    EXPECT_EQ(current.suggestedItems, files);
}

TEST_F(SchemaVersionsTest, FieldsIntroducedLaterTakeTheirDefaults)
{
    const auto file = makeFile();
    StoredRecord relation;
    relation.withRequiredFields<FileRelationNodeData>().set("from", file).set("to", file);
    EXPECT_FALSE(readRecord<FileRelationNodeData>(relation, 1).from);
    EXPECT_FALSE(readRecord<FileRelationNodeData>(relation, 1).to);
    EXPECT_EQ(readRecord<FileRelationNodeData>(relation, 2).from, file);

    InstanceNodeData instanceData;
    const auto instance = library.create(std::move(instanceData));
    StoredRecord import;
    import.withRequiredFields<ImportNodeData>()
        .set("instance", instance)
        .set("sourceDirectory", fileURL("/media/card"))
        .set("flags", ImportFlagsSet{ImportFlags::finished});
    const auto oldImport = readRecord<ImportNodeData>(import, 1);
    EXPECT_FALSE(oldImport.instance);
    EXPECT_FALSE(oldImport.sourceDirectory);
    EXPECT_TRUE(oldImport.flags.empty());
    EXPECT_EQ(readRecord<ImportNodeData>(import, 2).instance, instance);

    StoredRecord event;
    event.withRequiredFields<EventNodeData>()
        .set("journalSortingMode", SortingMode::fileName)
        .set("allFilesSortingMode", SortingMode::rating);
    EXPECT_EQ(readRecord<EventNodeData>(event, 1).journalSortingMode, SortingMode::viewDefined);
    EXPECT_EQ(readRecord<EventNodeData>(event, 1).allFilesSortingMode, SortingMode::viewDefined);
    EXPECT_EQ(readRecord<EventNodeData>(event, 2).allFilesSortingMode, SortingMode::rating);

    StoredRecord collection;
    collection.withRequiredFields<CollectionNodeData>().set("journalSortingMode", SortingMode::fileName);
    EXPECT_EQ(readRecord<CollectionNodeData>(collection, 1).journalSortingMode, SortingMode::viewDefined);
    EXPECT_EQ(readRecord<CollectionNodeData>(collection, 2).journalSortingMode, SortingMode::fileName);
}

} // namespace
} // namespace quillo
