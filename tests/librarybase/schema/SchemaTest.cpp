/*
 * Checks the node record tables by walking their descriptors with forEachNodeType and
 * forEachField, so a newly listed node type is covered by the generic tests without further code.
 * The walks yield a text dump for the golden file, sets of "type.field" names, ownership bit masks
 * or comparisons with a freshly made record. Literal expectations stand beside them, because a
 * comparison of the tables with themselves would not notice a changed index or default. The last
 * tests cover value types: copies of records, JsonString with its nesting limit, and the flag
 * sets.
 */
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/store/Library.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "librarybase/support/GoldenFile.h"
#include "librarybase/store/OwnershipGraph.h"

namespace quillo {
namespace {

using ::testing::ElementsAreArray;

// Besides collecting the names, this checks that the walk order, the descriptor's index and the
// lookup by index agree, so calling it is a test in itself.
template <class T>
std::vector<std::string_view> fieldNames()
{
    std::vector<std::string_view> names;
    forEachField<T>([&](auto field) {
        // The size before push_back is the number of fields already visited: the first field must
        // have index 0, the next 1, and so on without gaps.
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
    // A set makes the result independent of table order, and a failed comparison prints the names
    // of the fields concerned.
    std::set<std::string> result;
    // Each descriptor has its own static type, so the lambdas are generic and the predicate has to
    // accept any of them.
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        forEachField<T>([&](auto field) {
            if (predicate(field))
                result.insert(std::string(NodeTypeTraits<T>::kind) + "." + std::string(field.name));
        });
    });
    return result;
}

std::string_view roleName(FieldRole role)
{
    // There is no default label, so a compiler can warn about an enumerator without a case. The
    // returned words end up in the golden dump, and changing one changes the dump.
    switch (role) {
    case FieldRole::value: return "value";
    case FieldRole::flags: return "flags";
    case FieldRole::ownedNode: return "ownedNode";
    case FieldRole::reference: return "reference";
    case FieldRole::ownedContainer: return "ownedContainer";
    case FieldRole::referenceContainer: return "referenceContainer";
    }
    return "?";
}

std::string_view scopeName(FieldScope scope)
{
    switch (scope) {
    case FieldScope::shared: return "shared";
    case FieldScope::local: return "local";
    case FieldScope::runtime: return "runtime";
    }
    return "?";
}

std::string_view readName(FieldRead read)
{
    // The longest word, "required", just fills the eight characters that schemaDump gives this
    // column.
    switch (read) {
    case FieldRead::required: return "required";
    case FieldRead::optional: return "optional";
    case FieldRead::notRead: return "notRead";
    }
    return "?";
}

// The C++ type and initial value of each row as the table spells them.
struct RowText {
    // Both views point to string literals made by the preprocessor, which live for the whole
    // program, so rows can be copied freely.
    std::string_view type;
    std::string_view init;
};
// Only declared here: the macros below define one specialisation for each listed node type, and a
// call for any other type would not link.
template <class T>
std::vector<RowText> rowTexts();
// The # operator keeps the argument as it is spelled in the table, so aliases appear under their
// own name. The trailing comma makes each row one element of a braced list.
#define QUILLO_ROW_TEXT(index, name, Type, role, scope, read, init) RowText{#Type, #init},
// Pasting the type name onto QUILLO_FIELDS_ selects that type's field table, which then applies
// the row macro to each of its rows.
#define QUILLO_ROW_TEXTS(typeIndex, Type, member, kind, version)       \
    template <>                                                       \
    std::vector<RowText> rowTexts<Type>()                             \
    {                                                                 \
        return {QUILLO_FIELDS_##Type(QUILLO_ROW_TEXT)};               \
    }
// The specialisations have to be declared before schemaDump, whose use of rowTexts would otherwise
// instantiate the primary template first.
QUILLO_NODE_TYPES(QUILLO_ROW_TEXTS)
#undef QUILLO_ROW_TEXTS
#undef QUILLO_ROW_TEXT

// Every node type and field as the store's descriptors see them.
std::string schemaDump()
{
    std::string dump;
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        dump += fmt::format("{} {} version {}\n", nodeTypeIndex<T>, NodeTypeTraits<T>::kind, NodeTypeTraits<T>::version);
        const std::vector<RowText> rows = rowTexts<T>();
        // A failed expectation does not stop the walk. With too few rows, the at() call below
        // throws instead of reading past the end.
        EXPECT_EQ(rows.size(), fieldCount<T>);
        forEachField<T>([&](auto field) {
            // The spelled text and the compiled descriptor come from separate expansions and are
            // joined by index alone.
            const RowText& row = rows.at(field.index);
            // The widths are minimums: a type spelled with more than 48 characters is written in
            // full and pushes the later columns right.
            dump += fmt::format("  {:2} {:<32} {:<48} {:<18} {:<7} {:<8} = {}\n", field.index, field.name, row.type,
                                roleName(field.role), scopeName(field.scope), readName(field.read), row.init);
        });
    });
    return dump;
}

TEST(SchemaTest, TablesMatchTheGoldenDump)
{
    // The path is formed by joining adjacent literals, so the directory macro must expand to a
    // string literal.
    test::expectGolden(QUILLO_LIBRARYBASE_GOLDEN_DIR "/schema-tables.txt", schemaDump());
}

TEST(SchemaTest, FieldsInDeclarationOrder)
{
    // The order itself is checked inside fieldNames. This line adds that the walk visits as many
    // fields as fieldCount states.
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        EXPECT_EQ(fieldCount<T>, fieldNames<T>().size()) << NodeTypeTraits<T>::kind;
    });
}

