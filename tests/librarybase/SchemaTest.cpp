/*
 * Pins the node record schema down by comparing what the schema templates report with literal
 * tables written out here. Most tests walk every node type with forEachNodeType and every field of
 * it with forEachField, then reduce the result to names, "type.field" sets or bit masks that can
 * be compared whole. Because the comparisons are for equality, adding, moving or reclassifying a
 * field fails until the matching table is edited too. Later tests cover the initial values of
 * records, their copying, and the JsonString and flag set types that fields use. The tests share
 * no state, so they can run in any order.
 */
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/store/Library.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using ::testing::ElementsAreArray;

// Collects the field names of one record type in visiting order, and checks on the way that the
// three sources of a field's identity agree: its descriptor's index, the lookup by index and the
// position in the walk.
template <class T>
std::vector<std::string_view> fieldNames()
{
    std::vector<std::string_view> names;
    forEachField<T>([&](auto field) {
        // Before the push, names.size() is the number of fields already visited, so the first
        // field must have index 0 and the next index 1. A gap, a repeat or a swapped pair of
        // indices fails here.
        EXPECT_EQ(field.index, names.size());
        EXPECT_EQ(fieldName<T>(field.index), field.name);
        names.push_back(field.name);
    });
    return names;
}

// "type.field" of every field whose descriptor satisfies the predicate.
template <class Predicate>
std::set<std::string> fieldsWhere(Predicate predicate)
{
    // A set makes the result independent of visiting order, so callers can group their expected
    // names as they like.
    std::set<std::string> result;
    // The argument is only a tag: its nested type names the record, and decltype reads that
    // without constructing a record. The predicate is called with a different descriptor type for
    // each field, which is why callers pass lambdas taking auto.
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        forEachField<T>([&](auto field) {
            if (predicate(field))
                result.insert(std::string(NodeTypeTraits<T>::kind) + "." + std::string(field.name));
        });
    });
    return result;
}

TEST(SchemaTest, FieldsInDeclarationOrder)
{
    using Names = std::vector<std::string_view>;
    // Keyed by the kind string, so the order of the rows is free while the order of names within a
    // row is what gets tested. A type without fields still needs its row, as fileFamily has,
    // because the lookup below uses at(), which throws for a missing key.
    const std::map<std::string_view, Names> expected = {
        {"root", {"loadURL", "name", "shoeBoxLocationPattern", "eventLocationPattern", "journalPrefillMode", "shoeBox",
                  "events", "pinnedEvents", "groupItems", "favorites", "likedItems", "hiddenItems", "fileFamilies",
                  "fileRelations", "instances", "instance", "authorizedDevices", "imports", "keywords", "editedFiles",
                  "photoStreamWorkspaceSortingMode", "photoStreamAllFilesSortingMode", "photoStreamViewState"}},
        {"shoeBox", {"localFlags", "folders"}},
        {"shoeBoxFolder", {"localPath", "path", "flags", "localFlags", "runtimeFlags", "remoteInstances", "files", "lockCounter"}},
        {"instance", {"device", "hostName", "hostID", "publicKeyHash", "deviceType", "flags", "runtimeFlags",
                      "storageDeviceName", "storageDeviceType", "storageDeviceIsSystemPartition", "lastSyncRev",
                      "lastSyncMergeRev", "syncLimitMode", "syncSizeLimit", "syncMaxDays", "syncMinDate", "syncMaxDate",
                      "trashCan", "autoImports"}},
        {"device", {"hostName", "hostID", "publicKeyHash", "deviceType"}},
        {"trashCan", {"localPath", "files"}},
        {"file", {"localFlags", "flags", "path", "family", "caption", "checksum", "weakChecksum", "weakImageID", "importSourceURL"}},
        {"fileFamily", {}},
        {"autoImport", {"flags", "url", "volumeName", "lastKnownPath", "driveKind"}},
        {"event", {"localPath", "localFlags", "flags", "runtimeFlags", "remoteInstances", "caption", "description",
                   "userProperties", "country", "startTime", "endTime", "keyTime", "headerStyle", "headerImage",
                   "headerImageScale", "headerImageOffset", "files", "journalSortingMode", "allFilesSortingMode", "viewState"}},
        {"group", {"caption", "items", "localFlags"}},
        {"collection", {"caption", "description", "userProperties", "items", "subCollections", "shortcut",
                        "journalSortingMode", "allFilesSortingMode", "viewState", "localFlags", "autoAppliedXMPData"}},
        {"taxonomyCollection", {"caption", "description", "userProperties", "items", "shortcut", "subCollections",
                                "journalSortingMode", "allFilesSortingMode", "viewState", "localFlags", "autoAppliedXMPData"}},
        {"exportCollection", {"caption", "description", "userProperties", "items", "shortcut", "journalSortingMode",
                              "allFilesSortingMode", "viewState", "exportedItems", "targetMode", "targetDirectory",
                              "exportToWorkspace", "exportSettings"}},
        {"exportedFile", {"source", "targetContainer", "targetPath", "sourceFileChecksum", "exportedFileChecksum",
                          "exportSettingsChecksum"}},
        {"searchResult", {"caption", "query"}},
        {"fileRelation", {"from", "to", "relation"}},
        {"import", {"autoImport", "date", "instance", "sourceDirectory", "flags", "files"}},
        {"keyword", {"flags", "keyword", "children", "items", "suggestedItems"}},
        {"editedFile", {"sourceFiles", "sidecarFile", "unchangedChecksum"}},
    };
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        const Names names = fieldNames<T>();
        // ElementsAreArray compares order as well as content: swapping shortcut and subCollections
        // in the collection row would fail, although both names are still there.
        EXPECT_THAT(names, ElementsAreArray(expected.at(NodeTypeTraits<T>::kind))) << NodeTypeTraits<T>::kind;
        // The compile-time count must match the number of fields the walk really visited.
        EXPECT_EQ(fieldCount<T>, names.size());
    });
}

