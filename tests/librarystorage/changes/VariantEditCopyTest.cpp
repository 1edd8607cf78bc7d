// Temporary edit copies in a real library folder: a modified copy becomes a
// lasting variant of its sources, an unchanged one is deleted when change
// regulation ends.
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "cache/imagecache/ImageCache.h"
#include "filesystem/checksum/Checksum.h"
#include "library/relations/FileRelations.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/changes/ChangeDetector.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/FolderRegulation.h"
#include "librarystorage/changes/VariantCheck.h"
#include "librarystorage/changes/VariantCleanUp.h"
#include "librarystorage/changes/VariantFolderStorage.h"
#include "librarystorage/import/ImportTransfers.h"
#include "librarystorage/storage/LibraryFeaturesImpl.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Replacement = std::pair<Node<FileNodeData>, Node<FileNodeData>>;

// A library in a real folder with its image cache, library features and the
// variant checks' view of its storage; the user's trash lies in the test's folder.
class EditWorld {
public:
    // The objects are built in the order they depend on each other: the storage takes the cache,
    // the features take both, and the variant view takes all three. The library has to be assigned
    // before library() is used to initialize the duplicate detector.
    explicit EditWorld(const fs::path& top) : base(top / "lib")
    {
        auto made = test::sampleLibrary(base, &nodes);
        createMissingBuiltinNodes(*made, nullptr);
        cache = std::make_shared<ImageCache>(top / "cache", nullptr, 1);
        storage = std::make_unique<BramoLibraryStorageFolder>(urlNode(base), cache);
        storage->assignLibrary(std::move(made));
        storage->duplicateDetector().initialize(storage->library());
        features = std::make_unique<LibraryFeaturesImpl>(*storage, *cache);
        storage->libraryFeatures(features.get());
        variants = std::make_unique<VariantFolderStorage>(*storage, *cache, features.get());
    }
    // The storage holds a raw pointer to the features, which are declared after it and so are
    // destroyed first. Clearing that pointer here keeps the storage from reaching a dead object.
    // The cache is shut down last because the storage was built on it.
    ~EditWorld()
    {
        storage->libraryFeatures(nullptr);
        storage->dispose(true);
        cache->shutdown();
    }

    Library& library() { return storage->library(); }
    Node<RootNodeData> root() { return library().rootNode(); }
    fs::path trip() const { return base / "2020/07-01 Trip"; }
    // Hiding is not a flag on the file but membership in a set on the library's root node, so it
    // is looked up there.
    bool hidden(Node<FileNodeData> file) { return root().hiddenItems().items().get().contains(file); }

    // A JPEG of the event with the XMP packet embedded, known to the catalog
    // and the cache as a loaded library knows its files.
    Node<FileNodeData> add(const std::string& name, const std::string& packet = {}, int shade = 24)
    {
        // The JPEG must be on disk before the node is made, because both checksums are calculated
        // from the file's content.
        test::writeJPEG(trip() / name, packet, 32, shade);
        FileNodeData data;
        const auto url = urlNode(trip() / name);
        data.checksum = calculateChecksum(url.url());
        data.weakChecksum = calculateWeakChecksum(url.url());
        const auto file = library().create(std::move(data));
        nodes.event.files().add(file);
        setLocation(file, url);
        // The cache is addressed by the persistent node ID, not the runtime ID, so the node has to
        // exist in the library before its metadata can be loaded.
        cache->reloadMetadata(library().getNodeID(file.runtimeID()).id, url);
        return file;
    }

    // A file of the event with the text, known to the catalog.
    Node<FileNodeData> addText(const std::string& name, const std::string& text)
    {
        std::ofstream(trip() / name, std::ios::binary) << text;
        FileNodeData data;
        const auto url = urlNode(trip() / name);
        data.checksum = calculateChecksum(url.url());
        const auto file = library().create(std::move(data));
        nodes.event.files().add(file);
        setLocation(file, url);
        return file;
    }

