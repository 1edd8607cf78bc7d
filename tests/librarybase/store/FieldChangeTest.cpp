// Field modification and its change records: what each record carries, the
// order of everything one write announces, nested writes, the previous
// values of each kind of field and how long they stay readable.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/support/ChangeLog.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using test::ChangeLog;
using test::changeLine;
using test::fieldLines;
using test::genericLine;
using test::ownerLine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Members are destroyed in reverse order: the connections go first, then the log, and the base
// class with its library last. Listeners added to connections may therefore capture the library,
// but locals they capture die before they do, when the test body ends.
class FieldChangeTest : public test::LibraryFixture {
protected:
    ChangeLog log{library};
    ConnectionContainer connections;
};
using FieldChangeDeathTest = FieldChangeTest;

// The first write of 5 happens before anything is connected, so it leaves no record. The writes
// that count are 5 over 5 and 9 over 5: both have the previous value 5, and since the typed and
// the library-wide listener each note it, previous holds four fives.
TEST_F(FieldChangeTest, AValueWriteAnnouncesItselfEvenWhenNothingChanged)
{
    const auto file = makeFile();
    file.weakImageID(5);
    std::vector<std::optional<std::uint32_t>> previous;
    std::vector<std::uint32_t> seen;
    std::vector<const void*> readers;
    connections += library.changeSignal<FileNodeData>().connect([&](const NodeChange<Node<FileNodeData>>& change) {
        EXPECT_EQ(change.node(), file);
        EXPECT_TRUE(change.containsField<FileNodeData::Field::weakImageID>());
        previous.push_back(change.previousValue<FileNodeData::Field::weakImageID>());
        seen.push_back(file.weakImageID());
        // Just the address is kept, not the reader itself. It serves to compare the two records of
        // one write; comparing addresses across writes would prove nothing, as a later reader may
        // get the address of a freed one.
        readers.push_back(change.m_prevValue.get());
    });
    connections += library.gobalChangeSignal().connect([&](const GenericNodeChange& change) {
        EXPECT_EQ(change.node(), file.runtimeID());
        previous.push_back(change.previousValue<FileNodeData::Field::weakImageID>());
        readers.push_back(change.m_prevValue.get());
    });
    log.all();

    file.weakImageID(5);
    file.weakImageID(9);
    EXPECT_THAT(previous, ElementsAre(5u, 5u, 5u, 5u));
    EXPECT_THAT(seen, ElementsAre(5u, 9u)) << "listeners read the new value";
    ASSERT_EQ(readers.size(), 4u);
    EXPECT_EQ(readers[0], readers[1]) << "both records of one write share one reader";
    EXPECT_EQ(readers[2], readers[3]);
    // One write yields two lines, the typed record and then the generic one. Two writes to the
    // same field must therefore repeat the same pair, whatever values were written.
    const auto once = fieldLines(file, 7);
    EXPECT_THAT(log.take(), ElementsAre(once[0], once[1], once[0], once[1]));
}

