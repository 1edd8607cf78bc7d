// What an import cut off before the catalog was saved leaves, settled at the
// next load by its journal: each photo ends in the library once, no
// temporary stays, and nothing the journal does not name is touched.
#include "librarystorage/import/InterruptedImports.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/import/ImportJournal.h"
#include "librarystorage/import/ImportTransfers.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo {

// GoogleTest calls this to print a failed comparison. It finds it through the argument's
// namespace, so it stands in quillo beside the type. The counts come in the order of the braces
// used below: {0, 0, 0, 3, 1, 0, 1} is three removed, one temporary and one damaged.
void PrintTo(const InterruptedImports& done, std::ostream* out)
{
    *out << "adopted " << done.adopted << ", finished " << done.finished << ", dropped " << done.dropped
         << ", removed " << done.removed << ", temporaries " << done.temporaries << ", folders " << done.folders
         << ", damaged " << done.damaged;
}

namespace {

namespace fs = std::filesystem;
using test::readNative;

// The sample event's folder below the library, as a native path. URL paths in the journal spell it
// with %20 for the space.
const std::string tripFolder = "2020/07-01 Trip";

// Photos are counted by a short name of their bytes, which a failure can print.
std::string fingerprint(const std::string& bytes)
{
    // The size comes first, so a cut-off photo is easy to spot. The hash need not be the same from
    // one run of the program to the next, as both sides of a comparison are made in the same run.
    return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>{}(bytes));
}

// Plays out kills: one session imports and closes without saving, and the next one loads the old
// catalog, settles what the journal names and reports the counts. The library, its journal and the
// card lie on disk between sessions, while node handles do not outlive theirs; tests carry node
// ids across instead.
class InterruptedImportsTest : public ::testing::Test {
protected:
    void SetUp() override { makeLibrary(); }

    // Also called at the start of each case of a table, so nothing of the last case may stay:
    // library, journal and card all go.
    void makeLibrary()
    {
        fs::remove_all(library());
        fs::remove_all(card());
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(library()));
            storage.assignLibrary(test::sampleLibrary(library()));
            // False saves the catalog, and the first session has to find one to load.
            storage.dispose(false);
            shutdownDriveWatcher();
        });
    }

    // One run of the library: loaded, what imports left settled, the body,
    // then closed, saving the catalog or not (a kill).
    InterruptedImports session(const std::function<void(BramoLibraryStorageFolder&)>& body, bool save)
    {
        // Declared outside the loop so that the counts outlive the storage.
        InterruptedImports settled;
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(library()));
            storage.load();
            // Runs after the load, as it compares the journal with the catalog, and before the
            // body, which then sees the settled library and may import again.
            settled = recoverInterruptedImports(storage);
            body(storage);
            // True drops the unsaved changes, which leaves the disk as a kill would: files and
            // journal are there, the catalog is the old one.
            storage.dispose(!save);
            shutdownDriveWatcher();
        });
        return settled;
    }

    // The card's photos into the sample event, every transfer waited for.
    static std::vector<LazyFileOperation> importCard(BramoLibraryStorageFolder& storage, const fs::path& card,
                                                     bool keepSource)
    {
        std::vector<ImportedFileInfo> records;
        // A card folder that is gone counts as empty; the directory iterator would throw on it.
        if (fs::exists(card))
            for (const auto& entry : fs::directory_iterator(card))
                records.push_back({urlNode(entry.path()), {}, {}, {}});
        auto operations = storage.importTransfers().importFiles(test::onlyEvent(storage.library()), records,
                                                                {.keepImportSource = keepSource});
        // Photos the library already has come back as empty operations.
        for (auto& operation : operations)
            if (operation)
                operation.wait();
        // Returned so that a caller can note the nodes' ids before the session ends.
        return operations;
    }

    // The photos' bytes in the library folder (hidden entries and the
    // bookkeeping folders left out), each with its count; temporaries apart.
    std::map<std::string, int> photosOnDisk(std::vector<std::string>* temporaries = nullptr) const
    {
        // Counts by content and not by name, so a photo that lies there twice under a numbered
        // name shows up as 2.
        std::map<std::string, int> photos;
        for (auto it = fs::recursive_directory_iterator(library()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            // Must come before the check for hidden names: a stage such as .p3.jpg.tmp starts with
            // a dot and would be skipped unseen.
            if (name.ends_with(".tmp") && temporaries)
                temporaries->push_back(it->path().lexically_relative(library()).string());
            if (name.starts_with(".")) {
                // Keeps the walk out of a hidden folder; for a plain file it changes nothing.
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && it->path().extension() == ".jpg")
                ++photos[fingerprint(readNative(it->path()))];
        }
        return photos;
    }

    // The bytes of each file the catalog lists in the folder, with their count.
    static std::map<std::string, int> photosListed(Library& library)
    {
        // Looks at the sample event alone, so files in shoe-box folders are not counted. An entry
        // whose file is not on disk is left out, as is the sample's own file unless a test writes
        // it.
        std::map<std::string, int> photos;
        test::onlyEvent(library).files().get().forEach([&](Node<FileNodeData> file) {
            if (!file.localFlags().missing() && fs::exists(file.url().toNativePath()))
                ++photos[fingerprint(readNative(file.url().toNativePath()))];
        });
        return photos;
    }

    // The journal lies in the library folder itself, so makeLibrary removes it as well.
    bool journalThere() const { return fs::exists(library() / importJournalName); }

    // A journal line of a file planned into the sample event from the card.
    PlannedImport plannedIntoTrip(const std::string& name, const std::string& source) const
    {
        // The file gets a new id that no catalog knows, as if its node had been lost with the
        // kill. The container's id stays unset; a test that needs an unknown event sets one
        // itself.
        PlannedImport plan;
        plan.file = NodeID::generate();
        plan.intoEvent = true;
        plan.containerFolder = URLPath::parse("2020/07-01%20Trip");
        // The name goes into a URL path as it is, so it has to be escaped already.
        plan.target = URLPath::parse("2020/07-01%20Trip/" + name);
        plan.source = urlNode(card() / source).toString();
        return plan;
    }

    fs::path library() const { return temp.path() / "lib"; }
    fs::path trip() const { return library() / tripFolder; }
    fs::path card() const { return temp.path() / "card"; }

    test::TempDir temp;
};

