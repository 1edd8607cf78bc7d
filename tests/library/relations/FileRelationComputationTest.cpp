// The relation computation over the files of events: sidecars by exact
// name, RAW+JPEG pairs by weak image ID, edits by document group, the purge
// of relations not made again, and reruns that change nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/relations/FileRelationComputation.h"
#include "librarybase/support/ChangeLog.h"
#include "library/relations/RelationWorld.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Mode = FileRelationComputationMode;

// A RelationWorld that can run the computation under test. It is kept apart from the gtest fixture
// so that a table test can build a fresh one for each case, and no node, cached value or relation
// of one case reaches the next.
class Computation : public test::RelationWorld {
public:
    // Runs one event's computation to its end inside the test loop before returning, so the caller
    // can look at the relations at once.
    void compute(Node<EventNodeData> event, Mode mode)
    {
        test::runInLoop([&] {
            // The detector is initialized at the first run, after the test has made its files, and
            // kept for later runs. A test can therefore call compute several times on the same
            // world.
            if (!sources.detector.initialized())
                sources.detector.initialize(library);
            computeFileRelations(sources, event, mode);
        });
    }
    // Same as compute, but through the overload that takes no event and so covers all events added
    // to the library.
    void computeAll(Mode mode)
    {
        test::runInLoop([&] {
            if (!sources.detector.initialized())
                sources.detector.initialize(library);
            computeFileRelations(sources, mode);
        });
    }
    // A camera original: document ID equal to its original document ID.
    void camera(const std::string& name, std::uint32_t weakImageID, std::uint8_t document = 0)
    {
        // Files given the same number here become candidates for a RAW+JPEG pair.
        meta(name).weakImageID = weakImageID;
        // A test that needs an edit instead overwrites documentID afterwards, which leaves it
        // different from the original document ID.
        meta(name).documentID = test::bytes16(document);
        meta(name).originalDocumentID = test::bytes16(document);
    }
};

// The fixture is a world itself: single-scenario tests use the inherited library directly, while
// the table tests leave it empty and use a local world.
class FileRelationComputationTest : public ::testing::Test, public Computation {};

struct SidecarCase {
    const char* name;
    std::vector<std::string> files;
    // Must be in sorted order, because relations() sorts its lines and the matcher compares
    // position by position.
    std::vector<std::string> expected;
};