// The handles here are built from bare numbers and name no created node, because containsField
// works from the record alone. The middle number is the type: 6 for files, 3 for instances.
TEST_F(FieldChangeTest, ContainsFieldComparesTypeAndIndex)
{
    const Node<FileNodeData> file(RuntimeNodeID(0, 6, 1));
    const Node<InstanceNodeData> instance(RuntimeNodeID(0, 3, 1));
    for (std::uint64_t field = 0; field < 9; ++field)
        EXPECT_EQ(NodeChange<Node<FileNodeData>>(file, field, {}).containsField<FileNodeData::Field::weakImageID>(),
                  field == 7);
    EXPECT_TRUE(GenericNodeChange(file.runtimeID(), 7, {}).containsField<FileNodeData::Field::weakImageID>());
    EXPECT_FALSE(GenericNodeChange(instance.runtimeID(), 7, {}).containsField<FileNodeData::Field::weakImageID>());
    // Field 0 matches loadURL by index, but the node is a file and loadURL belongs to the root
    // type. A generic record has to compare the type as well, or equal indices of unrelated types
    // would be confused.
    EXPECT_FALSE(GenericNodeChange(file.runtimeID(), 0, {}).containsField<RootNodeData::Field::loadURL>());

    const NodeChange<Node<RootNodeData>> defaultChange;
    const GenericNodeChange defaultGeneric;
    EXPECT_FALSE(defaultChange.node());
    EXPECT_EQ(defaultChange.field(), 0u);
    // A default record has field 0, which is the index of loadURL. The typed record knows its node
    // type from its template argument and so matches even with a null node; the generic one can
    // learn the type from its node alone and does not.
    EXPECT_TRUE(defaultChange.containsField<RootNodeData::Field::loadURL>());
    EXPECT_FALSE(defaultGeneric.containsField<RootNodeData::Field::loadURL>()) << "its node is null";
    EXPECT_FALSE(defaultChange.previousValue<RootNodeData::Field::loadURL>().has_value());
    EXPECT_FALSE(defaultGeneric.previousValue<RootNodeData::Field::loadURL>().has_value());
}

// Copies of the records are kept past their delivery, and further writes follow before they are
// read. The write of second must still report first, and the zero write must still report second,
// so a reader cannot simply look at the field's current value.
TEST_F(FieldChangeTest, AValueReaderOutlivesLaterWrites)
{
    const auto instance = library.create(InstanceNodeData{});
    FixedBytes<64> first{};
    first.fill(1);
    instance.lastSyncRev(first);
    std::vector<NodeChange<Node<InstanceNodeData>>> kept;
    connections += library.changeSignal<InstanceNodeData>().connect(
        [&](const NodeChange<Node<InstanceNodeData>>& change) { kept.push_back(change); });
    FixedBytes<64> second{};
    second.fill(2);
    instance.lastSyncRev(second);
    instance.lastSyncRev(FixedBytes<64>{});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].previousValue<InstanceNodeData::Field::lastSyncRev>(), first);
    EXPECT_EQ(kept[1].previousValue<InstanceNodeData::Field::lastSyncRev>(), second);
    EXPECT_EQ(kept[0].field(), 10u);
}

// Replacing a with b first announces the release of a, then the adoption of b, and the field's own
// records last. The log starts after a was set, so a's adoption is not among the lines.
TEST_F(FieldChangeTest, OwnedSingleNodeFieldsMoveTheirNodesAfterTheWrite)
{
    const auto root = makeRoot();
    const auto a = library.create(ShoeBoxNodeData{});
    const auto b = library.create(ShoeBoxNodeData{});
    root.shoeBox(a);
    log.all<ShoeBoxNodeData>();
    std::vector<Node<ShoeBoxNodeData>> seenByOwnerListener;
    // Reads the field back in the middle of the write. Both owner changes must already see b,
    // unlike an add to a set field, where the owner change goes out while the set still lacks the
    // node (see OneWriteAnnouncesOwnersThenURLThenItsRecords).
    connections += library.ownerChangeSignal<ShoeBoxNodeData>().connect(
        [&](const NodeOwnerChange&) { seenByOwnerListener.push_back(root.shoeBox()); });

    root.shoeBox(b);
    EXPECT_THAT(log.take(), ElementsAre(ownerLine(a, root, Node<RootNodeData>()), ownerLine(b, Node<RootNodeData>(), root),
                                        changeLine(root, 5), genericLine(root.runtimeID(), 5)));
    EXPECT_THAT(seenByOwnerListener, ElementsAre(b, b)) << "the field holds the new node already";
    EXPECT_EQ(ownerID(a), RuntimeNodeID());
    EXPECT_EQ(ownerID(b), root.runtimeID());

    root.shoeBox(b);
    EXPECT_THAT(log.take(), ElementsAreArray(fieldLines(root, 5))) << "the same node: no owner change";
    // Writing a null node is how the field is emptied; it releases b and adopts nothing.
    root.shoeBox(Node<ShoeBoxNodeData>());
    EXPECT_EQ(ownerID(b), RuntimeNodeID());
    expectConsistent();
}