TEST(SchemaTest, FieldIndicesOfChangeRecords)
{
    // These numbers are written out on purpose: a row inserted above checksum would move it from 5
    // to 6 and stop the build here, while the generic tests would still pass.
    static_assert(static_cast<std::size_t>(RootNodeData::Field::shoeBox) == 5);
    static_assert(static_cast<std::size_t>(RootNodeData::Field::likedItems) == 10);
    static_assert(static_cast<std::size_t>(RootNodeData::Field::instance) == 15);
    static_assert(static_cast<std::size_t>(FileNodeData::Field::checksum) == 5);
    static_assert(static_cast<std::size_t>(FileNodeData::Field::weakChecksum) == 6);
    static_assert(static_cast<std::size_t>(FileNodeData::Field::weakImageID) == 7);
    static_assert(static_cast<std::size_t>(CollectionNodeData::Field::shortcut) == 5);
    static_assert(static_cast<std::size_t>(TaxonomyCollectionNodeData::Field::shortcut) == 4);
    static_assert(FieldOf<EventNodeData::Field::caption>::name == "caption");
    static_assert(FieldOf<EventNodeData::Field::caption>::index == 5);
    static_assert(std::is_same_v<FieldOf<ExportedFileNodeData::Field::targetContainer>::Type, EventOrShoeBoxFolder>);
    EXPECT_EQ(fieldName<InstanceNodeData>(17), "trashCan");
    // An index that has no field name gives an empty string rather than an error.
    EXPECT_EQ(fieldName<InstanceNodeData>(19), "");
}

TEST(SchemaTest, StorageScopes)
{
    // Only fields that are stored, plus the readers of relation and edited-file records, are read.
    EXPECT_EQ(fieldsWhere([](auto f) { return f.read == FieldRead::notRead && f.scope != FieldScope::runtime; }),
              std::set<std::string>());
    // With the empty set above, this pins both directions: a field outside the runtime scope is
    // always read, and a runtime field is read only if it is one of these five.
    EXPECT_EQ(fieldsWhere([](auto f) { return f.scope == FieldScope::runtime && f.read != FieldRead::notRead; }),
              (std::set<std::string>{"fileRelation.from", "fileRelation.to", "editedFile.sourceFiles",
                                     "editedFile.sidecarFile", "editedFile.unchangedChecksum"}));
    EXPECT_EQ(FieldOf<RootNodeData::Field::keywords>::read, FieldRead::optional);
    EXPECT_EQ(FieldOf<InstanceNodeData::Field::device>::read, FieldRead::optional);
    EXPECT_EQ(FieldOf<RootNodeData::Field::instance>::read, FieldRead::required);
}

TEST(SchemaTest, OwnerListsAgreeWithTheOwningFields)
{
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
        // One bit stands for each node type, so the mask has room for 32 types. This one is filled
        // from the owner list that T declares.
        std::uint32_t listed = 0;
        // mp_for_each creates a value of every list element. Wrapping the owners in type_identity
        // makes these empty tags instead of whole records.
        boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, OwnerTypes<T>>>(
            [&](auto owner) { listed |= std::uint32_t{1} << nodeTypeIndex<typename decltype(owner)::type>; });
        // The second mask is read from the opposite side. Row o of the matrix holds the types that
        // o can own: if type 2 owns type 5, bit 5 of row 2 is set, and for T = 5 this sets bit 2.
        std::uint32_t owning = 0;
        for (std::size_t o = 0; o < nodeTypeCount; ++o)
            if (nodeOwnershipMatrix[o] & (std::uint32_t{1} << nodeTypeIndex<T>))
                owning |= std::uint32_t{1} << o;
        EXPECT_EQ(listed, owning) << NodeTypeTraits<T>::kind;
    });
    // The extra parentheses keep the preprocessor from splitting the template arguments at their
    // commas. A keyword can belong to the root or to another keyword, hence the two types below.
    EXPECT_TRUE((std::is_same_v<OwnerOf<FileNodeData>, EventOrShoeBoxFolder>));
    EXPECT_TRUE((std::is_same_v<OwnerOf<KeywordNodeData>, MultiTypes<RootNodeData, KeywordNodeData>>));
    EXPECT_TRUE((std::is_same_v<OwnerOf<ShoeBoxFolderNodeData>, Node<ShoeBoxNodeData>>));
}