    // A copy prepared for editing: flagged, hidden and entered with its
    // sources and its checksum as made.
    Node<FileNodeData> editCopy(const std::string& name, const std::vector<Node<FileNodeData>>& sources,
                                const std::string& packet = {}, Node<FileNodeData> sidecar = {})
    {
        const auto copy = add(name, packet);
        // A copy under edit carries three marks: the flag, the place among the hidden items and
        // the entry made below. The tests check them one by one, because a check or clean-up can
        // clear some and leave another.
        copy.localFlags().temporaryEditVariant(true);
        root().hiddenItems().items().add(copy);
        EditedFileNodeData data;
        for (const auto source : sources)
            data.sourceFiles.add(source);
        data.sidecarFile = sidecar;
        // This is the checksum of the file that add() has just written. A later edit() changes the
        // bytes on disk but neither this value nor copy.checksum(), so the catalog stays behind
        // until a check runs.
        data.unchangedChecksum = copy.checksum();
        // The entry is a node of its own, filed under the copy's node ID. entriesOf() has to ask
        // with the same key.
        root().editedFiles().add(library().getNodeID(copy.runtimeID()), library().create(std::move(data)));
        return copy;
    }

    // What an editor does to the copy: new pixels, the embedded XMP kept.
    void edit(Node<FileNodeData> copy, const std::string& packet = {})
    {
        // Shade 40 differs from the 24 that editCopy() gets from add(), so the bytes change even
        // with the same packet. The file is written anew as a whole, so a caller who wants the
        // embedded XMP kept must pass its packet again.
        test::writeJPEG(copy.url().toNativePath(), packet, 32, 40);
    }

    // Runs the check directly, without detector or regulator, and collects what it reports through
    // the callback as pairs of the replaced file and its replacement. An empty result means that
    // no file took another's place.
    std::vector<Replacement> modified(Node<FileNodeData> copy)
    {
        std::vector<Replacement> calls;
        checkModifiedFileForVariant(*variants, copy,
                                    [&](Node<FileNodeData> from, Node<FileNodeData> to) { calls.emplace_back(from, to); });
        return calls;
    }

    std::size_t entriesOf(Node<FileNodeData> copy)
    {
        return root().editedFiles().getItems(library().getNodeID(copy.runtimeID())).size();
    }

    XMPFields fieldsOf(Node<FileNodeData> file) { return features->readXMPFields(file); }

    fs::path base;
    test::SampleNodes nodes;
    // The owners below are declared in the order of their use. Destruction runs in reverse, so the
    // variant view and the features go before the storage and the cache they refer to.
    std::shared_ptr<ImageCache> cache;
    std::unique_ptr<BramoLibraryStorageFolder> storage;
    std::unique_ptr<LibraryFeaturesImpl> features;
    std::unique_ptr<VariantFolderStorage> variants;
};

class VariantEditCopyTest : public ::testing::Test {
protected:
    // Each call gets a folder of its own, w1, w2 and so on, so table cases start with a fresh
    // library. The inner block destroys the world before the drive watcher is shut down, and both
    // happen while the loop still runs.
    void inWorld(const std::function<void(EditWorld&)>& body)
    {
        test::runInLoop([&] {
            {
                EditWorld world(temp.path() / ("w" + std::to_string(++worlds)));
                body(world);
            }
            shutdownDriveWatcher();
        });
    }

    test::TempDir temp;
    // Declared after temp because it is built from its path. The trash then lies in data/Trash
    // beside the world folders, so the worlds of one test share it.
    test::UserTrashHome home{temp.path() / "data"};
    int worlds = 0;
};

// A missing field and a field of another type both give an empty string, which is why the
// composite test first checks that the copy's own ID is not empty.
std::string guidAt(const XMPFields& md, const char* key)
{
    const auto it = md.find(key);
    return it == md.end() || !it->second.is<XMPValueTypes::guid>() ? std::string()
                                                                    : it->second.get<XMPValueTypes::guid>();
}