// The file theirs belongs to another event, yet may serve as this event's header image. The log
// also listens to owner changes of files, so a mistaken adoption would show up as an extra line
// before the two field records.
TEST_F(FieldChangeTest, AReferenceWriteChangesNoOwner)
{
    const auto mine = makeFile();
    const auto theirs = makeFile();
    const auto event = makeEvent("", {mine});
    const auto other = makeEvent("", {theirs});
    log.all<FileNodeData>();
    event.headerImage(theirs);
    EXPECT_THAT(log.take(), ElementsAreArray(fieldLines(event, 13)));
    EXPECT_EQ(ownerID(theirs), other.runtimeID());
}

TEST_F(FieldChangeTest, ACallersModifierChangesTheValueInPlace)
{
    // The import transfer: clear "importing", and "missing" unless "jitCache" is set.
    const auto transfer = [](LocalFileFlagSet& flags) {
        if (!flags.has(LocalFileFlag::jitCache))
            flags.set(LocalFileFlag::missing, false);
        flags.set(LocalFileFlag::importing, false);
    };
    struct Case {
        std::uint16_t before;
        std::uint16_t after;
    };
    // 33 is 32 + 1: jitCache is not set, so both importing (32) and missing (1) are cleared and 0
    // remains. 161 adds jitCache (128), so missing stays and just 32 goes, which leaves 129. With
    // 0 the modifier has nothing to clear, but a record must still go out.
    for (const Case c : {Case{33, 0}, Case{161, 129}, Case{0, 0}}) {
        const auto file = makeFile();
        file.localFlags(LocalFileFlagSet::fromBits(c.before));
        std::optional<LocalFileFlagSet> previous;
        // Connected after the starting flags were written, so that previous can come from the
        // modifyField call alone. The listener refers to a variable of this loop round and has to
        // be disconnected before the round ends.
        Connection connection = library.changeSignal<FileNodeData>().connect([&](const NodeChange<Node<FileNodeData>>& change) {
            previous = change.previousValue<FileNodeData::Field::localFlags>();
        });
        modifyField<FileNodeData::Field::localFlags>(file, transfer);
        connection.disconnect();
        EXPECT_EQ(file.localFlags().get().bits(), c.after) << c.before;
        EXPECT_EQ(previous, LocalFileFlagSet::fromBits(c.before)) << "also when no bit changed";
    }
    // A modifier may also map the old value to the new one.
    const auto file = makeFile();
    // This modifier takes the value by copy and returns the new one, where transfer above changed
    // it through a reference. A new file has the ID 0, so the result is 0 + 4.
    modifyField<FileNodeData::Field::weakImageID>(file, [](std::uint32_t id) { return id + 4; });
    EXPECT_EQ(file.weakImageID(), 4u);
}

// The modifier assigns "half" before it throws, so the test would notice a half-done change
// reaching the node. The caption must still read as empty, and neither a typed nor a generic
// record may have gone out.
TEST_F(FieldChangeTest, AModifierThatThrowsChangesNothing)
{
    const auto file = makeFile("a.jpg");
    log.all<FileNodeData>();
    EXPECT_THROW(modifyField<FileNodeData::Field::caption>(file,
                                                          [](Text& caption) {
                                                              caption = "half";
                                                              throw std::runtime_error("no");
                                                          }),
                 std::runtime_error);
    EXPECT_EQ(file.caption(), "");
    EXPECT_THAT(log.lines, IsEmpty());
}