TEST(SchemaTest, FieldIndicesOfChangeRecords)
{
    // Indices count from zero, so shoeBox, the sixth name in the root row above, is 5. These are
    // compile-time checks: inserting a field ahead of one of them stops the build instead of
    // failing a test run.
    static_assert(static_cast<std::size_t>(RootNodeData::Field::shoeBox) == 5);
    static_assert(static_cast<std::size_t>(RootNodeData::Field::likedItems) == 10);
    static_assert(static_cast<std::size_t>(RootNodeData::Field::instance) == 15);
    static_assert(static_cast<std::size_t>(FileNodeData::Field::checksum) == 5);
    static_assert(static_cast<std::size_t>(FileNodeData::Field::weakChecksum) == 6);
    static_assert(static_cast<std::size_t>(FileNodeData::Field::weakImageID) == 7);
    // The two collection types are not interchangeable by index: collection has subCollections
    // before shortcut, taxonomyCollection has them the other way round, hence 5 here and 4 on the
    // next line.
    static_assert(static_cast<std::size_t>(CollectionNodeData::Field::shortcut) == 5);
    static_assert(static_cast<std::size_t>(TaxonomyCollectionNodeData::Field::shortcut) == 4);
    static_assert(FieldOf<EventNodeData::Field::caption>::name == "caption");
    static_assert(FieldOf<EventNodeData::Field::caption>::index == 5);
    static_assert(std::is_same_v<FieldOf<ExportedFileNodeData::Field::targetContainer>::Type, EventOrShoeBoxFolder>);
    EXPECT_EQ(fieldName<InstanceNodeData>(17), "trashCan");
    // The instance type has 19 fields, so 18 is its last index and 19 is the first one out of
    // range. Such an index must give an empty name, not an error.
    EXPECT_EQ(fieldName<InstanceNodeData>(19), "");
}

