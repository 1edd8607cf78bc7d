// addRelation with its families, the queries over relations, and the
// workspace prefill of RAW+JPEG pairs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/relations/FileRelations.h"
#include "library/relations/RelationWorld.h"
#include "library/relations/WorkspacePrefill.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Adds relations by hand instead of computing them, so the queries are tested without cached
// metadata or the detector.
class FileRelationQueriesTest : public ::testing::Test, public test::RelationWorld {
protected:
    // Calls iterateRelatedFiles once with a lambda and once with a std::function and requires the
    // same files in the same order, so each use of this helper covers both ways to pass a
    // callback.
    std::vector<std::string> related(const std::string& name, FileRelation kind, bool invert)
    {
        std::vector<std::string> result;
        iterateRelatedFiles(file(name), kind, [&](FileNode f) { result.push_back(nameOf(f)); }, invert);
        std::vector<std::string> viaFunction;
        const std::function<void(FileNode)> callback = [&](FileNode f) { viaFunction.push_back(nameOf(f)); };
        iterateRelatedFiles(file(name), kind, callback, invert);
        EXPECT_EQ(result, viaFunction);
        return result;
    }
};

// Adding a relation that exists returns the filed node instead of a second one. What counts as the
// same depends on the kind: materialization ignores the order of the two files, a sidecar relation
// does not.
TEST_F(FileRelationQueriesTest, AddRelationReturnsTheFiledRelation)
{
    addEvent("e", {"j.JPG", "r.CR2", "s.xmp"});
    const auto first = addRelation(library, file("r.CR2"), file("j.JPG"), FileRelation::materialization);
    EXPECT_EQ(addRelation(library, file("r.CR2"), file("j.JPG"), FileRelation::materialization), first);
    EXPECT_EQ(addRelation(library, file("j.JPG"), file("r.CR2"), FileRelation::materialization), first)
        << "materialization matches either way";
    const auto sidecar = addRelation(library, file("j.JPG"), file("s.xmp"), FileRelation::sidecar);
    EXPECT_NE(addRelation(library, file("s.xmp"), file("j.JPG"), FileRelation::sidecar), sidecar)
        << "other kinds have a direction";
    // The three files hang together, so they share one family. The relations are the single
    // materialization plus the two sidecar relations of opposite direction.
    EXPECT_EQ(root.fileFamilies().get().count(), 1u);
    EXPECT_EQ(root.fileRelations().get().count(), 3u);
    expectConsistent();
}

// Relating files of two families leaves one. Members and relations of the other must move over, or
// lookups by family would lose them.
TEST_F(FileRelationQueriesTest, AddRelationMergesFamilies)
{
    addEvent("e", {"a.JPG", "a.xmp", "b.JPG", "b.xmp"});
    addRelation(library, file("a.JPG"), file("a.xmp"), FileRelation::sidecar);
    addRelation(library, file("b.JPG"), file("b.xmp"), FileRelation::sidecar);
    // Both are read before the merge, because afterwards a.JPG reports the surviving family.
    const auto gone = file("a.JPG").family();
    const auto kept = file("b.JPG").family();
    ASSERT_NE(gone, kept);

    // The family of the second file, b.JPG, survives and that of the first is dissolved.
    addRelation(library, file("a.JPG"), file("b.JPG"), FileRelation::derivedFrom);
    EXPECT_THAT(root.fileFamilies().get().count(), 1u);
    EXPECT_TRUE(root.fileFamilies().get().contains(kept));
    EXPECT_FALSE(root.fileFamilies().get().contains(gone));
    for (const char* name : {"a.JPG", "a.xmp", "b.JPG", "b.xmp"})
        EXPECT_EQ(file(name).family(), kept) << name;
    // Relations are looked up by family ID, so a.JPG's sidecar relation has to be filed anew under
    // the kept ID. With b.JPG's own and the new derivedFrom relation that makes three.
    EXPECT_EQ(root.fileRelations().getItems(id(kept)).size(), 3u);
    EXPECT_TRUE(hasRelation(file("a.JPG"), file("a.xmp"), FileRelation::sidecar));
    expectConsistent();
}