// Owner changes first (while the field still holds its old value), then the
// URL update, then NodeChange, then GenericNodeChange.
TEST_F(FieldChangeTest, OneWriteAnnouncesOwnersThenURLThenItsRecords)
{
    const auto file = makeFile("a.jpg");
    const auto event = makeEvent("2020/Party");
    RootNodeData rootData;
    rootData.events.add(event);
    makeRoot(std::move(rootData));
    log.all<FileNodeData>();
    // The URL is put together from the library's folder, the event's path and the file's path, so
    // the file has it just as long as it belongs to the event.
    const URLNode url = test::fileURL("/photos/lib/2020/Party/a.jpg");
    std::vector<std::string> observed;
    // Runs between the two halves of the add: the file's owner is stored already, so its full URL
    // resolves, while the event's set does not contain the file yet.
    connections += library.ownerChangeSignal<FileNodeData>().connect([&](const NodeOwnerChange&) {
        observed.push_back(fmt::format("owner: held {}, url {}", event.files().get().contains(file),
                                       file.tryGetURL() == url));
    });
    // By the time of this record the set holds the file and the URL map finds it, so a listener
    // may look the file up by its new URL.
    connections += library.changeSignal<EventNodeData>().connect([&](const NodeChange<Node<EventNodeData>>&) {
        observed.push_back(fmt::format("change: held {}, found {}", event.files().get().contains(file),
                                       library.getNodeByURL(url) == file.runtimeID()));
    });

    event.files().add(file);
    EXPECT_THAT(log.take(), ElementsAre(ownerLine(file, Node<EventNodeData>(), event), changeLine(event, 16),
                                        genericLine(event.runtimeID(), 16)));
    EXPECT_THAT(observed, ElementsAre("owner: held false, url true", "change: held true, found true"));

    // A location write updates the map before its records go out.
    observed.clear();
    // The lookup runs inside the listener, with the new URL written out in full. If the map were
    // updated after the records, it would find nothing here and the line would read false.
    connections += library.changeSignal<FileNodeData>().connect([&](const NodeChange<Node<FileNodeData>>& change) {
        if (change.containsField<FileNodeData::Field::path>())
            observed.push_back(fmt::format("path: found {}", library.getNodeByURL(test::fileURL(
                                                                 "/photos/lib/2020/Party/b.jpg")) == file.runtimeID()));
    });
    file.path(NodePath("b.jpg"));
    EXPECT_THAT(observed, ElementsAre("path: found true"));
}

// The typed listener writes the description while the caption's write is still being announced.
// The nested write runs to its end first, so the library-wide signal reports field 6, the
// description, before field 5, the caption, although the caption was written first.
TEST_F(FieldChangeTest, ANestedWriteIsAnnouncedCompletelyFirst)
{
    const auto event = makeEvent("");
    log.generic();
    connections += library.changeSignal<EventNodeData>().connect([&](const NodeChange<Node<EventNodeData>>& change) {
        // This condition ends the recursion. Writing the description calls the same listener
        // again, and since a write is announced even when the value stays the same, an
        // unconditional write here would call itself without end.
        if (change.containsField<EventNodeData::Field::caption>())
            event.description("follows the caption");
    });
    std::vector<std::optional<Text>> previousCaptions;
    connections += library.gobalChangeSignal().connect([&](const GenericNodeChange& change) {
        if (change.containsField<EventNodeData::Field::caption>())
            previousCaptions.push_back(change.previousValue<EventNodeData::Field::caption>());
    });
    event.caption("Party");
    EXPECT_THAT(log.take(), ElementsAre(genericLine(event.runtimeID(), 6), genericLine(event.runtimeID(), 5)));
    EXPECT_THAT(previousCaptions, ElementsAre(Text()));
    EXPECT_EQ(event.description(), "follows the caption");
}

TEST_F(FieldChangeTest, TheLibraryWideSignalTakesAPlainFunctionWithABoundPointer)
{
    const auto file = makeFile();
    int changes = 0;
    // The unary plus turns the lambda into a plain function pointer. The address given as second
    // argument is handed to the function after the record on each call, so the function needs no
    // captures to reach the counter.
    connections += library.gobalChangeSignal().connect(
        +[](GenericNodeChange, int* counter) { ++*counter; }, &changes);
    file.caption("x");
    file.flags().hidden(true);
    EXPECT_EQ(changes, 2);
    // The fixture's log subscribes when one of its recording methods is called. This test calls
    // none, so its own connection is the single one.
    EXPECT_EQ(library.gobalChangeSignal().size(), 1u);
}