TEST_F(VariantEditCopyTest, AModifiedCopyOfOneSourceWithoutIDsBecomesItsVariantAndTakesItsPlace)
{
    inWorld([](EditWorld& world) {
        const auto source = world.add(
            "IMG_1.jpg", test::xmpPacket(R"(xmp:Label="Red" xmp:Rating="4" tiff:Orientation="6" foreign:Thing="kept")"));
        // The copy starts with an empty label and a rating of 0. These look alike but are treated
        // differently: the empty text is filled from the source, while the number stands.
        const auto copy = world.editCopy("IMG_1 (edit).jpg", {source}, test::xmpPacket(R"(xmp:Label="" xmp:Rating="0")"));
        CollectionNodeData collectionData;
        collectionData.items.add(source);
        const auto collection = world.library().create(std::move(collectionData));
        // The collection holds just the source, so finding the copy in it later shows that the
        // replacement reaches collections too.
        world.root().groupItems().add(collection);
        world.edit(copy, test::xmpPacket(R"(xmp:Label="" xmp:Rating="0")"));

        const auto calls = world.modified(copy);

        EXPECT_FALSE(copy.localFlags().temporaryEditVariant());
        EXPECT_FALSE(world.hidden(copy));
        EXPECT_TRUE(world.hidden(source));
        // Exactly one replacement is expected, with the source first and the copy second.
        EXPECT_EQ(calls, (std::vector<Replacement>{{source, copy}}));
        EXPECT_TRUE(hasRelation(copy, source, FileRelation::derivedFrom));
        EXPECT_TRUE(collection.items().get().contains(copy));
        // The new content is in the catalog.
        EXPECT_EQ(copy.checksum(), calculateChecksum(copy.url().url()));

        // The source has no IDs: it is named by its checksum.
        const auto md = world.fieldsOf(copy);
        // The expected ID is derived from the source's checksum in the catalog, so it can be
        // worked out again without writing anything to the source.
        const std::string sourceID = checksumDocumentID(source.checksum());
        ASSERT_TRUE(md.contains("xmpMM:DerivedFrom"));
        const auto derived = md.at("xmpMM:DerivedFrom").get<XMPValueTypes::resourceRef>();
        EXPECT_EQ(derived.documentID, sourceID);
        EXPECT_EQ(derived.instanceID, sourceID);
        // The path is relative to the copy's own file path, not to its folder. From "IMG_1
        // (edit).jpg" the ".." leads to the event folder, and IMG_1.jpg lies there.
        EXPECT_EQ(derived.filePath, "../IMG_1.jpg");
        // The original document is the source, while the copy's document and instance IDs are one
        // new value. This tells the variant apart from its source and still names where it came
        // from.
        EXPECT_EQ(guidAt(md, "xmpMM:OriginalDocumentID"), sourceID);
        EXPECT_EQ(guidAt(md, "xmpMM:DocumentID"), guidAt(md, "xmpMM:InstanceID"));
        EXPECT_NE(guidAt(md, "xmpMM:DocumentID"), sourceID);
        EXPECT_TRUE(fs::exists(world.trip() / "IMG_1 (edit).xmp"));
        EXPECT_TRUE(world.fieldsOf(source).count("xmpMM:DocumentID") == 0) << "the source is left as it was";

        // What the copy lacked or held empty comes from its source; its own
        // values and the orientation do not.
        EXPECT_EQ(md.at("xmp:Label"), XMPValue::text("Red"));
        // Zero counts as a value of the copy, so the source's 4 does not replace it.
        EXPECT_EQ(md.at("xmp:Rating"), XMPValue::real(0));
        EXPECT_TRUE(md.contains("foreign:Thing"));
        // The field may be absent or hold another value, but not the source's 6. The copy's pixels
        // are its own, and a turn meant for the source's pixels need not fit them.
        EXPECT_FALSE(md.contains("tiff:Orientation") && md.at("tiff:Orientation") == XMPValue::integer(6));

        // The entry stays until the clean-up, which keeps the variant.
        EXPECT_EQ(world.entriesOf(copy), 1u);
        // The check has already cleared the flag, so the clean-up drops the entry and leaves the
        // file alone.
        cleanUpEditedFiles(*world.variants);
        EXPECT_EQ(world.entriesOf(copy), 0u);
        EXPECT_TRUE(fs::exists(copy.url().toNativePath()));
        EXPECT_TRUE(world.nodes.event.files().get().contains(copy));
    });
}

