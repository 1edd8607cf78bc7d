// Flag fields through NodeBitFlags: member tests and setters, which write
// only when a bit changes, the field index of each write, the URL update of
// a file's flags, and the text form.
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/support/ChangeLog.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using test::ChangeLog;
using test::fieldLines;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class NodeBitFlagsTest : public test::LibraryFixture {
protected:
    // Listens to the fixture's library, which as a member of the base class is constructed before
    // the log and destroyed after it.
    ChangeLog log{library};
};
using NodeBitFlagsDeathTest = NodeBitFlagsTest;

// What a setter run leaves behind. The record lines are those that a write of the field would
// emit, worked out from the node and the field index whether or not the setter wrote. The caller
// decides if they are to be expected.
struct Outcome {
    std::vector<std::string> recordsOfAWrite;
    unsigned bitsAfter;
};

// A new node of type T whose flag field F holds "before" (set without a
// record), then the setter on its accessor.
template <auto F, class Setter>
Outcome runSetter(Library& library, unsigned before, Setter setter)
{
    using Info = FieldOf<F>;
    using T = typename Info::Data;
    const auto node = library.create(T{});
    // Assigning to the stored data goes round the accessor, so the log sees nothing of it. The
    // cast fits the value to the bit type of the field, and fromBits also takes bits that have no
    // name.
    library.getData<T>(node.runtimeID()).*Info::member = Info::Type::fromBits(static_cast<typename Info::Type::Bits>(before));
    // The accessor is built from the data type and the field index, not through the node's named
    // method, so one template serves the flag fields of all the node types in the table.
    const NodeBitFlags<T, Info::index> flags(node);
    setter(flags);
    return {fieldLines(node, Info::index), flags.get().bits()};
}

TEST_F(NodeBitFlagsTest, MemberSettersWriteOnlyWhenTheBitChanges)
{
    struct Case {
        const char* name;
        unsigned before;
        // The std::function hides the node type, which lets runs on files, events, folders and
        // others stand in one table.
        std::function<Outcome(Library&, unsigned)> run;
        unsigned after;
        bool writes;
    };
    using F = FileNodeData::Field;
    using E = EventNodeData::Field;
    // The bits outside the one being set must survive. Adding notDownloaded (512) to missing (1)
    // gives 513, clearing missing from 513 leaves 512, and removeIfDuplicate (8) on the unnamed
    // bit 2 gives 10. Setting a bit that is set already, or clearing one that is clear, must leave
    // the log empty.
    const std::vector<Case> cases = {
        {"missing set again", 1, [](Library& l, unsigned b) { return runSetter<F::localFlags>(l, b, [](auto f) { f.missing(true); }); }, 1, false},
        {"missing cleared while clear", 0, [](Library& l, unsigned b) { return runSetter<F::localFlags>(l, b, [](auto f) { f.missing(false); }); }, 0, false},
        {"missing cleared", 1, [](Library& l, unsigned b) { return runSetter<F::localFlags>(l, b, [](auto f) { f.missing(false); }); }, 0, true},
        {"notDownloaded added to missing", 1, [](Library& l, unsigned b) { return runSetter<F::localFlags>(l, b, [](auto f) { f.notDownloaded(true); }); }, 513, true},
        {"missing cleared from missing|notDownloaded", 513, [](Library& l, unsigned b) { return runSetter<F::localFlags>(l, b, [](auto f) { f.missing(false); }); }, 512, true},
        {"an unnamed bit survives", 2, [](Library& l, unsigned b) { return runSetter<F::localFlags>(l, b, [](auto f) { f.removeIfDuplicate(true); }); }, 10, true},
        {"the generic setter", 0, [](Library& l, unsigned b) { return runSetter<F::flags>(l, b, [](auto f) { f.set(FileFlag::hidden, true); }); }, 1, true},
        {"storeRemotely on dirty|storeLocally", 3, [](Library& l, unsigned b) { return runSetter<E::runtimeFlags>(l, b, [](auto f) { f.storeRemotely(true); }); }, 7, true},
        {"referenced cleared from missing|referenced", 3, [](Library& l, unsigned b) { return runSetter<E::localFlags>(l, b, [](auto f) { f.referenced(false); }); }, 1, true},
        {"an event's inTrash", 0, [](Library& l, unsigned b) { return runSetter<E::flags>(l, b, [](auto f) { f.inTrash(true); }); }, 2, true},
        {"online", 0, [](Library& l, unsigned b) { return runSetter<InstanceNodeData::Field::runtimeFlags>(l, b, [](auto f) { f.online(true); }); }, 1, true},
        {"finished", 0, [](Library& l, unsigned b) { return runSetter<ImportNodeData::Field::flags>(l, b, [](auto f) { f.finished(true); }); }, 1, true},
        {"fixed, of an enumeration without none", 0, [](Library& l, unsigned b) { return runSetter<KeywordNodeData::Field::flags>(l, b, [](auto f) { f.fixed(true); }); }, 1, true},
        {"a folder's dirty", 0, [](Library& l, unsigned b) { return runSetter<ShoeBoxFolderNodeData::Field::runtimeFlags>(l, b, [](auto f) { f.dirty(true); }); }, 1, true},
        {"suspended", 0, [](Library& l, unsigned b) { return runSetter<AutoImportNodeData::Field::flags>(l, b, [](auto f) { f.suspended(true); }); }, 32, true},
    };
    log.all();
    for (const Case& c : cases) {
        // The node is created inside the run, with the log already listening, so an empty log also
        // shows that creation adds no line.
        const Outcome outcome = c.run(library, c.before);
        EXPECT_EQ(outcome.bitsAfter, c.after) << c.name;
        if (c.writes)
            EXPECT_THAT(log.take(), ElementsAreArray(outcome.recordsOfAWrite)) << c.name;
        else
            EXPECT_THAT(log.take(), IsEmpty()) << c.name;
    }
}