TEST_F(FieldChangeTest, OwnerChangeSignalsExistOnRequestOnly)
{
    const auto event = makeEvent("");
    const auto file = makeFile();
    event.files().add(file); // no file signal yet: nobody hears it
    event.files().remove(file);
    // The add and remove above ran without a signal, and asking for it now must not replay them.
    // Naming the type by its data or by its handle gives the same signal object, so listeners
    // connected either way hear the same changes.
    auto& signal = library.ownerChangeSignal<FileNodeData>();
    EXPECT_EQ(&signal, &library.ownerChangeSignal<Node<FileNodeData>>());
    log.owners<FileNodeData>();
    event.files().add(file);
    EXPECT_THAT(log.take(), ElementsAre(ownerLine(file, Node<EventNodeData>(), event)));
}

// The previous set stays readable as long as a record holding it lives,
// however the field changes later.
TEST_F(FieldChangeTest, APreviousSetOutlivesItsWrite)
{
    const auto a = makeFile();
    const auto b = makeFile();
    const auto c = makeFile();
    const auto event = makeEvent("", {a});
    // The kept records are the sole holders of the old sets after the four writes. The sets before
    // each write are {a}, {a, b}, {a, b, c} and {b, c}; a write that changed a shared set in place
    // would show through in an earlier record.
    std::vector<NodeChange<Node<EventNodeData>>> kept;
    connections += library.changeSignal<EventNodeData>().connect(
        [&](const NodeChange<Node<EventNodeData>>& change) { kept.push_back(change); });
    event.files().add(b);
    event.files().add(c);
    event.files().remove(a);
    event.files().removeAll();
    const auto previous = [&](std::size_t i) {
        std::vector<RuntimeNodeID> result;
        kept.at(i).previousValue<EventNodeData::Field::files>()->forEach(
            [&](Node<FileNodeData> file) { result.push_back(file.runtimeID()); });
        return result;
    };
    EXPECT_THAT(previous(0), ElementsAre(a.runtimeID()));
    EXPECT_THAT(previous(1), ElementsAre(a.runtimeID(), b.runtimeID()));
    EXPECT_THAT(previous(2), ElementsAre(a.runtimeID(), b.runtimeID(), c.runtimeID()));
    EXPECT_THAT(previous(3), ElementsAre(b.runtimeID(), c.runtimeID()));
    EXPECT_EQ(kept[0].previousValue<EventNodeData::Field::files>()->libraryIndex(), library.index());
    EXPECT_TRUE(event.files().get().empty());
    // The emptied set reports 0xFFFF instead of the library's index, whereas the old set in the
    // first record above still reports the library it belonged to.
    EXPECT_EQ(event.files().get().libraryIndex(), 0xFFFF);
}

TEST_F(FieldChangeTest, APreviousMultiMapIsTheMapBeforeTheChange)
{
    const auto root = makeRoot();
    const NodeID key = NodeID::generate();
    const auto r1 = library.create(FileRelationNodeData{});
    const auto r2 = library.create(FileRelationNodeData{});
    std::vector<GenericNodeChange> kept;
    std::vector<std::size_t> duringDelivery;
    // The listener takes each record to be about fileRelations without asking containsField. That
    // holds here because the four writes after the connect all go to that field; add a write to
    // another field and this needs a check.
    connections += library.gobalChangeSignal().connect([&](const GenericNodeChange& change) {
        kept.push_back(change);
        duringDelivery.push_back(change.previousValue<RootNodeData::Field::fileRelations>()->count());
    });
    root.fileRelations().add(key, r1); // the field had no map
    root.fileRelations().add(key, r2);
    root.fileRelations().remove(key, r1);
    root.fileRelations().removeAll(key);
    // Counts of the map before each write: no map yet counts as 0, then r1 alone, then r1 and r2,
    // then r2 alone once r1 is removed.
    EXPECT_THAT(duringDelivery, ElementsAre(0u, 1u, 2u, 1u));
    const auto previousItems = [&](std::size_t i) {
        auto map = *kept.at(i).previousValue<RootNodeData::Field::fileRelations>();
        std::vector<RuntimeNodeID> result;
        // The record of the first add has a previous value, but that value has no map behind it,
        // so its items are not asked for.
        if (map.hasMap())
            for (auto relation : map.getItems(key))
                result.push_back(relation.runtimeID());
        return result;
    };
    // Read after all four changes: each still shows its own before-state.
    EXPECT_THAT(previousItems(0), IsEmpty());
    EXPECT_THAT(previousItems(1), ElementsAre(r1.runtimeID()));
    EXPECT_THAT(previousItems(2), ::testing::UnorderedElementsAre(r1.runtimeID(), r2.runtimeID()));
    EXPECT_THAT(previousItems(3), ElementsAre(r2.runtimeID()));
    EXPECT_TRUE(root.fileRelations().getItems(key).empty());
}

