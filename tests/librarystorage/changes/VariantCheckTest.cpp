// The variant check of added files through library features that record
// what they are asked to write.
#include <map>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "library/relations/FileRelations.h"
#include "librarystorage/changes/VariantCheck.h"
#include "librarystorage/storage/LibraryFeatures.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo::variant_check_test {
namespace {

// Keeps each file's XMP fields in memory; relations go into the catalog.
class RecordingFeatures final : public LibraryFeatures {
public:
    explicit RecordingFeatures(Library& library) : m_library(library) {}
    // Does nothing, so a variant check can bring relations into the catalog only through
    // addFileRelation.
    void computeFileRelations(RuntimeNodeID, FileRelationComputationMode) override {}
    // Gives out a copy. The lookup with [] creates an empty entry for a file that had none, and
    // from then on sidecarOf finds a sidecar for that file even without create.
    XMPFields readXMPFields(Node<FileNodeData> file) override
    {
        ++reads;
        return fields[file.runtimeID().asInteger()];
    }
    // Replaces key by key and leaves other fields as they are. The file is noted even if changes
    // is empty, so an empty written list proves that no merge was asked for.
    void mergeIntoXMPSidecar(Node<FileNodeData> file, const XMPFields& changes) override
    {
        written.push_back(file);
        for (const auto& [key, value] : changes)
            fields[file.runtimeID().asInteger()].insert_or_assign(key, value);
    }
    // Files stand in for their own sidecars, unless none can be made.
    Node<FileNodeData> sidecarOf(Node<FileNodeData> file, bool create) override
    {
        // Comes before everything else, so neither create nor fields already held can yield a
        // sidecar; the empty node stands for one that could not be made.
        if (noSidecars)
            return {};
        // The condition is create or held fields taken together. Without create, only a file that
        // already has an entry counts as having a sidecar.
        return create || fields.contains(file.runtimeID().asInteger()) ? file : Node<FileNodeData>();
    }
    // Writes one fixed value under all three keys, so a test can recognise the source's IDs when
    // they turn up in the edit. It does not add to written, which therefore lists merges only.
    void giveDocumentIDs(Node<FileNodeData> file) override
    {
        auto& md = fields[file.runtimeID().asInteger()];
        for (const char* key : {"xmpMM:DocumentID", "xmpMM:InstanceID", "xmpMM:OriginalDocumentID"})
            md.insert_or_assign(key, XMPValue::guid("manifested-id"));
    }
    void addFileRelation(Node<FileNodeData> from, Node<FileNodeData> to, FileRelation relation) override
    {
        addRelation(m_library, from, to, relation);
    }

    // Keyed by runtime ID, like the times in VariantWorld.
    std::map<std::uint64_t, XMPFields> fields;
    std::vector<Node<FileNodeData>> written;
    int reads = 0;
    bool noSidecars = false;

private:
    Library& m_library;
};

// The storage that the variant checks run against. Its catalog is a real sample library, but XMP
// fields and modification times come from maps filled by the tests, and the files made by add are
// nodes without anything written to disk.
struct VariantWorld final : VariantStorage {
    explicit VariantWorld(const std::filesystem::path& base)
    {
        lib = test::sampleLibrary(base, &nodes);
        // Gives the root a place, from which the files get the URLs that relative source paths are
        // built from.
        lib->rootNode().loadURL(urlNode(base));
        // An empty collection to begin with, since the tests add hidden files to it and look them
        // up there.
        lib->rootNode().hiddenItems(lib->create(CollectionNodeData{}));
        recording = std::make_unique<RecordingFeatures>(*lib);
    }
    // Puts every file into the same event. The time can be stored only after create, because it is
    // filed under the runtime ID of the new node.
    Node<FileNodeData> add(const std::string& name, std::int64_t time)
    {
        FileNodeData data;
        data.path = NodePath(Text(name));
        const auto file = lib->create(std::move(data));
        nodes.event.files().add(file);
        times[file.runtimeID().asInteger()] = time;
        return file;
    }
    Library& library() override { return *lib; }
    LibraryFeatures& features() override { return *recording; }
    std::optional<std::int64_t> modifiedTime(Node<FileNodeData> file) override
    {
        const auto it = times.find(file.runtimeID().asInteger());
        // Files that did not come through add, such as those of the sample library, have no known
        // time.
        return it == times.end() ? std::nullopt : std::optional(it->second);
    }
    void checkForChanges(const std::vector<Node<FileNodeData>>& files) override
    {
        checked.insert(checked.end(), files.begin(), files.end());
    }
    void deleteFiles(const std::vector<Node<FileNodeData>>&, FileDeletionMode, const std::vector<FixedBytes<16>>&) override
    {
        // Turns an unexpected deletion into a failing test.
        throw std::logic_error("Variant checks delete nothing");
    }