TEST(SchemaTest, OwningAndReferenceFields)
{
    // The four sets below separate fields that own their nodes from fields that merely refer to
    // them, for single nodes and for containers. Similar names can fall on different sides:
    // group.items owns its nodes while collection.items only refers to them, and event.files owns
    // the files that import.files refers to.
    const std::set<std::string> ownedNodes = {"root.shoeBox", "root.likedItems", "root.hiddenItems", "instance.trashCan"};
    const std::set<std::string> references = {
        "root.instance",     "instance.device",         "file.family",     "event.headerImage",
        "exportedFile.source", "exportedFile.targetContainer", "fileRelation.from", "fileRelation.to",
        "import.autoImport", "import.instance",         "editedFile.sidecarFile"};
    const std::set<std::string> ownedContainers = {
        "root.events",     "root.groupItems",      "root.fileFamilies",    "root.fileRelations",
        "root.instances",  "root.authorizedDevices", "root.imports",       "root.keywords",
        "root.editedFiles", "instance.autoImports", "event.files",         "shoeBoxFolder.files",
        "shoeBox.folders", "keyword.children",      "group.items",         "collection.subCollections",
        "taxonomyCollection.subCollections", "exportCollection.exportedItems"};
    const std::set<std::string> referenceContainers = {
        "root.pinnedEvents",   "root.favorites",          "event.remoteInstances", "shoeBoxFolder.remoteInstances",
        "trashCan.files",      "import.files",            "editedFile.sourceFiles", "keyword.items",
        "keyword.suggestedItems", "collection.items",     "taxonomyCollection.items", "exportCollection.items"};
    // Equality works in both directions: a listed field that lost its role fails, and so does a
    // field that gained the role without being listed.
    EXPECT_EQ(fieldsWhere([](auto f) { return f.role == FieldRole::ownedNode; }), ownedNodes);
    EXPECT_EQ(fieldsWhere([](auto f) { return f.role == FieldRole::reference; }), references);
    EXPECT_EQ(fieldsWhere([](auto f) { return f.role == FieldRole::ownedContainer; }), ownedContainers);
    EXPECT_EQ(fieldsWhere([](auto f) { return f.role == FieldRole::referenceContainer; }), referenceContainers);
    const std::set<std::string> flagWords = {
        "shoeBox.localFlags", "shoeBoxFolder.flags", "shoeBoxFolder.localFlags", "shoeBoxFolder.runtimeFlags",
        "instance.flags",     "instance.runtimeFlags", "file.localFlags",      "file.flags",
        "autoImport.flags",   "event.localFlags",    "event.flags",            "event.runtimeFlags",
        "group.localFlags",   "collection.localFlags", "taxonomyCollection.localFlags", "import.flags",
        "keyword.flags"};
    EXPECT_EQ(fieldsWhere([](auto f) { return f.role == FieldRole::flags; }), flagWords);
}