TEST_F(VariantEditCopyTest, AModifiedCopyOfSeveralSourcesIsACompositeThatHidesNothing)
{
    inWorld([](EditWorld& world) {
        // The first source brings its own IDs and the second has none, so the test covers both
        // ways of naming an ingredient: by document and instance ID, or by the checksum ID used
        // for both.
        const auto first = world.add("a.jpg", test::xmpPacket(R"(xmpMM:DocumentID="doc-a" xmpMM:InstanceID="inst-a")"));
        const auto second = world.add("b.jpg");
        const auto copy = world.editCopy("panorama.jpg", {first, second});
        world.edit(copy);

        // With two sources there is no single file whose place the copy could take, so nothing is
        // reported and both sources stay visible.
        EXPECT_TRUE(world.modified(copy).empty());
        EXPECT_FALSE(copy.localFlags().temporaryEditVariant());
        EXPECT_FALSE(world.hidden(copy));
        EXPECT_FALSE(world.hidden(first));
        EXPECT_FALSE(world.hidden(second));
        EXPECT_FALSE(hasRelation(copy, first, FileRelation::derivedFrom));
        EXPECT_FALSE(hasRelation(copy, second, FileRelation::derivedFrom));

        const auto md = world.fieldsOf(copy);
        EXPECT_FALSE(md.contains("xmpMM:DerivedFrom"));
        ASSERT_TRUE(md.contains("xmpMM:Ingredients"));
        // The references are compared as a set, so the order in which the sources were written
        // does not matter.
        std::set<std::tuple<std::string, std::string, std::string>> ingredients;
        for (const auto& ref : md.at("xmpMM:Ingredients").get<XMPValueTypes::resourceRefs>())
            ingredients.emplace(ref.documentID, ref.instanceID, ref.filePath);
        const std::string secondID = checksumDocumentID(second.checksum());
        EXPECT_EQ(ingredients, (std::set<std::tuple<std::string, std::string, std::string>>{
                                   {"doc-a", "inst-a", "../a.jpg"}, {secondID, secondID, "../b.jpg"}}));
        // A composite has no single original. Its new ID therefore stands in all three fields,
        // unlike the variant of one source, whose original ID is that of the source.
        const std::string own = guidAt(md, "xmpMM:DocumentID");
        EXPECT_FALSE(own.empty());
        EXPECT_EQ(guidAt(md, "xmpMM:InstanceID"), own);
        EXPECT_EQ(guidAt(md, "xmpMM:OriginalDocumentID"), own);
    });
}