    // Declared before recording, which holds a reference to this library: members are destroyed in
    // reverse order, so the library goes last of the two.
    std::unique_ptr<Library> lib;
    test::SampleNodes nodes;
    std::unique_ptr<RecordingFeatures> recording;
    std::map<std::uint64_t, std::int64_t> times;
    std::vector<Node<FileNodeData>> checked;
};

void inWorld(const std::function<void(VariantWorld&)>& body)
{
    test::runInLoop([&] {
        // Outside the inner block, so the folder is still there while the world is destroyed and
        // the drive watcher shut down.
        test::TempDir temp;
        {
            VariantWorld world(temp.path() / "lib");
            body(world);
        }
        shutdownDriveWatcher();
    });
}

TEST(VariantCheckTest, AnAddedEditBecomesAVariantOfItsOriginalWithoutHidingIt)
{
    inWorld([](VariantWorld& world) {
        // The edit's name extends IMG_1 and its time 200 is later than 100, so this file qualifies
        // as its source.
        const auto original = world.add("IMG_1.CR2", 100);
        const auto edit = world.add("IMG_1-Edit.CR2", 200);
        CollectionNodeData collectionData;
        collectionData.items.add(original);
        const auto collection = world.lib->create(std::move(collectionData));
        world.lib->rootNode().groupItems().add(collection);
        // The edit starts out hidden, so that the check has something to undo.
        world.lib->rootNode().hiddenItems().items().add(edit);
        int replacedCalls = 0;
        checkAddedFileForVariant(world, edit,
                                 [&](Node<FileNodeData>, Node<FileNodeData>) { ++replacedCalls; });

        // The original got IDs first; the edit's sidecar names it.
        ASSERT_EQ(world.recording->written, std::vector<Node<FileNodeData>>{edit});
        const auto& md = world.recording->fields[edit.runtimeID().asInteger()];
        const auto id = md.at("xmpMM:DocumentID").get<XMPValueTypes::guid>();
        EXPECT_EQ(id, md.at("xmpMM:InstanceID").get<XMPValueTypes::guid>());
        // Taken over from the source, to which giveDocumentIDs gave this value; the edit had no
        // such field before.
        EXPECT_EQ(md.at("xmpMM:OriginalDocumentID").get<XMPValueTypes::guid>(), "manifested-id");
        const auto derived = md.at("xmpMM:DerivedFrom").get<XMPValueTypes::resourceRef>();
        EXPECT_EQ(derived.documentID, "manifested-id");
        EXPECT_EQ(derived.filePath, "../IMG_1.CR2");
        EXPECT_TRUE(hasRelation(edit, original, FileRelation::derivedFrom));
        // It joins its source's collection and the workspace; the source stays.
        EXPECT_TRUE(collection.items().get().contains(edit));
        EXPECT_FALSE(world.lib->rootNode().hiddenItems().items().get().contains(edit));
        EXPECT_FALSE(world.lib->rootNode().hiddenItems().items().get().contains(original));
        // The callback reports a source that was replaced, and here both files stay visible.
        EXPECT_EQ(replacedCalls, 0);
    });
}

TEST(VariantCheckTest, FilesThatAreNoVariantsAreLeftAlone)
{
    struct Case {
        const char* name;
        const char* edit;
        std::int64_t originalTime;
        bool hasOriginalID;
    };
    // The edit gets the time 200 in every row, so 100 makes the original older and 300 makes it
    // newer. Each row breaks a single condition, so a failure points to the rule concerned.
    const Case cases[] = {
        {"a movie", "IMG_1-Edit.MOV", 100, false},
        {"already derived", "IMG_1-Edit.jpg", 100, true},
        {"original newer than the edit", "IMG_1-Edit.jpg", 300, false},
        {"same name length", "IMG_2.jpg", 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inWorld([&](VariantWorld& world) {
            // The movie row gets a movie as its original too; otherwise the differing file types
            // alone would rule the pair out.
            world.add(std::string("IMG_1.") + (std::string(c.edit).ends_with(".MOV") ? "MOV" : "jpg"), c.originalTime);
            const auto edit = world.add(c.edit, 200);
            if (c.hasOriginalID)
                world.recording->fields[edit.runtimeID().asInteger()]["xmpMM:OriginalDocumentID"] =
                    XMPValue::guid("given");
            checkAddedFileForVariant(world, edit, {});
            EXPECT_TRUE(world.recording->written.empty());
            // Looks at the relations of the whole catalog, not just at those between the two
            // files.
            EXPECT_TRUE(world.lib->rootNode().fileRelations().get().empty());
        });
    }
}

TEST(VariantCheckTest, AVariantTakingItsSourcesPlaceHidesTheSource)
{
    inWorld([](VariantWorld& world) {
        const auto original = world.add("IMG_1.jpg", 100);
        const auto edit = world.add("IMG_1-1.jpg", 200);
        // Set up directly, without any name check: addSourceReferences finds the source through
        // this relation.
        world.recording->addFileRelation(edit, original, FileRelation::derivedFrom);
        std::vector<std::pair<Node<FileNodeData>, Node<FileNodeData>>> calls;
        // With true the edit takes its source's place: the source is hidden, and the callback gets
        // the source first and its replacement second.
        addSourceReferences(edit, true, [&](Node<FileNodeData> from, Node<FileNodeData> to) {
            calls.emplace_back(from, to);
        });
        EXPECT_TRUE(world.lib->rootNode().hiddenItems().items().get().contains(original));
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, original);
        EXPECT_EQ(calls[0].second, edit);
    });
}

TEST(VariantCheckTest, AVariantThatGetsNoSidecarFailsWithItsKind)
{
    // added goes through the check for added files, the three copies through the one for modified
    // files.
    enum class Kind { added, copyOfOne, copyOfOneLackingFields, copyOfTwo };
    const std::tuple<const char*, Kind, const char*> cases[] = {
        {"an added edit", Kind::added, "Failed to create XMP sidecar for new variant"},
        {"a copy of one source", Kind::copyOfOne, "Failed to create XMP sidecar for new variant"},
        {"a copy taking over its source's fields", Kind::copyOfOneLackingFields,
         "Failed to create XMP sidecar for derived file"},
        {"a copy of two sources", Kind::copyOfTwo, "Failed to create XMP sidecar for derived file"},
    };
    for (const auto& [name, kind, message] : cases) {
        SCOPED_TRACE(name);
        inWorld([&, kind = kind, &message = message](VariantWorld& world) {
            const auto original = world.add("IMG_1.jpg", 100);
            const auto other = world.add("IMG_2.jpg", 100);
            const auto edit = world.add("IMG_1-Edit.jpg", 200);
            // The source now has a label that the edit lacks. Taking it over already needs a
            // sidecar, so this case fails earlier than the plain copy and with another message.
            if (kind == Kind::copyOfOneLackingFields)
                world.recording->fields[original.runtimeID().asInteger()]["xmp:Label"] = XMPValue::text("Red");
            world.recording->noSidecars = true;
            const auto root = world.lib->rootNode();
            if (kind != Kind::added) {
                // A copy made for editing begins as temporary and hidden. Both states must be
                // lifted before the sidecar is asked for, or a failure there would leave the file
                // hidden.
                edit.localFlags().temporaryEditVariant(true);
                root.hiddenItems().items().add(edit);
                EditedFileNodeData data;
                data.sourceFiles.add(original);
                if (kind == Kind::copyOfTwo)
                    data.sourceFiles.add(other);
                // Filed under the edit's node ID. The number of sources picks the path: one makes
                // a new variant, two make a derived file.
                root.editedFiles().add(world.lib->getNodeID(edit.runtimeID()), world.lib->create(std::move(data)));
            }

            EXPECT_EQ(test::messageOf([&] {
                if (kind == Kind::added)
                    checkAddedFileForVariant(world, edit, {});
                else
                    checkModifiedFileForVariant(world, edit, {});
            }),
                      message);
            EXPECT_TRUE(world.recording->written.empty());
            // A copy is no temporary copy any more, whatever failed later.
            EXPECT_FALSE(edit.localFlags().temporaryEditVariant());
            // For an added edit both checks hold from the start, as it was neither flagged nor
            // hidden.
            EXPECT_FALSE(root.hiddenItems().items().get().contains(edit));
        });
    }
}

} // namespace
} // namespace quillo::variant_check_test