TEST(SchemaTest, StorageScopes)
{
    // Only the local and runtime scopes are listed. A field with any other scope must be absent
    // from both sets, so a field that changes scope shows up as a missing or an extra name.
    const std::set<std::string> local = {
        "root.instance",        "shoeBox.localFlags",       "shoeBoxFolder.localPath", "shoeBoxFolder.localFlags",
        "instance.lastSyncRev", "instance.lastSyncMergeRev", "trashCan.localPath",     "file.localFlags",
        "file.importSourceURL", "event.localPath",          "event.localFlags",        "group.localFlags",
        "collection.localFlags", "taxonomyCollection.localFlags", "exportCollection.targetDirectory"};
    const std::set<std::string> runtime = {
        "root.loadURL",       "root.fileFamilies",    "root.fileRelations",   "root.editedFiles",
        "root.photoStreamWorkspaceSortingMode", "root.photoStreamViewState", "shoeBoxFolder.runtimeFlags",
        "shoeBoxFolder.remoteInstances", "shoeBoxFolder.lockCounter", "instance.runtimeFlags", "file.family",
        "file.weakChecksum",  "file.weakImageID",     "event.runtimeFlags",   "event.remoteInstances",
        "event.viewState",    "collection.viewState", "taxonomyCollection.viewState", "exportCollection.viewState",
        "fileRelation.from",  "fileRelation.to",      "fileRelation.relation", "editedFile.sourceFiles",
        "editedFile.sidecarFile", "editedFile.unchangedChecksum"};
    EXPECT_EQ(fieldsWhere([](auto f) { return f.scope == FieldScope::local; }), local);
    EXPECT_EQ(fieldsWhere([](auto f) { return f.scope == FieldScope::runtime; }), runtime);
    // Only fields that are stored, plus the readers of relation and edited-file records, are read.
    EXPECT_EQ(fieldsWhere([](auto f) { return f.read == FieldRead::notRead && f.scope != FieldScope::runtime; }),
              std::set<std::string>());
    // These runtime fields are the exceptions that are read all the same. The relation field of
    // fileRelation is not among them: it is runtime and marked notRead, unlike from and to beside
    // it.
    EXPECT_EQ(fieldsWhere([](auto f) { return f.scope == FieldScope::runtime && f.read != FieldRead::notRead; }),
              (std::set<std::string>{"fileRelation.from", "fileRelation.to", "editedFile.sourceFiles",
                                     "editedFile.sidecarFile", "editedFile.unchangedChecksum"}));
    // Whether a read field may be absent is a separate property from its scope: keywords is
    // optional while instance, in the same root record, is required.
    EXPECT_EQ(FieldOf<RootNodeData::Field::keywords>::read, FieldRead::optional);
    EXPECT_EQ(FieldOf<InstanceNodeData::Field::device>::read, FieldRead::optional);
    EXPECT_EQ(FieldOf<RootNodeData::Field::instance>::read, FieldRead::required);
}

TEST(SchemaTest, OwnerListsAgreeWithTheOwningFields)
{
    // Ownership is described twice, as a list of owners per type and as a matrix of what each type
    // owns. Both are turned into a mask with one bit per node type, so they can be compared
    // regardless of order.
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        std::uint32_t listed = 0;
        // mp_for_each creates a value of each list element. Wrapping the owners in type_identity
        // makes it create empty tags instead of whole node records.
        boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, OwnerTypes<T>>>(
            [&](auto owner) { listed |= std::uint32_t{1} << nodeTypeIndex<typename decltype(owner)::type>; });
        std::uint32_t owning = 0;
        // Row o of the matrix has a bit for each type that o owns, so this reads one column: the
        // owners of T. For files the bits of event and shoeBoxFolder end up set, matching the two
        // types whose files field is an owned container. The masks are 32 bits wide, which bounds
        // the number of node types they can describe.
        for (std::size_t o = 0; o < nodeTypeCount; ++o)
            if (nodeOwnershipMatrix[o] & (std::uint32_t{1} << nodeTypeIndex<T>))
                owning |= std::uint32_t{1} << o;
        EXPECT_EQ(listed, owning) << NodeTypeTraits<T>::kind;
    });
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the comma between the template arguments.
    EXPECT_TRUE((std::is_same_v<OwnerOf<FileNodeData>, EventOrShoeBoxFolder>));
    EXPECT_TRUE((std::is_same_v<OwnerOf<KeywordNodeData>, MultiTypes<RootNodeData, KeywordNodeData>>));
    // A type with a single owner gets a plain Node handle, whereas keywords, owned by the root or
    // by a parent keyword, get a MultiTypes handle.
    EXPECT_TRUE((std::is_same_v<OwnerOf<ShoeBoxFolderNodeData>, Node<ShoeBoxNodeData>>));
}

TEST(SchemaTest, TypeTable)
{
    // One version per node type, in the order forEachNodeType visits them. A new type needs its
    // number at its own position, since the vectors are compared element by element.
    const std::vector<std::uint32_t> versions = {6, 1, 1, 2, 1, 1, 3, 1, 3, 2, 1, 2, 1, 1, 1, 1, 2, 2, 2, 1};
    std::vector<std::uint32_t> actual;
    forEachNodeType([&](auto type) { actual.push_back(NodeTypeTraits<typename decltype(type)::type>::version); });
    EXPECT_EQ(actual, versions);
    EXPECT_EQ(NodeTypeTraits<ImportNodeData>::nodeType, NodeType::import_);
    // The enumerator carries a trailing underscore but the kind string does not, and it is the
    // kind string that the "type.field" names in the other tests are built from.
    EXPECT_EQ(NodeTypeTraits<ImportNodeData>::kind, "import");
}