TEST_F(FieldChangeTest, AListenerSeesTheNewFlagsAndTheWholePreviousSet)
{
    const auto file = makeFile();
    file.localFlags().missing(true);
    std::vector<std::string> seen;
    connections += library.changeSignal<FileNodeData>().connect([&](const NodeChange<Node<FileNodeData>>& change) {
        // The setters below write a single flag each, but the record carries the whole set from
        // before. The file itself is read for the right-hand side, so each line shows the complete
        // set on both sides of the change.
        seen.push_back(formatFlagSet(*change.previousValue<FileNodeData::Field::localFlags>()) + " -> " +
                       file.localFlags().toString());
    });
    file.localFlags().notDownloaded(true);
    file.localFlags().missing(false);
    EXPECT_THAT(seen, ElementsAre("(missing) -> (missing|notDownloaded)", "(missing|notDownloaded) -> (notDownloaded)"));
}

TEST_F(FieldChangeDeathTest, Contracts)
{
    const Node<FileNodeData> null;
    EXPECT_DEATH(null.weakImageID(1), "Accessing null node");
    EXPECT_DEATH(modifyField<FileNodeData::Field::weakImageID>(null, [](std::uint32_t& id) { ++id; }),
                 "Accessing null node");
    // Library index 1000 is not in use on this thread, so the handle is not null but leads to no
    // library. It must end with a message of its own rather than that of the null handle.
    EXPECT_DEATH(modifyField<FileNodeData::Field::weakImageID>(Node<FileNodeData>(RuntimeNodeID(1000, 6, 0)),
                                                               [](std::uint32_t& id) { ++id; }),
                 "Library index out of bounds!\\?");
    // An instance's trash can that another instance owns.
    const auto trashCan = library.create(TrashCanNodeData{});
    InstanceNodeData data;
    // Creating the instance adopts the trash can, so first owns it from here on. The setter of
    // second must refuse it and name both instances, the present owner first.
    data.trashCan = trashCan;
    const auto first = library.create(std::move(data));
    const auto second = library.create(InstanceNodeData{});
    // The library index may differ when a death test re-runs in a fresh process.
    EXPECT_DEATH(second.trashCan(trashCan),
                 fmt::format("trashCan node still owned by another node\\.\\([0-9]+:3:{}\\)<->\\([0-9]+:3:{}\\)",
                             first.runtimeID().node(), second.runtimeID().node()));
    // Reading the previous value of another field than the one changed.
    NodeChange<Node<FileNodeData>> change;
    // Copies the record out, so that it can be read after the write has ended. It is about
    // weakImageID; asking it for the path is a caller's mistake and ends the process instead of
    // giving back no value.
    connections += library.changeSignal<FileNodeData>().connect(
        [&](const NodeChange<Node<FileNodeData>>& c) { change = c; });
    const auto file = makeFile();
    file.weakImageID(3);
    EXPECT_DEATH(change.previousValue<FileNodeData::Field::path>(),
                 "Reading the previous value of a field the change record is not about\\.");
}

} // namespace
} // namespace quillo