TEST_F(NodeBitFlagsTest, MemberTestsReadTheCurrentField)
{
    const auto file = makeFile();
    const auto flags = file.localFlags();
    EXPECT_FALSE(flags.missing());
    // The accessor was fetched before this write and is not fetched again: it reads the field at
    // each test and holds no copy of the bits.
    file.localFlags(LocalFileFlagSet{LocalFileFlag::missing, LocalFileFlag::jitCache});
    EXPECT_TRUE(flags.missing());
    EXPECT_TRUE(flags.jitCache());
    EXPECT_FALSE(flags.importing());
    EXPECT_TRUE(flags.test(LocalFileFlag::missing));
    EXPECT_EQ(flags, file.localFlags());
    EXPECT_FALSE(flags == makeFile().localFlags());
    // The hash is that of the node, not one made from the two bits set above.
    EXPECT_EQ(flags.toHash(), file.toHash());
}

// A file's flags re-derive its URL before the records; an event's do not.
TEST_F(NodeBitFlagsTest, TrashFlagsAndTheURLMap)
{
    const auto file = makeFile("a.jpg");
    const auto event = makeEvent("2020/Party", {file});
    TrashCanNodeData trashData;
    // The trash path is given relative to the library's folder. A trashed file is expected there
    // under its ID with its extension kept, so a.jpg becomes the ID followed by .jpg.
    trashData.localPath = NodePath(".trash");
    trashData.files.add(file);
    InstanceNodeData instanceData;
    instanceData.trashCan = library.create(std::move(trashData));
    const auto instance = library.create(std::move(instanceData));
    RootNodeData rootData;
    rootData.events.add(event);
    rootData.instances.add(instance);
    rootData.instance = instance;
    makeRoot(std::move(rootData));
    const URLNode trashed = test::fileURL(("/photos/lib/.trash/" + id(file).toString() + ".jpg").c_str());

    std::vector<bool> mappedDuringRecord;
    ConnectionContainer connections;
    connections += library.changeSignal<FileNodeData>().connect(
        [&](const NodeChange<Node<FileNodeData>>&) { mappedDuringRecord.push_back(library.getNodeByURL(trashed) == file.runtimeID()); });
    file.flags().inTrash(true);
    EXPECT_THAT(mappedDuringRecord, ElementsAre(true));
    EXPECT_EQ(owner(file), EventOrShoeBoxFolder(event)) << "a trashed file keeps its owner";

    const URLNode eventURL = event.url();
    event.flags().inTrash(true);
    EXPECT_EQ(event.tryGetURL(), eventURL);
    EXPECT_EQ(library.getNodeByURL(eventURL), event.runtimeID());
    // The event is still flagged as trashed here, yet the file returns to the event's folder: its
    // URL follows its own flag and not that of its owner.
    file.flags().inTrash(false);
    EXPECT_EQ(file.url(), test::fileURL("/photos/lib/2020/Party/a.jpg"));
    expectConsistent();
}

TEST_F(NodeBitFlagsTest, TextForm)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Named bits come in ascending order of value, not in the order of the initializer list, so
    // notDownloaded and missing print as missing first. A bit without a name is printed as its
    // decimal value: 3 in the local file flags is missing and 2. The highest bit prints as a
    // positive number.
    const std::vector<Case> cases = {
        {formatFlagSet(LocalFileFlagSet()), "()"},
        {formatFlagSet(LocalFileFlagSet{LocalFileFlag::notDownloaded, LocalFileFlag::missing}), "(missing|notDownloaded)"},
        {formatFlagSet(LocalFileFlagSet::fromBits(3)), "(missing|2)"},
        {formatFlagSet(EventFlagSet::fromBits(0xFF)), "(hidden|inTrash|4|8|16|32|64|128)"},
        {formatFlagSet(KeywordFlagSet{KeywordFlag::fixed}), "(fixed)"},
        {formatFlagSet(ImportFlagsSet::fromBits(0x80000000u)), "(2147483648)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.expected);
    const auto file = makeFile();
    file.flags().hidden(true);
    file.flags().inTrash(true);
    // The accessors can be passed to fmt directly and print the same text as the flag sets they
    // read.
    EXPECT_EQ(fmt::format("{} {}", file.localFlags(), file.flags()), "() (hidden|inTrash)");
}

TEST_F(NodeBitFlagsDeathTest, ANullNodesAccessorFailsOnFirstUse)
{
    // Creating an accessor for a null node is allowed, and so is asking for its node. Reading,
    // setting or printing the flags ends the process, which EXPECT_DEATH observes in a child
    // process.
    const auto flags = Node<FileNodeData>().flags();
    EXPECT_FALSE(flags.node());
    EXPECT_DEATH(flags.hidden(), "Accessing null node");
    EXPECT_DEATH(flags.hidden(true), "Accessing null node");
    EXPECT_DEATH(flags.toString(), "Accessing null node");
}

} // namespace
} // namespace quillo