// What happened to the card between the kill and the restart, which decides whether a copy can be
// removed or is the last one of its bytes.
enum class Source { unchanged, changed, rewritten, removed };

// A source's bytes after it changed: longer, or as long with its last byte other.
std::string changedSource(const std::string& photo, Source after)
{
    // Seven bytes longer: 50'000 bytes become 50'007, so the size alone gives the change away.
    if (after == Source::changed)
        return photo + " edited";
    std::string bytes = photo;
    // XOR with a value other than zero changes the byte whatever it was, for example 0x00 to 0x5a,
    // while the size stays. The photo must not be empty, as there would be no last byte.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
    return bytes;
}

// Photos imported, then a kill before the catalog was saved.
TEST_F(InterruptedImportsTest, EachPhotoEndsInTheLibraryOnceAfterASecondImport)
{
    // A copy may go only while its source still holds the same bytes; in the other cases the
    // library's file is the only one of its content and must be adopted.
    struct Case {
        const char* name;
        bool keepSource;
        Source after; // what happens to the sources before the restart
        bool adopted; // else the copies are removed
    };
    const Case cases[] = {
        {"copies whose sources are unchanged are removed", true, Source::unchanged, false},
        {"copies whose sources changed are taken into the catalog", true, Source::changed, true},
        {"copies whose sources hold other bytes of their size are taken into the catalog", true, Source::rewritten,
         true},
        {"copies whose sources are gone are taken into the catalog", true, Source::removed, true},
        {"moved files, their only copies, are taken into the catalog", false, Source::unchanged, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeLibrary();
        std::vector<std::string> photos;
        // Sizes from 50'000 to 50'002 and a seed each, so no two photos share a fingerprint.
        for (int i = 0; i < 3; ++i)
            photos.push_back(test::randomBytes(50'000 + i, 60 + i));
        for (int i = 0; i < 3; ++i)
            temp.write("card/p" + std::to_string(i) + ".jpg", photos[i]);
        std::vector<NodeID> planned;
        // The imports finish, but the catalog is not saved: the files lie in the library and only
        // the journal tells whose they are.
        session(
            [&](BramoLibraryStorageFolder& storage) {
                // The ids are noted because the journal brings the nodes back under the same ones.
                for (auto& operation : importCard(storage, card(), c.keepSource))
                    planned.push_back(storage.library().getNodeID(operation.node().runtimeID()));
            },
            false);
        ASSERT_EQ(planned.size(), 3u);
        // The stage of a fourth photo was cut off too.
        temp.write("lib/" + tripFolder + "/.p3.jpg.tmp", "the first bytes of p3");
        // The plan gives the stage an owner. Without it the temporary would belong to nobody and
        // stay.
        ImportJournal(library()).recordPlans(std::vector{plannedIntoTrip("p3.jpg", "p3.jpg")});
        const bool changed = c.after == Source::changed || c.after == Source::rewritten;
        if (changed)
            for (int i = 0; i < 3; ++i)
                temp.write("card/p" + std::to_string(i) + ".jpg", changedSource(photos[i], c.after));
        // No card is left at all, so the import run again further down has nothing to bring in.
        if (c.after == Source::removed)
            fs::remove_all(card());

        // A second kill before the catalog is saved finds the copies again.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            // A removed copy is gone for good: the first run gives {0, 0, 0, 3, 1} and the second
            // all zeros. An adoption is lost with the unsaved catalog and is done again: {3, 0, 0,
            // 0, 1}, then {3, 0, 0, 0, 0}. The temporary goes in the first run either way.
            const InterruptedImports expected{c.adopted ? 3u : 0u, 0, 0, c.adopted || run > 0 ? 0u : 3u,
                                              run == 0 ? 1u : 0u};
            const auto settled = session(
                [&](BramoLibraryStorageFolder& storage) {
                    std::size_t adopted = 0;
                    for (const NodeID& id : planned) {
                        // Empty for a copy that was removed, as no node is made for it.
                        const auto file = storage.library().getNode<FileNodeData>(id);
                        if (!file)
                            continue;
                        ++adopted;
                        EXPECT_FALSE(file.localFlags().importing());
                        EXPECT_FALSE(file.localFlags().missing());
                        // The checksum may never have reached the catalog, so the file has to be
                        // looked at again.
                        EXPECT_TRUE(file.localFlags().checkForChanges());
                        // The options of the import come back from the journal, not from defaults,
                        // so a moved file is still known as moved.
                        EXPECT_EQ(file.localFlags().keepImportSource(), c.keepSource);
                        EXPECT_TRUE(file.localFlags().removeIfDuplicate());
                        EXPECT_TRUE(test::onlyEvent(storage.library()).files().get().contains(file));
                    }
                    EXPECT_EQ(adopted, expected.adopted);
                },
                false);
            EXPECT_EQ(settled, expected);
            // Removed copies leave nothing for the catalog to learn, so the journal can go at
            // once. Adopted files are known only to an unsaved catalog, and without the journal
            // the next load would lose them.
            EXPECT_EQ(journalThere(), c.adopted) << "the journal stays until the catalog holds its changes";
        }

        // The import run again, and saved.
        session([&](BramoLibraryStorageFolder& storage) { importCard(storage, card(), true); }, true);
        // The saved catalog now holds what the journal told, so the journal is no longer needed.
        EXPECT_FALSE(journalThere());
        std::vector<std::string> temporaries;
        const auto onDisk = photosOnDisk(&temporaries);
        // The message is put together only on failure, so front() is not called on an empty list.
        EXPECT_TRUE(temporaries.empty()) << temporaries.front();
        std::map<std::string, int> once;
        // Each original is expected once, in whatever way it got there, and each changed version
        // once beside it.
        for (const std::string& photo : photos) {
            once[fingerprint(photo)] = 1;
            if (changed)
                once[fingerprint(changedSource(photo, c.after))] = 1;
        }
        EXPECT_EQ(onDisk, once);
        // One more load proves that the saved catalog lists what lies on disk and that nothing is
        // left to settle.
        const auto settled = session([&](BramoLibraryStorageFolder& storage) {
            EXPECT_EQ(photosListed(storage.library()), once);
        }, false);
        EXPECT_EQ(settled, InterruptedImports{});
    }
}

// Journal lines no import writes, put before those of a killed import: each
// is passed over and counted, and the import's copies and temporary are
// settled as without them.
TEST_F(InterruptedImportsTest, DamagedLinesLeaveTheRestToSettle)
{
    // Each case starts from a plan that would be good and spoils one thing in it, so the count of
    // damaged lines can come from that alone.
    struct Case {
        const char* name;
        std::function<void(PlannedImport&)> damage;
        const char* moveTo = ""; // a later place of the damaged plan's file instead
    };
    // In the escaped cases the climb is hidden in one name: ..%2Fx.jpg has no plain slash, but
    // decodes to ../x.jpg. The check must therefore look at the decoded name.
    const Case cases[] = {
        {"a place that climbs out of the library", [](PlannedImport& p) { p.target = URLPath::parse("..%2Fx.jpg"); }},
        {"a place whose name holds a zero byte",
         [](PlannedImport& p) { p.target = URLPath::parse("2020/07-01%20Trip/a%00.jpg"); }},
        {"an absolute place", [](PlannedImport& p) { p.target = URLPath::parse("/etc/x.jpg"); }},
        {"a shoe-box folder that climbs out of the library",
         [](PlannedImport& p) {
             // Turns the plan into one for a shoe-box folder, whose own place is then the damaged
             // part.
             p.intoEvent = false;
             p.containerFolder = URLPath::parse("..%2F..");
         }},
        {"a later place that climbs out of the library", [](PlannedImport&) {}, "..%2Fy.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeLibrary();
        std::vector<std::string> photos;
        for (int i = 0; i < 3; ++i) {
            photos.push_back(test::randomBytes(30'000 + i, 80 + i));
            temp.write("card/p" + std::to_string(i) + ".jpg", photos[i]);
        }
        // The sources are kept and unchanged, so the next load should remove all three copies.
        session([&](BramoLibraryStorageFolder& storage) { importCard(storage, card(), true); }, false);
        temp.write("lib/" + tripFolder + "/.p3.jpg.tmp", "the first bytes of p3");
        const ImportJournal journal(library());
        // The good lines end with a plan for the stage, so the temporary is found only if reading
        // goes on past the damage to the very end.
        journal.recordPlans(std::vector{plannedIntoTrip("p3.jpg", "p3.jpg")});
        // The damaged lines go first.
        const std::string written = readNative(journal.path());
        // Taken away so that the damaged plan starts a new journal; the good bytes are put back
        // behind it unchanged.
        fs::remove(journal.path());
        // No file lies at ghost.jpg, so the plan itself adds nothing to the other counts.
        PlannedImport damaged = plannedIntoTrip("ghost.jpg", "ghost.jpg");
        c.damage(damaged);
        journal.recordPlans(std::vector{damaged});
        // In the last case the plan stays good and the move recorded after it is the damaged line.
        if (*c.moveTo)
            journal.recordMove({damaged.file, URLPath::parse(c.moveTo)});
        // The stream is a temporary and closes at the end of the statement, so the lines are on
        // disk before the session reads them.
        std::ofstream(journal.path(), std::ios::app | std::ios::binary) << written;

        const auto settled = session([](BramoLibraryStorageFolder&) {}, false);
        // Three copies removed, one temporary removed, one line damaged: the same as without the
        // damage, except for the last count.
        EXPECT_EQ(settled, (InterruptedImports{0, 0, 0, 3, 1, 0, 1}));
        // A damaged line does not hold the journal back, or it would be read again at each load.
        EXPECT_FALSE(journalThere());
        // The sources are still on the card, so the photos removed above come back, once each.
        session([&](BramoLibraryStorageFolder& storage) { importCard(storage, card(), true); }, true);
        std::vector<std::string> temporaries;
        std::map<std::string, int> once;
        for (const std::string& photo : photos)
            once[fingerprint(photo)] = 1;
        EXPECT_EQ(photosOnDisk(&temporaries), once);
        EXPECT_TRUE(temporaries.empty()) << temporaries.front();
    }
}

// The catalog was saved during the import: its files are listed, still importing.
TEST_F(InterruptedImportsTest, ListedFilesStillImportingAreFinishedOrLeftOut)
{
    // The two sizes differ, so a failure shows at once which photo is meant.
    const std::string arrived = test::randomBytes(40'000, 1);
    const std::string never = test::randomBytes(41'000, 2);
    temp.write("card/arrived.jpg", arrived);
    temp.write("card/never.jpg", never);
    std::vector<NodeID> ids;
    session(
        [&](BramoLibraryStorageFolder& storage) {
            const std::vector<ImportedFileInfo> records{{urlNode(card() / "arrived.jpg"), {}, {}, {}},
                                                        {urlNode(card() / "never.jpg"), {}, {}, {}}};
            // Both nodes are planned before either transfer has run, and so are saved as
            // importing.
            auto operations = storage.importTransfers().importFiles(test::onlyEvent(storage.library()), records,
                                                                    {.keepImportSource = true});
            for (const auto& operation : operations)
                ids.push_back(storage.library().getNodeID(operation.node().runtimeID()));
            // From here on the catalog on disk lists both files, unlike in the tests above.
            storage.save();
            // The first photo reaches the library after the save, so the catalog still calls it
            // importing although its file is in place.
            operations[0].wait();
            // The kill comes before the second transfer and before the next save.
        },
        false);
    const auto settled = session(
        [&](BramoLibraryStorageFolder& storage) {
            Library& library = storage.library();
            const auto done = library.getNode<FileNodeData>(ids[0]);
            ASSERT_TRUE(done);
            // The file was found at its planned place, so the listed node is finished instead of a
            // new one being made.
            EXPECT_FALSE(done.localFlags().importing());
            EXPECT_FALSE(done.localFlags().missing());
            EXPECT_TRUE(done.localFlags().checkForChanges());
            // Cleared as after an ordinary import, for the node no longer depends on the card.
            EXPECT_FALSE(done.importSourceURL());
            EXPECT_EQ(done.url(), urlNode(trip() / "arrived.jpg"));
            // No byte of the second photo arrived, so its entry leaves the event; its source is
            // still on the card.
            EXPECT_FALSE(test::onlyEvent(library).files().get().contains(library.getNode<FileNodeData>(ids[1])));
            // Brings in the photo that was left out, while the finished one must be recognised and
            // not come in twice.
            importCard(storage, card(), true);
        },
        true);
    // One finished and one dropped. Nothing is adopted, since both nodes were in the catalog.
    EXPECT_EQ(settled, (InterruptedImports{0, 1, 1, 0, 0}));
    const std::map<std::string, int> once{{fingerprint(arrived), 1}, {fingerprint(never), 1}};
    EXPECT_EQ(photosOnDisk(), once);
    // Loads the saved catalog again to see that both photos are listed as well as stored.
    session([&](BramoLibraryStorageFolder& storage) { EXPECT_EQ(photosListed(storage.library()), once); }, false);
}

// Journal lines written as an import would, for places that are not the import's.
TEST_F(InterruptedImportsTest, WhatTheCatalogGivesOthersOrTheJournalDoesNotNameStays)
{
    // Each file here would be lost if the journal were simply believed or the folder swept, so
    // each must still hold its bytes at the end.
    const std::string photo = test::randomBytes(30'000, 5);
    temp.write("card/img1.jpg", photo);
    // The sample event's own file, at a place a cut-off import had planned.
    temp.write("lib/" + tripFolder + "/img1.jpg", photo);
    // Entries of others beside the import's places.
    temp.write("lib/" + tripFolder + "/.other.jpg.tmp", "someone's temporary");
    // Named by no whole journal line, so it is not the import's to judge.
    temp.write("lib/" + tripFolder + "/stray.jpg", "a file no import placed");
    // A file whose import went into an event the catalog does not know.
    temp.write("lib/" + tripFolder + "/lost.jpg", "only copy");
    // A file whose source is itself, reached through a link.
    temp.write("lib/" + tripFolder + "/linked.jpg", "itself");
    // The source on the card leads back to the library's file. Comparing the two finds equal
    // bytes, yet removing the copy would remove the only file.
    fs::create_symlink(trip() / "linked.jpg", card() / "linked.jpg");
    {
        ImportJournal journal(library());
        PlannedImport lost = plannedIntoTrip("lost.jpg", "gone.jpg");
        // An event id that no catalog holds. The file can neither be listed there nor be removed,
        // as its source gone.jpg is not on the card either.
        lost.container = NodeID::generate();
        // The plan for img1.jpg has an id of its own, but the catalog gives that place to the
        // sample event's file, and the catalog wins.
        journal.recordPlans(std::vector{plannedIntoTrip("img1.jpg", "img1.jpg"), lost,
                                        plannedIntoTrip("linked.jpg", "linked.jpg")});
        // A line cut short by the kill names the stray file.
        std::ofstream(journal.path(), std::ios::app) << "plan\t" << NodeID::generate().toString() << "\te\t";
    }
    // Starts before the session, because the message comes while the load is being settled.
    test::LogCapture log;
    const auto settled = session([](BramoLibraryStorageFolder&) {}, false);
    // Nothing was changed. The damaged count is zero too: a last line cut short is what a kill
    // leaves and is not counted as damage.
    EXPECT_EQ(settled, (InterruptedImports{0, 0, 0, 0, 0}));
    EXPECT_TRUE(log.contains(trip().string() + "/lost.jpg stays where it is: the event its import went into is not "
                                               "in the catalog"));
    EXPECT_EQ(readNative(trip() / "img1.jpg"), photo);
    EXPECT_EQ(readNative(trip() / ".other.jpg.tmp"), "someone's temporary");
    EXPECT_EQ(readNative(trip() / "stray.jpg"), "a file no import placed");
    EXPECT_EQ(readNative(trip() / "lost.jpg"), "only copy");
    EXPECT_EQ(readNative(trip() / "linked.jpg"), "itself");
    // What stayed where it was needs no second look, so the journal goes although a file could not
    // be placed.
    EXPECT_FALSE(journalThere());
}

// A move into a shoe-box folder made for the import, whose node the catalog
// lost with the kill, and a node moved during its transfer: the files are
// taken in at their last places, in their own folders.
TEST_F(InterruptedImportsTest, ALostShoeBoxFolderAndALaterPlaceAreFollowed)
{
    const std::string first = test::randomBytes(20'000, 7);
    const std::string second = test::randomBytes(21'000, 8);
    temp.write("card/first.jpg", first);
    temp.write("card/second.jpg", second);
    // Kept outside the first session, as its nodes are gone when the second one looks for them.
    NodeID folderID;
    NodeID firstID;
    session(
        [&](BramoLibraryStorageFolder& storage) {
            Library& library = storage.library();
            const std::vector<ImportedFileInfo> records{{urlNode(card() / "first.jpg"), {}, {}, {}}};
            // Importing into the shoe box itself, not into one of its folders, makes a new folder
            // for the files. Default options move them.
            auto operations = storage.importFiles(library.rootNode().shoeBox(), records, {});
            operations[0].wait();
            firstID = library.getNodeID(operations[0].node().runtimeID());
            // The owner of the imported file is that new folder.
            folderID = library.getNodeID(library.getOwner(operations[0].node()).runtimeID());

            const std::vector<ImportedFileInfo> others{{urlNode(card() / "second.jpg"), {}, {}, {}}};
            auto moved = storage.importTransfers().importFiles(test::onlyEvent(library), others, {});
            // The transfer runs until its first wait; organising then moves the node.
            moved[0].execute();
            // The journal now holds a plan for second.jpg and a later place for the same file; the
            // second has to win at the next load.
            setLocation(moved[0].node(), urlNode(trip() / "Later/second.jpg"));
            moved[0].wait();
        },
        false);
    // The moved photo now exists in the library alone, so losing track of it would lose the photo.
    ASSERT_FALSE(fs::exists(card() / "first.jpg"));
    const auto settled = session(
        [&](BramoLibraryStorageFolder& storage) {
            Library& library = storage.library();
            // The folder is made again under its old id, not as a new one with the same name.
            const auto folder = library.getNode<ShoeBoxFolderNodeData>(folderID);
            ASSERT_TRUE(folder);
            const auto file = library.getNode<FileNodeData>(firstID);
            ASSERT_TRUE(file);
            EXPECT_TRUE(folder.files().get().contains(file));
            EXPECT_EQ(readNative(file.url().toNativePath()), first);
            // Only the second photo is in the event; the first belongs to the shoe-box folder,
            // which photosListed does not visit.
            EXPECT_EQ(photosListed(library), (std::map<std::string, int>{{fingerprint(second), 1}}));
            // Two entries against one photo counted above: the other is the sample's own file,
            // which is listed but not on disk here.
            EXPECT_EQ(test::onlyEvent(library).files().get().count(), 2u);
        },
        true);
    // Two files adopted and one folder made again.
    EXPECT_EQ(settled, (InterruptedImports{2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(readNative(trip() / "Later/second.jpg"), second);
    EXPECT_FALSE(fs::exists(trip() / "second.jpg"));
}

// Copies into a shoe-box folder made for the import, removed beside their
// sources: the folder is made again, and the import run again fills it
// rather than one numbered beside it.
TEST_F(InterruptedImportsTest, TheImportRunAgainFillsTheFolderMadeForIt)
{
    const std::string photo = test::randomBytes(20'000, 9);
    temp.write("card/again.jpg", photo);
    const std::vector<ImportedFileInfo> records{{urlNode(card() / "again.jpg"), {}, {}, {}}};
    // Carried over to the second session to compare the two folders by their URL.
    URLNode folder;
    session(
        [&](BramoLibraryStorageFolder& storage) {
            auto operations = storage.importFiles(storage.library().rootNode().shoeBox(), records,
                                                  {.keepImportSource = true});
            operations[0].wait();
            folder = operations[0].node().url().parent();
        },
        false);
    // When the body starts, the copy has been removed, as its source is unchanged, and its empty
    // folder is back in the catalog.
    const auto settled = session(
        [&](BramoLibraryStorageFolder& storage) {
            auto operations = storage.importFiles(storage.library().rootNode().shoeBox(), records,
                                                  {.keepImportSource = true});
            operations[0].wait();
            // Had the folder been left on disk but not in the catalog, its name would count as
            // taken and the photo would go into a numbered one.
            EXPECT_EQ(operations[0].node().url().parent(), folder);
        },
        true);
    // One copy removed and one folder made again.
    EXPECT_EQ(settled, (InterruptedImports{0, 0, 0, 1, 0, 1}));
    EXPECT_EQ(readNative(folder.toNativePath() / "again.jpg"), photo);
}

// Writes plans and a move with awkward text, then reads them back in pages of several sizes and
// expects the same records in the same order.
TEST(ImportJournalTest, RecordsComeBackWhateverTheirTextAndPageByPage)
{
    test::TempDir temp;
    ImportJournal journal(temp.path());
    std::vector<PlannedImport> plans;
    // A tab separates the fields, a line break ends a record and a backslash starts an escape, so
    // each has to survive inside a text. The others check that percent escapes and UTF-8 are left
    // as they are.
    for (const char* odd : {"plain", "tab\there", "new\nline", "back\\slash", "%20escaped", "\xc3\xa9t\xc3\xa9"}) {
        PlannedImport plan;
        plan.file = NodeID::generate();
        // The size is the index of the plan being made. No two flags are set for the same plans:
        // this one for 0, 2 and 4, keepSource for 1, 3 and 5, removeIfDuplicate for 0 and 3. Flags
        // mixed up by the journal would show.
        plan.intoEvent = plans.size() % 2 == 0;
        plan.container = NodeID::generate();
        plan.containerPath = odd;
        plan.containerFolder = URLPath::parse(std::string("folder/") + odd);
        plan.target = URLPath::parse(std::string("folder/") + odd + "/a.jpg");
        plan.source = std::string("file:///card/") + odd;
        plan.keepSource = plans.size() % 2 == 1;
        plan.removeIfDuplicate = plans.size() % 3 == 0;
        plan.hidden = plans.size() == 2;
        plan.deduplicatedFilename = plans.size() == 4;
        plans.push_back(plan);
    }
    // Written in two parts with a move and foreign lines between them, so the reader has to go on
    // after each.
    journal.recordPlans(std::span(plans).first(3));
    // The tab in the name has to be escaped in a move as well as in a plan.
    const ImportMove move{plans[0].file, URLPath::parse("elsewhere/a\tb.jpg")};
    journal.recordMove(move);
    // Lines of no kind of ours, and one far too long, are passed over.
    std::ofstream(journal.path(), std::ios::app) << "later kind\tx\n" << std::string(100'000, 'x') << "\n";
    journal.recordPlans(std::span(plans).subspan(3));

    // Six plans and one move make seven records: a limit of 1 needs a page for each, 2 splits them
    // unevenly, and 100 takes all at once.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{100}}) {
        SCOPED_TRACE(limit);
        std::vector<PlannedImport> read;
        std::vector<ImportMove> moves;
        for (std::uint64_t offset = 0;;) {
            const auto page = journal.read(offset, limit);
            // Plans and moves share the limit.
            EXPECT_LE(page.plans.size() + page.moves.size(), limit);
            read.insert(read.end(), page.plans.begin(), page.plans.end());
            moves.insert(moves.end(), page.moves.begin(), page.moves.end());
            // Only this flag ends the loop. A short or empty page does not mean the end, as lines
            // that were passed over fill no place.
            if (page.end)
                break;
            // The next page starts where this one stopped; an offset that did not advance would
            // read the same records for ever.
            offset = page.next;
        }
        EXPECT_EQ(read, plans);
        EXPECT_EQ(moves, std::vector<ImportMove>{move});
    }
    EXPECT_TRUE(journal.remove());
    EXPECT_FALSE(journal.exists());
    // Reading a journal that is not there gives an empty last page, so a library without one needs
    // no special case.
    EXPECT_TRUE(journal.read(0, 10).end);
}

// Between two good plans, one line as the reader takes it.
TEST(ImportJournalTest, LinesThatCannotBeReadAreCountedAsDamaged)
{
    // A line that is read adds a record, a damaged one adds to the count, and one passed over does
    // neither.
    enum Outcome { read, damaged, passedOver };
    struct Case {
        const char* name;
        const char* target;
        // Most cases spoil only the target, so the folder and the outcome have defaults to match.
        const char* containerFolder = "Trip";
        Outcome outcome = damaged;
    };
    // The first case is the counterpart to the others: escapes as such are allowed, and
    // Trip%3A%20Rome is read as Trip: Rome.
    const Case plans[] = {
        {"a name with a colon and spaces", "Trip%3A%20Rome/a.jpg", "Trip%3A%20Rome", read},
        {"an escaped climb out", "..%2Fx.jpg"},
        {"an escaped dot name", "Trip/%2e%2E/x.jpg"},
        {"a plain climb out", "Trip/../../x.jpg"},
        {"an absolute place", "/etc/x.jpg"},
        {"an empty name", "Trip//x.jpg"},
        {"a zero byte", "Trip/a%00.jpg"},
        {"a bad escape", "Trip/%zz.jpg"},
        {"a container folder that climbs out", "Trip/x.jpg", "..%2F.."},
        {"no container folder", "Trip/x.jpg", ""},
    };
    // A whole plan apart from the two places given, so nothing else in it can be the reason for a
    // refusal.
    const auto plan = [](const char* target, const char* folder) {
        PlannedImport p;
        p.file = NodeID::generate();
        p.container = NodeID::generate();
        p.containerFolder = URLPath::parse(folder);
        p.target = URLPath::parse(target);
        p.source = "file:///card/x.jpg";
        return p;
    };
    struct Line {
        const char* name;
        std::function<void(const ImportJournal&)> write;
        Outcome outcome;
    };
    std::vector<Line> lines;
    // The functions hold references to the entries of plans and to the plan helper, so both have
    // to live until the lines have been written.
    for (const Case& c : plans)
        lines.push_back(
            {c.name, [&](const ImportJournal& j) { j.recordPlans(std::vector{plan(c.target, c.containerFolder)}); },
             c.outcome});
    // Appends the text as it stands, without the journal's escaping, for lines that its own
    // methods would not write. The text is copied into the function, as the argument is gone by
    // the time it runs.
    const auto raw = [](std::string text) {
        return [text](const ImportJournal& j) { std::ofstream(j.path(), std::ios::app) << text; };
    };
    lines.push_back({"a later place",
                     [](const ImportJournal& j) { j.recordMove({NodeID::generate(), URLPath::parse("Trip/b.jpg")}); },
                     read});
    lines.push_back({"a later place that climbs out",
                     [](const ImportJournal& j) { j.recordMove({NodeID::generate(), URLPath::parse("..%2Fy.jpg")}); },
                     damaged});
    // Has each field of a plan in its place, with tabs between them, and only the first id is
    // wrong.
    lines.push_back({"a node id that is none", raw("plan\tnot-an-id\te\t" + NodeID::generate().toString() +
                                                   "\t\tTrip\tTrip/x.jpg\tfile:///card/x.jpg\t\n"),
                     damaged});
    // A move needs a place after the id.
    lines.push_back({"a field too few", raw("move\t" + NodeID::generate().toString() + "\n"), damaged});
    // The line holds a backslash followed by q, which stands for no character; guessing one would
    // give a wrong place.
    lines.push_back({"an escape of no meaning", raw("move\t" + NodeID::generate().toString() + "\tTrip/\\q.jpg\n"),
                     damaged});
    // An unknown kind may be right for another program, so it is not counted as damage.
    lines.push_back({"a line of a later kind", raw("later kind\tx\n"), passedOver});
    // The start of the line is enough to know it as a plan, so it counts as damaged although it is
    // too long to be read whole.
    lines.push_back({"a line of ours far too long", raw("plan\t" + std::string(100'000, 'x') + "\n"), damaged});

    for (const Line& line : lines) {
        SCOPED_TRACE(line.name);
        // A new folder for each line, and with it a new journal.
        test::TempDir temp;
        const ImportJournal journal(temp.path());
        journal.recordPlans(std::vector{plan("Trip/first.jpg", "Trip")});
        line.write(journal);
        journal.recordPlans(std::vector{plan("Trip/last.jpg", "Trip")});
        // The limit is far above the three records, so one page holds everything.
        const auto page = journal.read(0, 100);
        EXPECT_TRUE(page.end);
        // The two good plans are always there; a line that can be read makes three.
        EXPECT_EQ(page.plans.size() + page.moves.size(), line.outcome == read ? 3u : 2u);
        EXPECT_EQ(page.damaged, line.outcome == damaged ? 1u : 0u);
        // Stops before front() and back() would be called on a list without the good plans.
        ASSERT_GE(page.plans.size(), 2u);
        // The plans on both sides must come through whole: the bad line may neither swallow the
        // one after it nor end the reading.
        EXPECT_EQ(page.plans.front().target, URLPath::parse("Trip/first.jpg"));
        EXPECT_EQ(page.plans.back().target, URLPath::parse("Trip/last.jpg"));
    }
}

} // namespace
} // namespace quillo
