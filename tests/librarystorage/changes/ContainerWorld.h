/*
 * Drives one sample library through the whole path from a change on disk to its resolution. A
 * world writes the sample with one storage, loads it with a second and records both photos as
 * known, so that a later scan has a state to compare the disk with. A test body then changes files
 * and calls settle(), which scans the library folder, lets the regulator apply what it can and
 * passes the unclear rest to the decision maker. The parts refer to one another, so they are built
 * from the storage upwards and torn down from the regulator downwards.
 */
#pragma once
// A sample library written to disk and loaded by a folder storage, with a
// detector, a regulator and a resolution storage over it, and a decision
// maker that answers from a script.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarystorage/changes/AmbiguousChangeResolver.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/FolderResolutionStorage.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/librarystorage/changes/ScriptedDecisionMaker.h"
#include "tests/support/LoopTest.h"

namespace quillo::test {

namespace fs = std::filesystem;

inline std::string readFile(const fs::path& path)
{
    // Binary mode keeps the bytes as they are. A path that cannot be opened gives an empty string,
    // so a test that cares must check separately that the file exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::size_t eventCount(Library& library)
{
    std::size_t count = 0;
    library.rootNode().events().get().forEach([&](Node<EventNodeData>) { ++count; });
    return count;
}

inline std::size_t shoeBoxFolderCount(Library& library)
{
    std::size_t count = 0;
    library.rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData>) { ++count; });
    return count;
}

// A sample library written to disk and loaded by a folder storage, with a
// detector and a regulator that reach the storage.
struct ContainerWorld {
    explicit ContainerWorld(const fs::path& base) : base(base)
    {
        writeSample(base);
        folderStorage = std::make_unique<BramoLibraryStorageFolder>(urlNode(base));
        library = &folderStorage->load();
        event = onlyEvent(*library);
        // Keeps the last folder visited, which is enough because the sample has a single shoe-box
        // folder.
        library->rootNode().shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> f) { folder = f; });
        first = filesOf(event).at(0);
        second = filesOf(folder).at(0);
        auto record = [&](Node<FileNodeData> file) {
            // The checksums are taken from the bytes on disk, because writeSample() writes the
            // photos only after the catalog is done.
            file.checksum(calculateChecksum(file.url().url()));
            file.weakChecksum(calculateWeakChecksum(file.url().url()));
            states.record(file, file.url().toNativePath());
        };
        record(first);
        record(second);
        // Made before the regulator, which receives a plain pointer to it through its services.
        storage = std::make_unique<FolderResolutionStorage>(*folderStorage, nullptr);
        detector =
            std::make_unique<ChangeDetector>(*library, urlNode(base), states, folderStorage->duplicateDetector());
        // The empty function stands where LiveLibrary passes a call that saves the storage, so
        // this world asks for no save.
        regulator = std::make_unique<ChangeRegulator>(*library, *detector, std::function<void()>(),
                                                      RegulatorServices{.storage = storage.get()});
        connection = regulator->autoAppliedChangeSignal().connect(
            [this](const AutoAppliedChange& change) { announced.push_back(change); });
    }
    ~ContainerWorld()
    {
        // The regulator was built on the detector, and the detector on the library and its
        // duplicate detector, so both go before the storage is disposed.
        regulator.reset();
        detector.reset();
        folderStorage->dispose(true);
    }

    static void writeSample(const fs::path& base)
    {
        // This storage serves only to put the catalog on disk; it is disposed before the
        // constructor opens the same folder with another one.
        BramoLibraryStorageFolder first(urlNode(base));
        auto library = sampleLibrary(base);
        createMissingBuiltinNodes(*library, nullptr);
        first.assignLibrary(std::move(library));
        first.dispose(false);
        // The paths must be those of the sample's file nodes, because the constructor reads the
        // photos back through each node's URL. The contents differ in length as well, 19 bytes
        // against 12, so the two cannot be taken for duplicates.
        writeFile(base / "2020/07-01 Trip/img1.jpg", "first photo content");
        writeFile(base / "2020/Individual Photos/img2.jpg", "second photo");
    }

    // A regulation run over the library folder, then the resolution.
    void settle(AmbiguousChangeDecisionMaker& decider)
    {
        // No watcher runs in this world, so the folder has to be marked by hand or the scan would
        // have nothing to do.
        detector->markFolderForScan(urlNode(base));
        EXPECT_TRUE(regulator->processDetections());
        // The resolver works on this local list, taken after the regulator has finished.
        auto changes = regulator->ambiguousChanges();
        resolveAmbiguousChanges(*storage, changes, decider);
    }

    fs::path eventFolder() const { return base / "2020/07-01 Trip"; }
    fs::path shoeBoxFolder() const { return base / "2020/Individual Photos"; }
    // Follows from the XDG_DATA_HOME that ContainerWorldTest sets: for a base of temp/lib1 this is
    // temp/data/Trash/files. Worlds of one test share it.
    fs::path trash() const { return base.parent_path() / "data/Trash/files"; }

    fs::path base;
    std::unique_ptr<BramoLibraryStorageFolder> folderStorage;
    // Refers to the library that folderStorage loaded, so it is valid only until that storage is
    // disposed.
    Library* library = nullptr;
    Node<EventNodeData> event;
    Node<ShoeBoxFolderNodeData> folder;
    Node<FileNodeData> first;
    Node<FileNodeData> second;
    // The detector asks this object during scans, so it is declared earlier and outlives the
    // detector.
    RecordedFileStates states;
    std::unique_ptr<FolderResolutionStorage> storage;
    std::unique_ptr<ChangeDetector> detector;
    std::unique_ptr<ChangeRegulator> regulator;
    std::vector<AutoAppliedChange> announced;
    Connection connection;
};

class ContainerWorldTest : public ::testing::Test {
protected:
    // Set before a test body runs, so that files put in the trash land in the temporary folder and
    // not in the user's own.
    ContainerWorldTest() { ::setenv("XDG_DATA_HOME", (temp.path() / "data").c_str(), 1); }
    ~ContainerWorldTest() override { ::unsetenv("XDG_DATA_HOME"); }

    void inWorld(const std::function<void(ContainerWorld&)>& body)
    {
        runInLoop([&] {
            {
                // The counter gives each world its own folder, lib1, then lib2, so a second world
                // in one test does not meet the files of the first.
                ContainerWorld world(temp.path() / ("lib" + std::to_string(++m_worlds)));
                body(world);
            }
            // Comes after the inner block, when the world is gone, but still inside the loop.
            shutdownDriveWatcher();
        });
    }
    // Another library's sample, written beside this one.
    void writeOtherLibrary()
    {
        runInLoop([&] {
            ContainerWorld::writeSample(temp.path() / "other");
            shutdownDriveWatcher();
        });
    }
    TempDir temp;

private:
    int m_worlds = 0;
};

} // namespace quillo::test