// All files but lone.JPG are in one family here, so family membership alone cannot give the
// answers: t.xmp is in j.JPG's family through r.CR2, yet it is no sidecar of j.JPG.
TEST_F(FileRelationQueriesTest, HasRelation)
{
    addEvent("e", {"j.JPG", "r.CR2", "s.xmp", "t.xmp", "lone.JPG"});
    addRelation(library, file("j.JPG"), file("r.CR2"), FileRelation::materialization);
    addRelation(library, file("j.JPG"), file("s.xmp"), FileRelation::sidecar);
    addRelation(library, file("r.CR2"), file("t.xmp"), FileRelation::sidecar);
    struct Case {
        const char* from;
        const char* to;
        FileRelation kind;
        bool expected;
    };
    const Case cases[] = {
        {"j.JPG", "r.CR2", FileRelation::materialization, true},
        {"r.CR2", "j.JPG", FileRelation::materialization, true},
        {"j.JPG", "s.xmp", FileRelation::sidecar, true},
        {"s.xmp", "j.JPG", FileRelation::sidecar, false},
        {"j.JPG", "t.xmp", FileRelation::sidecar, false},
        {"j.JPG", "r.CR2", FileRelation::sidecar, false},
        {"lone.JPG", "j.JPG", FileRelation::materialization, false},
        {"j.JPG", "lone.JPG", FileRelation::materialization, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasRelation(file(c.from), file(c.to), c.kind), c.expected)
            << c.from << " " << c.to << " " << kindName(c.kind);
}

// Without invert the walk goes from a file to the "to" ends of its relations, with invert back to
// the "from" ends. Materialization has no direction, so invert must make no difference to it.
TEST_F(FileRelationQueriesTest, IterateRelatedFiles)
{
    addEvent("e", {"j.JPG", "r.CR2", "s.xmp", "lone.JPG"});
    addRelation(library, file("j.JPG"), file("r.CR2"), FileRelation::materialization);
    addRelation(library, file("j.JPG"), file("s.xmp"), FileRelation::sidecar);
    addRelation(library, file("r.CR2"), file("s.xmp"), FileRelation::sidecar);

    EXPECT_THAT(related("j.JPG", FileRelation::sidecar, false), ElementsAre("s.xmp"));
    // One sidecar serves both halves of the pair, so the inverted walk yields two files; their
    // order is left open.
    EXPECT_THAT(related("s.xmp", FileRelation::sidecar, true), UnorderedElementsAre("j.JPG", "r.CR2"));
    EXPECT_THAT(related("s.xmp", FileRelation::sidecar, false), IsEmpty());
    for (bool invert : {false, true}) {
        EXPECT_THAT(related("j.JPG", FileRelation::materialization, invert), ElementsAre("r.CR2"));
        EXPECT_THAT(related("r.CR2", FileRelation::materialization, invert), ElementsAre("j.JPG"));
    }
    EXPECT_THAT(related("lone.JPG", FileRelation::sidecar, false), IsEmpty());
    EXPECT_TRUE(isBidiRelation(FileRelation::materialization));
    for (auto kind : {FileRelation::none, FileRelation::sidecar, FileRelation::derivedFrom, FileRelation::editSource,
                      FileRelation::export_})
        EXPECT_FALSE(isBidiRelation(kind));
}

// Of a related pair the half that is not preferred is hidden, the RAW when the mode is
// unspecified. Files without a partner stay visible whatever their type, as does the preferred
// half.
TEST_F(FileRelationQueriesTest, PrefillWorkspace)
{
    struct Case {
        WorkspacePrefillMode mode;
        std::vector<std::string> hidden;
    };
    const Case cases[] = {
        {WorkspacePrefillMode::unspecified, {"r.CR2"}},
        {WorkspacePrefillMode::preferJPEG, {"r.CR2"}},
        {WorkspacePrefillMode::preferRAW, {"j.JPG"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        test::RelationWorld world;
        // Set on the root before the prefill, which is given nothing but the files and the root
        // and takes the mode from there.
        world.root.journalPrefillMode(c.mode);
        // Only j.JPG and r.CR2 are related below. The lone JPEG and RAW, the TIFF and the movie
        // show that file type alone hides nothing.
        auto event = world.addEvent("e", {"j.JPG", "r.CR2", "lone.JPG", "lone.CR2", "t.TIF", "m.MOV"});
        addRelation(world.library, world.file("j.JPG"), world.file("r.CR2"), FileRelation::materialization);
        std::vector<FileNode> files;
        event.files().get().forEach([&](FileNode f) { files.push_back(f); });
        prefillWorkspace(files, world.root);
        std::vector<std::string> hidden;
        world.root.hiddenItems().items().get().forEach([&](FileNode f) { hidden.push_back(world.nameOf(f)); });
        EXPECT_EQ(hidden, c.hidden);

        // Passing the files again changes nothing.
        std::size_t changes = 0;
        // The hidden items are a collection node, so writing the same content again would still
        // show up here as a change.
        auto connection = world.library.changeSignal<CollectionNodeData>().connect(
            [&](const NodeChange<Node<CollectionNodeData>>&) { ++changes; });
        prefillWorkspace(files, world.root);
        EXPECT_EQ(changes, 0u);
    }
}

// Prefilling also undoes an earlier hiding: once the relation is gone, the RAW must reappear or
// the user would see neither half.
TEST_F(FileRelationQueriesTest, PrefillShowsAHiddenFileWhosePartnerIsGone)
{
    auto event = addEvent("e", {"j.JPG", "r.CR2"});
    addRelation(library, file("j.JPG"), file("r.CR2"), FileRelation::materialization);
    // The partner is not among the files passed; it is found through the relation, and the default
    // preference for the JPEG hides the RAW.
    prefillWorkspace(std::vector<FileNode>{file("r.CR2")}, root);
    ASSERT_TRUE(root.hiddenItems().items().get().contains(file("r.CR2")));
    // Clears the relation by family ID while r.CR2 still belongs to that family, so a family
    // without a relation must not be enough to keep the file hidden.
    root.fileRelations().removeAll(id(file("r.CR2").family()));
    event.files().remove(file("j.JPG"));
    prefillWorkspace(std::vector<FileNode>{file("r.CR2")}, root);
    EXPECT_FALSE(root.hiddenItems().items().get().contains(file("r.CR2")));
}

} // namespace
} // namespace quillo