TEST_F(VariantEditCopyTest, ModifiedFilesThatBecomeNoVariantOfAnEntrysSource)
{
    enum class Setup { notACopy, noEntry, noSources, sourceHasAnotherVariant };
    struct Case {
        const char* name;
        Setup setup;
        bool sidecar;          // the copy got a sidecar
        bool derivedFromImage; // ... and a derived-from relation to IMG_1.jpg
    };
    const Case cases[] = {
        {"an ordinary file", Setup::notACopy, false, false},
        // Checked as an added file: its name extends the older IMG_1.jpg.
        {"a copy without entry", Setup::noEntry, true, true},
        {"a copy of no source", Setup::noSources, false, false},
        {"a second variant of its source", Setup::sourceHasAnotherVariant, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inWorld([&](EditWorld& world) {
            // The source names itself as its original document. The older variant of the last case
            // carries the same original ID, "src".
            const auto source = world.add(
                "IMG_1.jpg", test::xmpPacket(R"(xmpMM:DocumentID="src" xmpMM:InstanceID="src" xmpMM:OriginalDocumentID="src")"));
            Node<FileNodeData> copy;
            switch (c.setup) {
            case Setup::notACopy:
                copy = world.add("IMG_1-Edit.jpg");
                break;
            case Setup::noEntry:
                copy = world.add("IMG_1-Edit.jpg");
                // The same marks as in editCopy() but without the entry, so no sources are on
                // record and the relation has to be found another way.
                copy.localFlags().temporaryEditVariant(true);
                world.root().hiddenItems().items().add(copy);
                break;
            case Setup::noSources:
                // The file name is the same as in the case without entry, yet no relation is
                // expected: an entry that lists no sources is not made up for by the similar name.
                copy = world.editCopy("IMG_1-Edit.jpg", {});
                break;
            case Setup::sourceHasAnotherVariant:
                // The older variant is related to the source before the copy is checked. The copy
                // still gets its sidecar and relation, but it neither replaces nor hides the
                // source, because it is not the first variant.
                addRelation(world.library(),
                            world.add("IMG_1-older.jpg", test::xmpPacket(R"(xmpMM:DocumentID="v1" xmpMM:InstanceID="v1" )"
                                                                         R"(xmpMM:OriginalDocumentID="src")")),
                            source, FileRelation::derivedFrom);
                copy = world.editCopy("IMG_1-Edit.jpg", {source});
                break;
            }
            world.edit(copy);

            EXPECT_TRUE(world.modified(copy).empty());
            EXPECT_FALSE(copy.localFlags().temporaryEditVariant());
            EXPECT_FALSE(world.hidden(copy));
            EXPECT_FALSE(world.hidden(source));
            EXPECT_EQ(fs::exists(world.trip() / "IMG_1-Edit.xmp"), c.sidecar);
            EXPECT_EQ(hasRelation(copy, source, FileRelation::derivedFrom), c.derivedFromImage);
        });
    }
}

TEST_F(VariantEditCopyTest, TheCleanUpDeletesOnlyCopiesNobodyChanged)
{
    // The two kept outcomes differ in the copy's entry among the edited files. It stays while the
    // catalog has not settled the change and goes once the copy has been materialized.
    enum class Outcome { deleted, keptWithEntry, keptWithoutEntry };
    struct Case {
        const char* name;
        std::function<void(EditWorld&, Node<FileNodeData>)> change;
        Outcome outcome;
    };
    const Case cases[] = {
        {"unchanged", [](EditWorld&, Node<FileNodeData>) {}, Outcome::deleted},
        {"gone from disk with a check pending",
         [](EditWorld&, Node<FileNodeData> copy) {
             // The missing flag outweighs the pending check here: the last case sets the pending
             // check alone and the copy is kept.
             fs::remove(copy.url().toNativePath());
             copy.localFlags().checkForChanges(true);
             copy.localFlags().missing(true);
         },
         Outcome::deleted},
        {"materialized", [](EditWorld& world, Node<FileNodeData> copy) { world.modified(copy); },
         Outcome::keptWithoutEntry},
        {"another checksum",
         [](EditWorld&, Node<FileNodeData> copy) {
             // One bit of the catalog's checksum is flipped while the file stays as it was. The
             // copy is kept, so the clean-up judges by comparing the catalog's value with the one
             // in the entry.
             auto changed = copy.checksum();
             changed[27] ^= 1;
             copy.checksum(changed);
         },
         Outcome::keptWithEntry},
        {"a check pending",
         [](EditWorld&, Node<FileNodeData> copy) { copy.localFlags().checkForChanges(true); },
         Outcome::keptWithEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inWorld([&](EditWorld& world) {
            const auto source = world.add("IMG_1.jpg");
            const auto sidecar = world.addText("IMG_1 (edit).xmp", test::xmpPacket(R"(xmp:Label="Red")"));
            // Both paths are taken before the clean-up, as the nodes may have left the event
            // afterwards.
            const fs::path sidecarPath = sidecar.url().toNativePath();
            const auto copy = world.editCopy("IMG_1 (edit).jpg", {source}, {}, sidecar);
            const fs::path copyPath = copy.url().toNativePath();
            c.change(world, copy);

            cleanUpEditedFiles(*world.variants);

            const bool deleted = c.outcome == Outcome::deleted;
            EXPECT_EQ(fs::exists(copyPath), !deleted);
            EXPECT_EQ(fs::exists(sidecarPath), !deleted);
            EXPECT_EQ(world.nodes.event.files().get().contains(copy), !deleted);
            EXPECT_EQ(world.nodes.event.files().get().contains(sidecar), !deleted);
            // The sidecar is expected in the trash for both deleted cases, even where the copy
            // itself was already gone from disk.
            EXPECT_EQ(fs::exists(temp.path() / "data/Trash/files/IMG_1 (edit).xmp"), deleted);
            // A copy that had vanished from disk cannot arrive in the trash, so that case is left
            // out.
            if (!copy.localFlags().missing()) {
                EXPECT_EQ(fs::exists(temp.path() / "data/Trash/files/IMG_1 (edit).jpg"), deleted);
            }
            EXPECT_EQ(world.entriesOf(copy), c.outcome == Outcome::keptWithEntry ? 1u : 0u);
            // A kept copy becomes an ordinary visible file even when its entry stays, so the flag
            // and the entry are independent after a clean-up.
            if (!deleted) {
                EXPECT_FALSE(copy.localFlags().temporaryEditVariant());
                EXPECT_FALSE(world.hidden(copy));
            }
            EXPECT_TRUE(fs::exists(world.trip() / "IMG_1.jpg"));
        });
        // The cases use the same file names and share one trash. Without emptying it, a case that
        // keeps its copy would find the files of an earlier one and fail.
        fs::remove_all(temp.path() / "data");
    }
}

TEST_F(VariantEditCopyTest, AFailedDeletionIsLoggedAndTheCleanUpGoesOn)
{
    inWorld([&](EditWorld& world) {
        const auto source = world.add("IMG_1.jpg");
        const auto first = world.editCopy("IMG_1 (edit).jpg", {source});
        const auto second = world.editCopy("IMG_1 (edit 2).jpg", {source});
        // No trash can be made: its parent folder is a file.
        test::UserTrashHome noTrash(temp.path() / "not-a-folder");
        // The file is put where the trash's parent folder would be, so creating the folder below
        // it must fail. The copies themselves remain readable and unchanged.
        std::ofstream(temp.path() / "not-a-folder") << "file";
        test::LogCapture log;

        EXPECT_NO_THROW(cleanUpEditedFiles(*world.variants));

        int failures = 0;
        for (const auto& line : log.lines())
            failures += line.find("Failed to delete unchanged edit copy") != std::string::npos;
        // One line for each copy shows that the first failure did not stop the second attempt.
        EXPECT_EQ(failures, 2);
        // The entries are dropped although the deletions failed, so a later clean-up has no record
        // of these copies, and the files stay as members of the event.
        EXPECT_TRUE(world.root().editedFiles().get().empty());
        for (const auto copy : {first, second}) {
            EXPECT_TRUE(fs::exists(copy.url().toNativePath()));
            EXPECT_TRUE(world.nodes.event.files().get().contains(copy));
        }
    });
}

// Change regulation over the world's storage, as a loaded library has it.
struct Regulation {
    // Members are initialized in the order of their declaration, and the list depends on it: the
    // detector takes the file states from the regulation, and the regulator takes the detector and
    // the regulation's services.
    explicit Regulation(EditWorld& world)
        : world(world),
          transfers(world.library()),
          regulation(*world.storage, *world.cache, nullptr, transfers, world.features.get()),
          detector(world.library(), urlNode(world.base), regulation.fileStates(), world.storage->duplicateDetector()),
          regulator(world.library(), detector, {}, regulation.services())
    {
        // The callback captures this, so the object must stay where it is. The connection is
        // declared last and so is released before the list it fills and the regulator that sends
        // the signal.
        connection = regulator.autoAppliedChangeSignal().connect(
            [this](const AutoAppliedChange& change) { announced.push_back(change); });
    }

    // What an editor does to the copy, seen by a scan.
    void edit(Node<FileNodeData> copy)
    {
        const fs::path path = copy.url().toNativePath();
        world.edit(copy);
        // The time is pushed on by five seconds so that the file's time stamp surely differs from
        // the one before, even if both writes fall within one tick of the file system's clock.
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    }
    void run()
    {
        // No watcher is started here, so the folder has to be marked by hand before the regulator
        // has anything to process.
        detector.markFolderForScan(urlNode(world.base));
        EXPECT_TRUE(regulator.processDetections());
    }

    EditWorld& world;
    ImportTransfers transfers;
    FolderRegulation regulation;
    ChangeDetector detector;
    ChangeRegulator regulator;
    std::vector<AutoAppliedChange> announced;
    Connection connection;
};

// The regulator runs the checks for what the detector finds, and cleans up
// when it shuts down.
TEST_F(VariantEditCopyTest, ChangeRegulationMaterializesModifiedCopiesAndDeletesTheOthersAtShutdown)
{
    inWorld([&](EditWorld& world) {
        const auto source = world.add("IMG_1.jpg");
        const auto changed = world.editCopy("IMG_1 (edit).jpg", {source});
        const auto untouched = world.editCopy("IMG_1 (edit 2).jpg", {source});
        const fs::path untouchedPath = untouched.url().toNativePath();
        // Found again where it was: checked as a modified file.
        const auto otherSource = world.add("IMG_2.jpg", {}, 30);
        const auto recovered = world.editCopy("IMG_2 (edit).jpg", {otherSource});
        // The file is on disk but the catalog calls it missing, so the scan finds it again. It is
        // checked like a modified file although it was never edited, and it takes its source's
        // place.
        recovered.localFlags().missing(true);
        Regulation regulation(world);

        regulation.edit(changed);
        regulation.run();

        // The pairs go into a set because the order in which the two replacements are announced
        // does not matter. The untouched copy must not appear among them.
        std::set<std::pair<RuntimeNodeID, RuntimeNodeID>> replacements;
        for (const auto& change : regulation.announced) {
            EXPECT_EQ(change.action, AutoAppliedChange::Action::variantReplacedInWorkspace);
            replacements.emplace(change.replacedNode, change.node);
        }
        EXPECT_EQ(replacements, (std::set<std::pair<RuntimeNodeID, RuntimeNodeID>>{
                                    {source.runtimeID(), changed.runtimeID()},
                                    {otherSource.runtimeID(), recovered.runtimeID()}}));
        EXPECT_FALSE(changed.localFlags().temporaryEditVariant());
        EXPECT_TRUE(world.hidden(source));
        // A run leaves an unchanged copy as it is, since its editor may still be at work. It is
        // deleted at shutdown.
        EXPECT_TRUE(untouched.localFlags().temporaryEditVariant());
        EXPECT_FALSE(recovered.localFlags().missing());
        EXPECT_FALSE(recovered.localFlags().temporaryEditVariant());

        regulation.regulator.shutdown();
        EXPECT_FALSE(fs::exists(untouchedPath));
        EXPECT_TRUE(fs::exists(changed.url().toNativePath()));
        EXPECT_TRUE(fs::exists(recovered.url().toNativePath()));
        EXPECT_TRUE(world.root().editedFiles().get().empty());
    });
}

TEST_F(VariantEditCopyTest, AFailedCheckOfAModifiedCopyIsLoggedAndTheRunGoesOn)
{
    inWorld([&](EditWorld& world) {
        const auto source = world.add("IMG_1.jpg");
        // Another program left the copy's sidecar unreadable.
        const auto sidecar = world.addText("IMG_1 (edit).xmp", "<x:xmpmeta");
        // The sidecar's text breaks off inside its first tag, so it cannot be parsed as XML.
        // Naming it in the entry makes the check come across it.
        const auto copy = world.editCopy("IMG_1 (edit).jpg", {source}, {}, sidecar);
        Regulation regulation(world);
        regulation.edit(copy);
        // A second change for the same run, a file the catalog does not know yet. Its later
        // presence in the library proves that the failed check did not end the run.
        test::writeJPEG(world.trip() / "other.jpg");
        test::LogCapture log;

        regulation.run();

        EXPECT_TRUE(log.contains("Failed to check modified file for variant status"));
        // The mark stays set, so the change is still pending. A pending check also keeps a copy
        // from being deleted, as the clean-up cases show.
        EXPECT_TRUE(copy.localFlags().checkForChanges());
        // The copy was materialized as far as the failure let it.
        EXPECT_FALSE(copy.localFlags().temporaryEditVariant());
        EXPECT_FALSE(world.hidden(copy));
        // The source stays visible: the failure came before the copy could take its place.
        EXPECT_FALSE(world.hidden(source));
        // The run went on with the other changes.
        EXPECT_TRUE(world.library().getNodeByURL(urlNode(world.trip() / "other.jpg")));
    });
}

} // namespace
} // namespace quillo