TEST(SchemaTest, TypeTable)
{
    EXPECT_EQ(NodeTypeTraits<ImportNodeData>::nodeType, NodeType::import_);
    EXPECT_EQ(NodeTypeTraits<ImportNodeData>::kind, "import");
}

// Each field of a new record holds its table's initial value.
template <class T>
void expectTableInitialValues()
{
    const T record{};
    forEachField<T>([&](auto field) {
        using V = typename decltype(field)::Type;
        const V& value = record.*field.member;
        // A type without operator== cannot be compared with the table's value, so it has to be
        // empty instead. A type offering neither would not compile.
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
        // This return happens at run time, so the code below is still compiled for the listed
        // fields, and each check needs its own requires guard.
        if (special.count(field.name))
            return;
        const V& value = record.*field.member;
        // The checks are separate rather than alternatives: a field goes through every one that
        // its type supports.
        if constexpr (requires { value == V{}; }) {
            EXPECT_TRUE(value == V{}) << NodeTypeTraits<T>::kind << "." << field.name;
        }
        if constexpr (requires { value.libraryIndex(); }) {
            EXPECT_EQ(value.libraryIndex(), 0xFFFF);
        }
        // Types with a tuple_size, such as std::array, are left out because their empty() tells
        // about the fixed length, not the content.
        if constexpr (requires { value.empty(); } && !requires { std::tuple_size<V>::value; }) {
            EXPECT_TRUE(value.empty()) << NodeTypeTraits<T>::kind << "." << field.name;
        }
        // The cast also compiles for numbers and enumerations, so an enumeration outside the
        // special list must start with its zero enumerator.
        if constexpr (requires { static_cast<bool>(value); }) {
            EXPECT_FALSE(static_cast<bool>(value)) << NodeTypeTraits<T>::kind << "." << field.name;
        }
    });
}