// Each field of a new record holds its table's initial value.
template <class T>
void expectTableInitialValues()
{
    // The braces value-initialise the record, so a member without an initialiser of its own is
    // zeroed instead of being left indeterminate.
    const T record{};
    forEachField<T>([&](auto field) {
        using V = typename decltype(field)::Type;
        const V& value = record.*field.member;
        // Not every field type has an equality operator. One without it must offer empty(), or the
        // other branch does not compile, and it is then only checked for being empty.
        if constexpr (requires { value == value; }) {
            EXPECT_TRUE(value == field.initialValue()) << NodeTypeTraits<T>::kind << "." << field.name;
        } else {
            EXPECT_TRUE(value.empty()) << NodeTypeTraits<T>::kind << "." << field.name;
        }
    });
}

// Every field not listed holds its type's value-initialised value, with no
// node and no library binding.
template <class T>
void expectPlainInitialValues(const std::set<std::string_view>& special)
{
    const T record{};
    forEachField<T>([&](auto field) {
        using V = typename decltype(field)::Type;
        // The match is by field name alone, so one entry such as viewState exempts that field in
        // every record type that has it.
        if (special.count(field.name))
            return;
        const V& value = record.*field.member;
        // Each check applies only where the field's type supports the expression, so one field may
        // pass through several of them and another through none.
        if constexpr (requires { value == V{}; }) {
            EXPECT_TRUE(value == V{}) << NodeTypeTraits<T>::kind << "." << field.name;
        }
        if constexpr (requires { value.libraryIndex(); }) {
            EXPECT_EQ(value.libraryIndex(), 0xFFFF);
        }
        // Types with a tuple_size are left out because a std::array with elements reports empty()
        // as false even when all of them are zero.
        if constexpr (requires { value.empty(); } && !requires { std::tuple_size<V>::value; }) {
            EXPECT_TRUE(value.empty()) << NodeTypeTraits<T>::kind << "." << field.name;
        }
        // Numbers must be zero and handles null here. For an enumeration field it demands the
        // enumerator with value zero, so a type whose default is another enumerator has to be on
        // the special list.
        if constexpr (requires { static_cast<bool>(value); }) {
            EXPECT_FALSE(static_cast<bool>(value)) << NodeTypeTraits<T>::kind << "." << field.name;
        }
    });
}

