// The fields each node type writes in each scope: required fields always,
// optional ones only away from their initial value, local-only ones only in
// the local scope, all in byte order of their names.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/serialize/NodeGraphSerializer.h"
#include "librarybase/serialize/NodeGraphTestSupport.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo::node_graph_field_list_test {
namespace {

using test::fieldNames;
using test::serialize;
using Names = std::vector<std::string>;
using Kind = SerializedValue::Kind;

// Adds two helpers to the library fixture: recordOf runs the serializer on one node and keeps that
// node's own record, and made builds the factories that the table of cases stores.
class NodeGraphFieldListTest : public test::LibraryFixture {
protected:
    // The top node's record in a run of the scope.
    template <NodeGraphScope Scope>
    SerializedNode recordOf(RuntimeNodeID node)
    {
        // A run puts the nodes that a node refers to before the node itself, so the record asked
        // for is the last one. It is returned by value because the sink ends with this call.
        test::RecordingSink sink;
        serializeNodeGraphFrom<Scope>(sink, node);
        return sink.records.back();
    }

    // One row of the table: how to make a node and what its record must hold in each scope. The
    // node is made by a function, not stored, so it comes into being inside the loop, under the
    // trace that carries the row's name. Type and version are given once because they must be the
    // same in both scopes.
    struct Case {
        const char* name;
        std::function<RuntimeNodeID()> make;
        const char* type;
        int version;
        // Both lists are compared with ==, so they must hold the exact names in the exact order,
        // not just the same set.
        Names sharedFields;
        Names localFields;
    };