// Runs the full mode over a small event per case and compares the whole list of relations, so an
// unwanted extra relation fails a case just as a missing one does.
TEST_F(FileRelationComputationTest, SidecarsAndPairsByName)
{
    const std::vector<SidecarCase> cases = {
        {"sidecar of both halves of a pair",
         {"IMG_0001.JPG", "IMG_0001.CR2", "IMG_0001.xmp"},
         {"IMG_0001.CR2->IMG_0001.xmp sidecar", "IMG_0001.JPG->IMG_0001.CR2 materialization",
          "IMG_0001.JPG->IMG_0001.xmp sidecar"}},
        {"exact case only", {"b.JPG", "b.xmp", "b.JPG.xmp", "B.xmp"},
         {"b.JPG->b.JPG.xmp sidecar", "b.JPG->b.xmp sidecar"}},
        {"sidecar met before its media file", {"b.JPG.xmp", "b.xmp", "b.JPG"},
         {"b.JPG->b.JPG.xmp sidecar", "b.JPG->b.xmp sidecar"}},
        {"lower-case sidecar of an upper-case name", {"IMG_0001.JPG", "img_0001.xmp"}, {}},
        {"two media files are never sidecars", {"a.JPG", "a.TIF", "a.JPG.MOV"}, {}},
        {"any non-media extension", {"a.JPG", "a.txt"}, {"a.JPG->a.txt sidecar"}},
        {"sub-folder paths compare whole", {"x/a.JPG", "y/a.xmp", "x/a.xmp"}, {"x/a.JPG->x/a.xmp sidecar"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Computation world;
        auto event = world.addEvent("e", c.files);
        // Only these two extensions get the weak image ID 7. IMG_0001.JPG and IMG_0001.CR2
        // therefore pair up, while a.TIF and a.JPG.MOV keep the default 0 and stay out of pairing.
        for (const auto& name : c.files)
            if (name.ends_with(".JPG") || name.ends_with(".CR2"))
                world.camera(name, 7);
        world.compute(event, Mode::full);
        EXPECT_THAT(world.relations(), ElementsAreArray(c.expected));
        // Matching lines do not prove that families and relations are filed correctly, so the
        // store's own invariants are checked too.
        world.expectConsistent();
    }
}

struct PairCase {
    const char* name;
    std::vector<std::string> jpegs;
    // Compared through its first character below, so "" stands for an expected empty list of
    // relations.
    const char* expectedPartner; // "" for none
};

// With a single candidate the shared weak image ID is enough, whatever its name. With several, the
// one whose stem equals the RAW's is taken, and if none matches no pair is made rather than a
// guess.
TEST_F(FileRelationComputationTest, RawPartnerChoice)
{
    const std::vector<PairCase> cases = {
        {"one candidate of another name", {"other.JPG"}, "other.JPG"},
        {"two candidates, neither named like the RAW", {"x.JPG", "y.JPG"}, ""},
        {"two candidates, one named like the RAW", {"x.JPG", "IMG_1.JPG"}, "IMG_1.JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Computation world;
        std::vector<std::string> names = c.jpegs;
        // The RAW is the same in each case. x.JPG and y.JPG both miss its stem IMG_1, while
        // IMG_1.JPG matches it.
        names.push_back("IMG_1.CR2");
        auto event = world.addEvent("e", names);
        // All files look like camera originals of one shot, so the number of candidates and their
        // names are all that is left to decide the partner.
        for (const auto& name : names)
            world.camera(name, 5);
        world.compute(event, Mode::full);
        if (*c.expectedPartner)
            EXPECT_THAT(world.relations(),
                        ElementsAre(std::string(c.expectedPartner) + "->IMG_1.CR2 materialization"));
        else
            EXPECT_THAT(world.relations(), IsEmpty());
    }
}

// Gives each JPEG the RAW's weak image ID and document ID, then spoils one condition per file.
// Since no relation may result, one wrongly accepted candidate is enough to fail the test.
TEST_F(FileRelationComputationTest, PartnersThatDoNotQualify)
{
    auto event = addEvent("e", {"edited.JPG", "IMG_1.CR2", "trashed.JPG", "hidden.JPG", "unreadable.JPG"});
    // This JPEG would match the RAW by name and by IDs, but it is in another event, and candidates
    // are sought within one event.
    auto elsewhere = addEvent("f", {"IMG_1.JPG"});
    for (const char* name : {"edited.JPG", "IMG_1.CR2", "trashed.JPG", "hidden.JPG", "unreadable.JPG", "IMG_1.JPG"})
        camera(name, 9, 1);
    // Document ID 2 against original document ID 1 makes this an edit, no longer a camera
    // original.
    meta("edited.JPG").documentID = test::bytes16(2);
    file("trashed.JPG").flags().set(FileFlag::inTrash, true);
    file("hidden.JPG").flags().set(FileFlag::hidden, true);
    // The read of the document IDs throws. The candidate is then dropped with a log entry and the
    // pass goes on, where an escaping exception would fail the test.
    meta("unreadable.JPG").failDocumentIDs = true;
    test::LogCapture log;
    // This mode makes sidecars and pairs but no edit relations. Under full, edited.JPG shares
    // original document ID 1 with the others and could gain a derivedFrom relation that would blur
    // the result.
    compute(event, Mode::determineSidecars);
    compute(elsewhere, Mode::determineSidecars);
    EXPECT_THAT(relations(), IsEmpty());
    EXPECT_TRUE(log.contains("Failed to determing document ID of RAW/JPEG candidate: unreadable"));
}

// Counts the cache queries over two runs to show which answers are remembered in the file node: a
// nonzero ID is, a failure or a zero is not.
TEST_F(FileRelationComputationTest, WeakImageIDsFilledOnceWhateverTheMode)
{
    auto event = addEvent("e", {"a.JPG", "a.xmp", "b.JPG", "c.JPG"});
    meta("a.JPG").weakImageID = 11;
    meta("b.JPG").failWeakImageID = true;
    test::LogCapture log;
    compute(event, Mode::none);
    EXPECT_EQ(file("a.JPG").weakImageID(), 11u);
    EXPECT_EQ(file("c.JPG").weakImageID(), 0u) << "a zero answer is not stored";
    // The three are a.JPG, b.JPG and c.JPG; the failing b.JPG is counted too, since the fake
    // counts before it throws.
    EXPECT_EQ(sources.weakImageIDQueries, 3) << "only media files are asked";
    EXPECT_TRUE(log.contains(fmt::format("Failed to load weak image ID for image b.JPG ({}): cache unavailable",
                                         id(file("b.JPG")).toString())));
    EXPECT_THAT(relations(), IsEmpty()) << "none only fills in weak image IDs";
    compute(event, Mode::none);
    // The second run asks again for b.JPG, which failed, and c.JPG, which answered zero: 3 + 2 =
    // 5. Only a.JPG has a stored ID.
    EXPECT_EQ(sources.weakImageIDQueries, 5) << "a stored ID is not asked again";
}

// The JPEG and the RAW carry identical IDs, yet the edit is related to the RAW alone, and the JPEG
// is tied to the group only by its pair relation. A rendition class on the edit turns derivedFrom
// into export.
TEST_F(FileRelationComputationTest, DocumentGroups)
{
    struct Case {
        const char* name;
        const char* renditionClass;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"edit", "", {"IMG_1.JPG->IMG_1.CR2 materialization", "IMG_1.TIF->IMG_1.CR2 derivedFrom"}},
        {"rendition", "proof", {"IMG_1.JPG->IMG_1.CR2 materialization", "IMG_1.TIF->IMG_1.CR2 export"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Computation world;
        auto event = world.addEvent("e", {"IMG_1.TIF", "IMG_1.JPG", "IMG_1.CR2"});
        world.camera("IMG_1.CR2", 3, 1);
        world.camera("IMG_1.JPG", 3, 1);
        // Sharing original document ID 1 puts the TIFF into the group of the camera files; its own
        // document ID 4 marks it as an edit of them. It has no weak image ID, so it cannot join
        // the pair.
        world.meta("IMG_1.TIF").originalDocumentID = test::bytes16(1);
        world.meta("IMG_1.TIF").documentID = test::bytes16(4);
        world.meta("IMG_1.TIF").derivedFrom = test::bytes16(1);
        world.meta("IMG_1.TIF").renditionClass = c.renditionClass;
        world.compute(event, Mode::full);
        EXPECT_THAT(world.relations(), ElementsAreArray(c.expected));
    }
}

// Each case changes one property of two otherwise equal TIFFs, so the winner shows the effect of
// that property alone. The file not chosen as original is the one the relation starts from.
TEST_F(FileRelationComputationTest, OriginalRanking)
{
    struct Case {
        const char* name;
        std::function<void(Computation&)> setUp;
        // The file expected at the "to" end, or "" when no relation is expected.
        const char* original;
    };
    // Two TIFFs of one group: a.TIF met first.
    const std::vector<Case> cases = {
        {"tie keeps the first", [](auto&) {}, "a.TIF"},
        {"own document and instance ID",
         [](auto& w) {
             // Both IDs now equal the group's original document ID 1, which lifts b.TIF above
             // a.TIF although a.TIF is met first.
             w.meta("b.TIF").documentID = test::bytes16(1);
             w.meta("b.TIF").instanceID = test::bytes16(1);
         },
         "b.TIF"},
        {"no derived-from ID", [](auto& w) { w.meta("a.TIF").derivedFrom = test::bytes16(6); }, "b.TIF"},
        {"earlier modification", [](auto& w) { w.meta("b.TIF").modified = -5; }, "b.TIF"},
        {"a member whose reads fail is left out", [](auto& w) { w.meta("a.TIF").failEdit = true; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Computation world;
        auto event = world.addEvent("e", {"a.TIF", "b.TIF"});
        std::vector<std::string> order;
        event.files().get().forEach([&](Node<FileNodeData> f) { order.push_back(world.nameOf(f)); });
        // The tie case depends on a.TIF being met first, and the file set promises no such order.
        // Skipping returns from the test, so the remaining cases do not run either.
        if (order.front() != "a.TIF")
            GTEST_SKIP() << "set order differs from creation order";
        world.meta("a.TIF").originalDocumentID = test::bytes16(1);
        world.meta("b.TIF").originalDocumentID = test::bytes16(1);
        c.setUp(world);
        world.compute(event, Mode::full);
        if (!*c.original) {
            // With a.TIF's read failing, b.TIF is the only member left, and a group of one has
            // nothing to relate.
            EXPECT_THAT(world.relations(), IsEmpty());
            continue;
        }
        const std::string other = std::string(c.original) == "a.TIF" ? "b.TIF" : "a.TIF";
        EXPECT_THAT(world.relations(), ElementsAre(other + "->" + c.original + " derivedFrom"));
    }
}

// A purge removes outdated relations only of the kinds its mode computes. The test outdates a
// sidecar and an edit together, then purges in two steps to see each go separately.
TEST_F(FileRelationComputationTest, PurgeByGroup)
{
    auto event = addEvent("e", {"a.JPG", "a.xmp", "edit.TIF"});
    meta("a.JPG").originalDocumentID = test::bytes16(1);
    meta("a.JPG").documentID = test::bytes16(1);
    // Document, instance and original ID all equal 1, which ranks a.JPG as the original, so
    // edit.TIF is the file that points to it.
    meta("a.JPG").instanceID = test::bytes16(1);
    meta("edit.TIF").originalDocumentID = test::bytes16(1);
    meta("edit.TIF").documentID = test::bytes16(2);
    compute(event, Mode::full);
    ASSERT_THAT(relations(), ElementsAre("a.JPG->a.xmp sidecar", "edit.TIF->a.JPG derivedFrom"));

    // The sidecar and the edit go away on disk and in the cache.
    event.files().remove(file("a.xmp"));
    // Without an original document ID the TIFF belongs to no group, so the next full pass does not
    // make its relation again.
    meta("edit.TIF").originalDocumentID = {};
    // The mode flags are combined: relations of sidecars and pairs are recomputed and purged,
    // while edits are neither computed nor purged.
    compute(event, Mode::determineSidecars | Mode::purgeOutdated);
    EXPECT_THAT(relations(), ElementsAre("edit.TIF->a.JPG derivedFrom")) << "the edit group is left alone";

    // Taken before the purge, to compare with the family the file has once its last relation is
    // gone.
    const auto family = file("a.JPG").family();
    compute(event, Mode::full);
    EXPECT_THAT(relations(), IsEmpty());
    EXPECT_EQ(file("a.JPG").family(), family) << "files keep their family";
    EXPECT_TRUE(root.fileFamilies().get().contains(family));
}

// The same trashed sidecar is computed in an additive and in a purging mode: trashing stops the
// relation from being made again, but only the purge takes the existing one away.
TEST_F(FileRelationComputationTest, TrashedFileTakesPartInNothing)
{
    auto event = addEvent("e", {"a.JPG", "a.xmp"});
    compute(event, Mode::full);
    ASSERT_THAT(relations(), ElementsAre("a.JPG->a.xmp sidecar"));
    file("a.xmp").flags().set(FileFlag::inTrash, true);
    compute(event, Mode::fullAdditive);
    EXPECT_THAT(relations(), ElementsAre("a.JPG->a.xmp sidecar")) << "additive removes nothing";
    compute(event, Mode::full);
    EXPECT_THAT(relations(), IsEmpty());
}

// The overload that takes a runtime ID must find out what the node is: events and shoe box folders
// are computed, and a plain file is passed over.
TEST_F(FileRelationComputationTest, ContainersByID)
{
    auto event = addEvent("e", {"a.JPG", "a.xmp"});
    // addEvent fills events only, so the folder's files are made by hand.
    FileNodeData loose;
    loose.path = NodePath("s.JPG");
    auto shoeBoxFile = library.create(std::move(loose));
    FileNodeData side;
    side.path = NodePath("s.xmp");
    auto shoeBoxSidecar = library.create(std::move(side));
    ShoeBoxFolderNodeData folderData;
    folderData.files.add(shoeBoxFile);
    folderData.files.add(shoeBoxSidecar);
    auto folder = library.create(std::move(folderData));
    root.shoeBox().folders().add(folder);
    // Registered by hand as well, since nameOf would otherwise list these files as "?".
    byName["s.JPG"] = shoeBoxFile;
    byName["s.xmp"] = shoeBoxSidecar;
    // compute takes an event node, so the calls by ID set up the loop and the detector themselves.
    test::runInLoop([&] {
        sources.detector.initialize(library);
        computeFileRelations(sources, file("a.JPG").runtimeID(), Mode::full);
        EXPECT_THAT(relations(), IsEmpty()) << "a file is no container";
        computeFileRelations(sources, folder.runtimeID(), Mode::full);
        computeFileRelations(sources, event.runtimeID(), Mode::full);
    });
    EXPECT_THAT(relations(), ElementsAre("a.JPG->a.xmp sidecar", "s.JPG->s.xmp sidecar"));
}

// A rerun must find its earlier relations instead of replacing them. Recreated nodes would list
// the same names, which is why changes and node counts are watched besides relations().
TEST_F(FileRelationComputationTest, UnchangedRerunChangesNothing)
{
    addEvent("e", {"IMG_1.JPG", "IMG_1.CR2", "IMG_1.xmp", "IMG_1.TIF"});
    addEvent("f", {"b.JPG", "b.JPG.xmp"});
    camera("IMG_1.JPG", 4, 1);
    camera("IMG_1.CR2", 4, 1);
    meta("IMG_1.TIF").originalDocumentID = test::bytes16(1);
    meta("IMG_1.TIF").documentID = test::bytes16(3);
    computeAll(Mode::full);
    const auto first = relations();
    // Event e gives five: the JPG+CR2 pair, IMG_1.xmp as sidecar of the JPG, the CR2 and the TIF,
    // and the TIF's edit relation. Event f adds b.JPG with b.JPG.xmp, which makes six.
    ASSERT_EQ(first.size(), 6u);

    // Attached after the first run, so that it records the rerun alone.
    test::ChangeLog log(library);
    log.all<FileNodeData, FileFamilyNodeData, FileRelationNodeData>();
    // relations() shows just what is filed under the root; the counts would also reveal a relation
    // or family node created and left unfiled.
    const auto nodes = library.nodeCount<FileRelationNodeData>() + library.nodeCount<FileFamilyNodeData>();
    computeAll(Mode::full);
    EXPECT_THAT(log.lines, IsEmpty());
    EXPECT_EQ(library.nodeCount<FileRelationNodeData>() + library.nodeCount<FileFamilyNodeData>(), nodes);
    EXPECT_EQ(relations(), first);
}

} // namespace
} // namespace quillo