TEST(SchemaTest, InitialValuesOfEveryType)
{
    // Fields whose initial value is not the plain one of their type, or cannot be tested as such.
    // Leaving a field out of this list is itself a claim that it starts out plain.
    const std::set<std::string_view> specialFields = {
        "shoeBoxLocationPattern", "eventLocationPattern", "photoStreamViewState", "viewState", "syncLimitMode",
        "syncSizeLimit", "syncMaxDays", "syncMinDate", "syncMaxDate", "keyTime", "headerStyle", "headerImageScale",
        "headerImageOffset", "userProperties", "query", "exportSettings"};
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        // This compares a record with its own field table, so it would still pass if both held the
        // same unintended value. The second call and the literal checks further down tie the
        // values to something outside the schema.
        expectTableInitialValues<T>();
        expectPlainInitialValues<T>(specialFields);
    });

    const RootNodeData root;
    EXPECT_EQ(root.shoeBoxLocationPattern, "<yyyy>/Individual Photos");
    EXPECT_EQ(root.eventLocationPattern, "<yyyy>/<MM>-<dd> <event caption>");
    EXPECT_FALSE(root.photoStreamViewState.scrollReferenceItem);
    EXPECT_TRUE(root.photoStreamViewState.inJournal);
    EXPECT_EQ(root.photoStreamViewState.scrollPos, 0.0);

    const InstanceNodeData instance;
    EXPECT_EQ(instance.syncLimitMode, SyncLimitMode::manual);
    // The size and day limits start at the largest 64-bit value instead of zero, and the dates at
    // the two ends of a signed 16-bit year range, which is why all four are on the special list.
    EXPECT_EQ(instance.syncSizeLimit, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(instance.syncMaxDays, std::numeric_limits<std::uint64_t>::max());
    // Parentheses keep the commas inside the braces from being taken as macro argument separators.
    EXPECT_EQ(instance.syncMinDate, (DateTime{-32768, 1, 1, 0, 0, 0}));
    EXPECT_EQ(instance.syncMaxDate, (DateTime{32767, 12, 31, 23, 59, 59}));
    EXPECT_EQ(instance.deviceType, DeviceType::pc);
    EXPECT_EQ(instance.storageDeviceType, DriveKind::hardDisk);

    const EventNodeData event;
    EXPECT_EQ(event.headerStyle, "Default");
    EXPECT_EQ(event.headerImageScale, 1.0f);
    EXPECT_EQ(event.headerImageOffset, 0.5f);
    EXPECT_EQ(event.keyTime, (DateTime{1, 1, 1, 0, 0, 0}));
    // startTime is not on the special list, so it must also equal a value-initialised
    // LocalDateTime. keyTime is on it, because it starts in year 1.
    EXPECT_EQ(event.startTime, LocalDateTime(0, 0));
    EXPECT_EQ(event.journalSortingMode, SortingMode::viewDefined);
    EXPECT_TRUE(event.userProperties.isUndefined());
    EXPECT_TRUE(event.viewState.inJournal);

    EXPECT_TRUE(SearchResultNodeData().query.isUndefined());
    EXPECT_EQ(ExportCollectionNodeData().exportSettings, ExportSettings());
    EXPECT_EQ(ExportCollectionNodeData().targetMode, ExportTargetMode::disabled);
    // The record's settings were just shown to equal default ones, so checking the members of a
    // separate default object covers the record as well.
    const ExportSettings settings;
    EXPECT_EQ(settings.imageFormat, ExportImageFormat::jpeg);
    EXPECT_EQ(settings.imageFormatQuality, 95);
    EXPECT_EQ(settings.metadataMode, ExportMetadataMode::all);
    EXPECT_TRUE(settings.excludeGPS);
    EXPECT_EQ(settings.sizeMode, ExportSizeMode::original);
    EXPECT_EQ(settings.sizeDimensionLimit, (GenVector<std::int32_t, 2>{0, 0}));
    EXPECT_EQ(settings.sizeDimension, (GenVector<std::int32_t, 2>{1, 1}));
    EXPECT_EQ(settings.sizeMegapixelLimit, 12u);
    EXPECT_TRUE(settings.filenamePattern.empty());
    EXPECT_EQ(settings.filenameStartCount, 1u);

    const ExportedFileNodeData exported;
    // An unset handle that could refer to several node types must report kind 0 as well as convert
    // to false.
    EXPECT_EQ(exported.targetContainer.kind(), 0u);
    EXPECT_FALSE(exported.targetContainer);
    EXPECT_EQ(FileRelationNodeData().relation, FileRelation::none);
}

TEST(SchemaTest, RecordsAreValues)
{
    // Copying a record must also copy the contents of its containers. The nodes are made from bare
    // ids, with no library behind them, and differ in the last number so that adding the second
    // makes a second element.
    EventNodeData original;
    original.files.add(Node<FileNodeData>(RuntimeNodeID(0, 6, 1)));
    original.caption = "Party";
    EventNodeData copy = original;
    copy.files.add(Node<FileNodeData>(RuntimeNodeID(0, 6, 2)));
    copy.caption = "Other";
    // If the copy shared its container with the original, the second add would raise this count to
    // 2.
    EXPECT_EQ(original.files.count(), 1u);
    EXPECT_EQ(original.caption, "Party");
    EXPECT_EQ(copy.files.count(), 2u);
}