TEST(SchemaTest, InitialValuesOfEveryType)
{
    // Names are matched without their node type, so an entry such as "viewState" exempts that
    // field in every type that has it. Exempt fields still go through the table check.
    const std::set<std::string_view> specialFields = {
        "shoeBoxLocationPattern", "eventLocationPattern", "photoStreamViewState", "viewState", "syncLimitMode",
        "syncSizeLimit", "syncMaxDays", "syncMinDate", "syncMaxDate", "keyTime", "headerStyle", "headerImageScale",
        "headerImageOffset", "userProperties", "query", "exportSettings"};
    forEachNodeType([&](auto type) {
        using T = typename decltype(type)::type;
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
    EXPECT_EQ(instance.syncSizeLimit, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(instance.syncMaxDays, std::numeric_limits<std::uint64_t>::max());
    // The years -32768 and 32767 are the limits of a signed 16-bit number, so the two dates span
    // that whole range.
    EXPECT_EQ(instance.syncMinDate, (DateTime{-32768, 1, 1, 0, 0, 0}));
    EXPECT_EQ(instance.syncMaxDate, (DateTime{32767, 12, 31, 23, 59, 59}));
    EXPECT_EQ(instance.deviceType, DeviceType::pc);
    EXPECT_EQ(instance.storageDeviceType, DriveKind::hardDisk);

    const EventNodeData event;
    EXPECT_EQ(event.headerStyle, "Default");
    EXPECT_EQ(event.headerImageScale, 1.0f);
    EXPECT_EQ(event.headerImageOffset, 0.5f);
    EXPECT_EQ(event.keyTime, (DateTime{1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(event.startTime, LocalDateTime(0, 0));
    EXPECT_EQ(event.journalSortingMode, SortingMode::viewDefined);
    EXPECT_TRUE(event.userProperties.isUndefined());
    EXPECT_TRUE(event.viewState.inJournal);

    EXPECT_TRUE(SearchResultNodeData().query.isUndefined());
    EXPECT_EQ(ExportCollectionNodeData().exportSettings, ExportSettings());
    EXPECT_EQ(ExportCollectionNodeData().targetMode, ExportTargetMode::disabled);
    // The comparison above only shows that the record holds default settings. What those defaults
    // are is pinned here, member by member.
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
    // A handle that can refer to several node types reports kind 0 while it holds none, and
    // converts to false.
    EXPECT_EQ(exported.targetContainer.kind(), 0u);
    EXPECT_FALSE(exported.targetContainer);
    EXPECT_EQ(FileRelationNodeData().relation, FileRelation::none);
}

TEST(SchemaTest, RecordsAreValues)
{
    EventNodeData original;
    // The two IDs differ only in their last number, 1 and 2, so the copy ends up with two distinct
    // files.
    original.files.add(Node<FileNodeData>(RuntimeNodeID(0, 6, 1)));
    original.caption = "Party";
    // The copy is changed after it is made. If copies shared their containers, the original would
    // then count two files as well.
    EventNodeData copy = original;
    copy.files.add(Node<FileNodeData>(RuntimeNodeID(0, 6, 2)));
    copy.caption = "Other";
    EXPECT_EQ(original.files.count(), 1u);
    EXPECT_EQ(original.caption, "Party");
    EXPECT_EQ(copy.files.count(), 2u);
}

TEST(JsonStringTest, EqualityByCompactText)
{
    const auto parsed = [](const char* text) { return JsonString(nlohmann::json::parse(text)); };
    // The texts differ only in blanks, which parsing drops, so both have the same compact form.
    EXPECT_EQ(parsed(R"({"a": [1, 2], "b": null})"), parsed(R"({"a":[1,2],"b":null})"));
    EXPECT_NE(parsed(R"({"a": 1})"), parsed(R"({"a": 2})"));
    EXPECT_EQ(JsonString(), JsonString());
    // An undefined value is not JSON null: a default-made JsonString and one made from nullptr
    // must differ.
    EXPECT_NE(JsonString(), JsonString(nullptr));
    EXPECT_EQ(JsonString::fromJson(nlohmann::json{{"x", 1}}).toJson(), (nlohmann::json{{"x", 1}}));
    EXPECT_EQ(JsonString().toString(), "undefined");
}

TEST(JsonStringTest, DeeplyNestedValuesAreRefusedInsideATask)
{
    const auto nested = [](std::size_t levels) {
        // The object is one level and the brackets are the rest: nested(3) gives {"a": [[]]}. At
        // least one level is needed, as levels - 1 would wrap around at zero.
        return nlohmann::json::parse("{\"a\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}");
    };
    // A recursive walk would need a stack frame for each of the 30,000 levels, so the depth limit
    // has to refuse the value early.
    const nlohmann::json deep = nested(30'000);
    test::runInLoop([&] {
        const std::string expected = "The JSON value nests arrays and objects more than 64 levels deep.";
        EXPECT_EQ(test::messageOf([&] { (void)JsonString::fromJson(deep); }), expected);
        EXPECT_EQ(test::messageOf([&] { (void)JsonString(nested(30'000)); }), expected);
        // The limit is inclusive: 65 levels are refused, while 64 are accepted and come back
        // unchanged.
        EXPECT_EQ(test::messageOf([&] { (void)JsonString(nested(65)); }), expected);
        EXPECT_EQ(JsonString::fromJson(nested(64)).toJson(), nested(64));
    });
}

TEST(FlagSetTest, MembersAreBitMasks)
{
    LocalFileFlagSet flags{LocalFileFlag::missing, LocalFileFlag::jitCache};
    // 129 is 128 for jitCache plus 1 for missing. Clearing missing below leaves 128, and adding
    // importing, 32, gives 160.
    EXPECT_EQ(flags.bits(), 129);
    EXPECT_TRUE(flags.has(LocalFileFlag::jitCache));
    EXPECT_FALSE(flags.has(LocalFileFlag::importing));
    // The flag none has no bit to test, so has() answers false for it whatever the set holds.
    EXPECT_FALSE(flags.has(LocalFileFlag::none));
    flags.set(LocalFileFlag::missing, false);
    EXPECT_EQ(flags, LocalFileFlagSet(LocalFileFlag::jitCache));
    EXPECT_EQ(flags.with(LocalFileFlag::importing).bits(), 160);
    EXPECT_EQ(LocalFileFlagSet::fromBits(2).bits(), 2);
    // The sets differ in storage size, so the width of each is pinned separately.
    EXPECT_EQ(sizeof(EventFlagSet), 1u);
    EXPECT_EQ(sizeof(LocalFileFlagSet), 2u);
    EXPECT_EQ(sizeof(ImportFlagsSet), 4u);
}

} // namespace
} // namespace quillo