    // Builds a factory that creates a T, changed by edit if one is given. T has to be named at the
    // call, as it can't be deduced from a lambda. The factory captures this and a copy of edit, so
    // it may outlive the call to made but not the fixture.
    template <class T>
    std::function<RuntimeNodeID()> made(std::function<void(T&)> edit = {})
    {
        return [this, edit] {
            T data;
            // made<T>() passes an empty std::function, and calling that would throw. Such a row
            // gets T as its constructor leaves it.
            if (edit)
                edit(data);
            // The runtime ID drops the node's type, which lets factories for all node types share
            // one signature in Case.
            return library.create(std::move(data)).runtimeID();
        };
    }
};

TEST_F(NodeGraphFieldListTest, EachTypeWritesItsFieldsOfTheScope)
{
    // Two of the edits below capture this by reference and run later, when the loop calls make().
    // It must therefore be declared outside the table and live until the loop ends.
    const URLNode url = test::fileURL("/photos/target");
    // In each row the shared names are a subset of the local ones. Whether a field is required
    // depends on the node type, not on its name: flags is there at defaults for an event or an
    // auto-import, but for an instance or a shoe-box folder only once a flag is set. In the same
    // way localFlags is there at defaults, in the local scope, for events and shoe boxes, yet
    // files, groups and collections write it only when it is not empty.
    const std::vector<Case> cases = {
        {"instance at defaults", made<InstanceNodeData>(), "instance", 2,
         {"autoImports", "hostID", "hostName", "publicKeyHash", "trashCan"},
         {"autoImports", "hostID", "hostName", "publicKeyHash", "trashCan"}},
        {"instance away from defaults",
         made<InstanceNodeData>([](InstanceNodeData& d) {
             d.syncLimitMode = SyncLimitMode::none;
             d.syncMaxDays = 30;
             // One byte that is not zero, here the last of the 64, is enough to bring the field
             // in. It is local-only, so the shared list of this row lacks it.
             d.lastSyncRev[63] = 1;
             d.flags = InstanceFlagSet(InstanceFlag::skipThumbnails);
             d.storageDeviceIsSystemPartition = true;
         }),
         "instance", 2,
         {"autoImports", "flags", "hostID", "hostName", "publicKeyHash", "storageDeviceIsSystemPartition",
          "syncLimitMode", "syncMaxDays", "trashCan"},
         {"autoImports", "flags", "hostID", "hostName", "lastSyncRev", "publicKeyHash",
          "storageDeviceIsSystemPartition", "syncLimitMode", "syncMaxDays", "trashCan"}},
        {"device", made<DeviceNodeData>(), "device", 1,
         {"deviceType", "hostID", "hostName", "publicKeyHash"},
         {"deviceType", "hostID", "hostName", "publicKeyHash"}},
        {"trash can", made<TrashCanNodeData>(), "trashCan", 1, {"files"}, {"files", "localPath"}},
        {"auto-import", made<AutoImportNodeData>(), "autoImport", 3,
         {"driveKind", "flags", "lastKnownPath", "url", "volumeName"},
         {"driveKind", "flags", "lastKnownPath", "url", "volumeName"}},
        {"event at defaults", made<EventNodeData>(), "event", 2,
         {"allFilesSortingMode", "caption", "country", "endTime", "files", "flags", "headerImage",
          "headerImageOffset", "headerImageScale", "headerStyle", "journalSortingMode", "keyTime", "startTime"},
         {"allFilesSortingMode", "caption", "country", "endTime", "files", "flags", "headerImage",
          "headerImageOffset", "headerImageScale", "headerStyle", "journalSortingMode", "keyTime", "localFlags",
          "localPath", "startTime"}},
        {"event with description and properties",
         made<EventNodeData>([](EventNodeData& d) {
             d.description = Text("summer");
             // An empty object counts as a value and is written. The collection row with JSON null
             // shows the other side: null equals the initial state, and the field is left out.
             d.userProperties = JsonString(nlohmann::json::object());
         }),
         "event", 2,
         {"allFilesSortingMode", "caption", "country", "description", "endTime", "files", "flags", "headerImage",
          "headerImageOffset", "headerImageScale", "headerStyle", "journalSortingMode", "keyTime", "startTime",
          "userProperties"},
         {"allFilesSortingMode", "caption", "country", "description", "endTime", "files", "flags", "headerImage",
          "headerImageOffset", "headerImageScale", "headerStyle", "journalSortingMode", "keyTime", "localFlags",
          "localPath", "startTime", "userProperties"}},
        {"shoe box", made<ShoeBoxNodeData>(), "shoeBox", 1, {"folders"}, {"folders", "localFlags"}},
        {"shoe-box folder", made<ShoeBoxFolderNodeData>(), "shoeBoxFolder", 1, {"files", "path"},
         {"files", "localFlags", "localPath", "path"}},
        {"referenced shoe-box folder",
         made<ShoeBoxFolderNodeData>(
             [](ShoeBoxFolderNodeData& d) { d.flags = ShoeBoxFolderFlagSet(ShoeBoxFolderFlag::referenced); }),
         "shoeBoxFolder", 1, {"files", "flags", "path"}, {"files", "flags", "localFlags", "localPath", "path"}},
        {"file with a checksum only", made<FileNodeData>(), "file", 3, {"checksum"}, {"checksum"}},
        {"file with local state",
         made<FileNodeData>([&](FileNodeData& d) {
             // Of the three fields set here, caption goes into both scopes, while localFlags and
             // importSourceURL may appear in the local one only.
             d.localFlags = LocalFileFlagSet(LocalFileFlag::missing);
             d.importSourceURL = url;
             d.caption = Text("x");
         }),
         "file", 3, {"caption", "checksum"}, {"caption", "checksum", "importSourceURL", "localFlags"}},
        {"import", made<ImportNodeData>(), "import", 2,
         {"autoImport", "date", "files", "flags", "instance", "sourceDirectory"},
         {"autoImport", "date", "files", "flags", "instance", "sourceDirectory"}},
        {"keyword with its text only", made<KeywordNodeData>(), "keyword", 2, {"keyword"}, {"keyword"}},
        {"group", made<GroupNodeData>(), "group", 1, {"caption", "items"}, {"caption", "items"}},
        {"collapsed group",
         made<GroupNodeData>([](GroupNodeData& d) { d.localFlags = LocalGroupFlagSet(LocalGroupFlag::collapsed); }),
         "group", 1, {"caption", "items"}, {"caption", "items", "localFlags"}},
        {"collection", made<CollectionNodeData>(), "collection", 2,
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "subCollections"},
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "subCollections"}},
        {"collapsed collection",
         made<CollectionNodeData>(
             [](CollectionNodeData& d) { d.localFlags = LocalCollectionFlagSet(LocalCollectionFlag::collapsed); }),
         "collection", 2,
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "subCollections"},
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "localFlags", "shortcut",
          "subCollections"}},
        {"collection with JSON null properties",
         made<CollectionNodeData>([](CollectionNodeData& d) { d.userProperties = JsonString(nlohmann::json()); }),
         "collection", 2,
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "subCollections"},
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "subCollections"}},
        {"taxonomy collection", made<TaxonomyCollectionNodeData>(), "taxonomyCollection", 1,
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "subCollections"},
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "subCollections"}},
        {"export collection", made<ExportCollectionNodeData>(), "exportCollection", 1,
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut"},
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut"}},
        {"export collection with a target folder",
         made<ExportCollectionNodeData>([&](ExportCollectionNodeData& d) { d.targetDirectory = url; }),
         "exportCollection", 1, {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut"},
         {"allFilesSortingMode", "caption", "items", "journalSortingMode", "shortcut", "targetDirectory"}},
        {"export collection with other settings",
         made<ExportCollectionNodeData>([](ExportCollectionNodeData& d) {
             // Changing one member is enough for exportSettings to be written as a whole. No
             // target folder is set, so targetDirectory stays out even though the mode is
             // absolute.
             d.exportSettings.filenameStartCount = 2;
             d.exportToWorkspace = true;
             d.targetMode = ExportTargetMode::absolute;
         }),
         "exportCollection", 1,
         {"allFilesSortingMode", "caption", "exportSettings", "exportToWorkspace", "items", "journalSortingMode",
          "shortcut", "targetMode"},
         {"allFilesSortingMode", "caption", "exportSettings", "exportToWorkspace", "items", "journalSortingMode",
          "shortcut", "targetMode"}},
        {"exported file", made<ExportedFileNodeData>(), "exportedFile", 1,
         {"exportSettingsChecksum", "exportedFileChecksum", "source", "sourceFileChecksum", "targetContainer",
          "targetPath"},
         {"exportSettingsChecksum", "exportedFileChecksum", "source", "sourceFileChecksum", "targetContainer",
          "targetPath"}},
        {"search result", made<SearchResultNodeData>(), "searchResult", 1, {"caption", "query"},
         {"caption", "query"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RuntimeNodeID node = c.make();
        // Both runs use the same unchanged node, so a difference between the two records can come
        // from the scope alone.
        const SerializedNode sharedRecord = recordOf<NodeGraphScope::shared>(node);
        const SerializedNode localRecord = recordOf<NodeGraphScope::local>(node);
        EXPECT_EQ(fieldNames(sharedRecord), c.sharedFields);
        EXPECT_EQ(fieldNames(localRecord), c.localFields);
        for (const SerializedNode* record : {&sharedRecord, &localRecord}) {
            EXPECT_EQ(record->type, c.type);
            EXPECT_EQ(record->version_, c.version);
            // The record carries the NodeID, while the run was started with the runtime ID, so the
            // library that owns the node has to translate.
            EXPECT_EQ(record->id, Library::forNode(node).getNodeID(node));
        }
    }
}

// The table above checks names; this test checks values where a field could plausibly be written
// in more than one way: enums, byte arrays, unset references, empty sets, floats and JSON.
TEST_F(NodeGraphFieldListTest, FieldValuesOfTheRecords)
{
    InstanceNodeData instance;
    instance.syncLimitMode = SyncLimitMode::none;
    instance.syncMaxDays = 30;
    instance.lastSyncRev.fill(9);
    // The local scope is needed here because lastSyncRev is missing from the shared record.
    const auto instanceRecord = recordOf<NodeGraphScope::local>(library.create(instance).runtimeID());
    EXPECT_EQ(*instanceRecord.findField("syncLimitMode"), SerializedValue("none"));
    EXPECT_EQ(*instanceRecord.findField("syncMaxDays"), SerializedValue(std::int64_t{30}));
    EXPECT_EQ(instanceRecord.getField<SerializedValue::Bytes>("lastSyncRev").toVector(),
              std::vector<std::uint8_t>(64, 9));
    // hostID was not set, but it is required: it is written as 32 zero bytes, not as null. An
    // unset node reference such as trashCan is null.
    EXPECT_EQ(instanceRecord.getField<SerializedValue::Bytes>("hostID").toVector(), std::vector<std::uint8_t>(32, 0));
    EXPECT_TRUE(instanceRecord.findField("trashCan")->isNull());

    const auto autoImport = recordOf<NodeGraphScope::shared>(library.create(AutoImportNodeData{}).runtimeID());
    // Three forms of an untouched required field: an unset URL is null, an empty flag set is an
    // empty list, and an enum gives the name of its initial member.
    EXPECT_TRUE(autoImport.findField("url")->isNull());
    EXPECT_TRUE(autoImport.getField<SerializedValue::StringList>("flags").empty());
    EXPECT_EQ(*autoImport.findField("driveKind"), SerializedValue("hardDisk"));

    const auto import = recordOf<NodeGraphScope::shared>(library.create(ImportNodeData{}).runtimeID());
    // Three of the six fields of a new import must be null. Their number is checked, not which
    // ones they are.
    int nulls = 0;
    for (const auto& field : import.fields)
        nulls += field.value.isNull() ? 1 : 0;
    EXPECT_EQ(nulls, 3);

    const auto search = recordOf<NodeGraphScope::shared>(library.create(SearchResultNodeData{}).runtimeID());
    // A required JSON field is written even when it holds nothing, as the text null. An optional
    // one such as userProperties would be left out.
    EXPECT_EQ(*search.findField("query"), SerializedValue("null"));

    EventNodeData event;
    // 0.1f has no exact double of the form 0.1, so the expectation below widens the float too. The
    // initial offset, 0.5, is exact in both types and can be compared directly.
    event.headerImageScale = 0.1f;
    event.userProperties = JsonString(nlohmann::json::object({{"a", 1}}));
    const auto eventRecord = recordOf<NodeGraphScope::local>(library.create(event).runtimeID());
    EXPECT_EQ(*eventRecord.findField("headerImageScale"), SerializedValue(static_cast<double>(0.1f)));
    EXPECT_EQ(*eventRecord.findField("headerImageOffset"), SerializedValue(0.5));
    EXPECT_EQ(*eventRecord.findField("userProperties"), SerializedValue(R"({"a":1})"));
    EXPECT_EQ(*eventRecord.findField("headerStyle"), SerializedValue("Default"));
    EXPECT_TRUE(eventRecord.findField("headerImage")->isNull());
    EXPECT_TRUE(eventRecord.getField<SerializedValue::StringList>("localFlags").empty());
}

// Whether an optional set is written depends on what it holds at the time of the run, not on
// whether it was ever filled.
TEST_F(NodeGraphFieldListTest, AnEmptiedSetIsLeftOutLikeANewOne)
{
    const auto item = makeFile();
    KeywordNodeData data;
    data.keyword = Text("sky");
    data.items.add(item);
    const auto keyword = library.create(std::move(data));
    // items is written before keyword because names are in byte order, and i sorts before k.
    EXPECT_EQ(fieldNames(recordOf<NodeGraphScope::shared>(keyword.runtimeID())), (Names{"items", "keyword"}));

    // The change goes through the node's handle to the stored data, so the next run on the same
    // node sees the empty set.
    keyword.items().remove(item);
    EXPECT_EQ(fieldNames(recordOf<NodeGraphScope::shared>(keyword.runtimeID())), (Names{"keyword"}));
}

TEST_F(NodeGraphFieldListTest, TheRootWritesKeywordsOnceItHasSome)
{
    RootNodeData data;
    data.keywords.add(library.create(KeywordNodeData{}));
    makeRoot(std::move(data));
    const auto root = library.rootNode().runtimeID();
    // A root without keywords has 15 fields in the shared scope. The keywords field makes 16, and
    // the local scope adds instance to reach 17.
    EXPECT_EQ(recordOf<NodeGraphScope::shared>(root).fields.size(), 16u);
    EXPECT_EQ(recordOf<NodeGraphScope::local>(root).fields.size(), 17u);
}

} // namespace
} // namespace quillo::node_graph_field_list_test