TEST(JsonStringTest, EqualityByCompactText)
{
    const auto parsed = [](const char* text) { return JsonString(nlohmann::json::parse(text)); };
    // The two texts differ only in spacing, which is gone once they are parsed, so they must
    // compare equal.
    EXPECT_EQ(parsed(R"({"a": [1, 2], "b": null})"), parsed(R"({"a":[1,2],"b":null})"));
    EXPECT_NE(parsed(R"({"a": 1})"), parsed(R"({"a": 2})"));
    EXPECT_EQ(JsonString(), JsonString());
    // A default JsonString stands for undefined, which is distinct from one holding a JSON null.
    // Code that treats the two alike would lose that difference.
    EXPECT_NE(JsonString(), JsonString(nullptr));
    EXPECT_EQ(JsonString::fromJson(nlohmann::json{{"x", 1}}).toJson(), (nlohmann::json{{"x", 1}}));
    EXPECT_EQ(JsonString().toString(), "undefined");
}

TEST(JsonStringTest, DeeplyNestedValuesAreRefusedInsideATask)
{
    // Builds a value with exactly the given depth: the outer object is one level and the arrays
    // supply the rest, so 3 gives {"a": [[]]}. The argument must be at least 1, since the unsigned
    // subtraction would wrap around at 0.
    const auto nested = [](std::size_t levels) {
        return nlohmann::json::parse("{\"a\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}");
    };
    const nlohmann::json deep = nested(30'000);
    test::runInLoop([&] {
        const std::string expected = "The JSON value nests arrays and objects more than 64 levels deep.";
        // fromJson and the constructor must both refuse, and with the same message. Only the
        // exception matters here, so the result is cast to void.
        EXPECT_EQ(test::messageOf([&] { (void)JsonString::fromJson(deep); }), expected);
        EXPECT_EQ(test::messageOf([&] { (void)JsonString(nested(30'000)); }), expected);
        // This and the next line fix the boundary: one object plus 64 arrays makes 65 levels and
        // is refused, while one object plus 63 arrays makes 64 and survives the round trip
        // unchanged.
        EXPECT_EQ(test::messageOf([&] { (void)JsonString(nested(65)); }), expected);
        EXPECT_EQ(JsonString::fromJson(nested(64)).toJson(), nested(64));
    });
}

TEST(FlagSetTest, MembersAreBitMasks)
{
    LocalFileFlagSet flags{LocalFileFlag::missing, LocalFileFlag::jitCache};
    // 129 is 128 + 1. The later checks tell which is which: jitCache remains once missing is
    // cleared, and adding importing gives 160, or 128 + 32, so jitCache is 128, missing 1 and
    // importing 32.
    EXPECT_EQ(flags.bits(), 129);
    EXPECT_TRUE(flags.has(LocalFileFlag::jitCache));
    EXPECT_FALSE(flags.has(LocalFileFlag::importing));
    // Asking for none must give false even on a set with members. With a mask of zero, a test of
    // the form (bits & mask) == mask would answer true.
    EXPECT_FALSE(flags.has(LocalFileFlag::none));
    flags.set(LocalFileFlag::missing, false);
    EXPECT_EQ(flags, LocalFileFlagSet(LocalFileFlag::jitCache));
    // with() returns the extended set as a value, so the wider mask can be checked directly in the
    // expression.
    EXPECT_EQ(flags.with(LocalFileFlag::importing).bits(), 160);
    EXPECT_EQ(LocalFileFlagSet::fromBits(2).bits(), 2);
    // The sets differ in width, taking 1, 2 and 4 bytes. A flag that needs a higher bit than its
    // set's word holds would change the size checked here.
    EXPECT_EQ(sizeof(EventFlagSet), 1u);
    EXPECT_EQ(sizeof(LocalFileFlagSet), 2u);
    EXPECT_EQ(sizeof(ImportFlagsSet), 4u);
}

} // namespace
} // namespace quillo
