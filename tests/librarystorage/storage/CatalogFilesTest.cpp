// The catalog files' summary lines and the library facts read without
// loading, from files our writer made and from edited ones.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarystorage/storage/CatalogFiles.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::eventFileName;
using test::libraryFileName;
using test::shoeBoxFileName;

// Checks what can be learnt about a library folder without loading it: the summary at the head of
// each catalog file, and the library's name, ID and instances. Each test first calls writeSample,
// which saves a real library and keeps its node IDs in the fixture, then asks about the folders or
// edits the files' text and asks again. Storage work and queries run inside the loop through
// inLoop, while the edits between them are plain file operations.
class CatalogFilesTest : public ::testing::Test {
protected:
    // The watcher is shut down inside the same loop run, after the body, so every call leaves none
    // running for the next one.
    static void inLoop(const std::function<void()>& body)
    {
        test::runInLoop([&] {
            body();
            shutdownDriveWatcher();
        });
    }

    // Writes the sample with one device and its instance; returns the root's and instance's IDs.
    void writeSample()
    {
        inLoop([&] {
            test::SampleNodes nodes;
            auto library = test::sampleLibrary(path(), &nodes);
            DeviceNodeData deviceData;
            deviceData.hostName = Text("laptop");
            // The bytes run from 1 to 32, all different, so checking the first and the last later
            // shows that the ID is read whole and in order.
            for (std::size_t i = 0; i < 32; ++i)
                deviceData.hostID[i] = static_cast<std::uint8_t>(i + 1);
            const auto device = library->create(std::move(deviceData));
            InstanceNodeData instanceData;
            instanceData.hostName = Text("laptop");
            instanceData.device = device;
            instanceData.trashCan = library->create(TrashCanNodeData{});
            const auto instance = library->create(std::move(instanceData));
            library->rootNode().authorizedDevices().add(device);
            library->rootNode().instances().add(instance);
            // The IDs are taken while the library is still owned here; the move into the storage
            // below leaves the pointer empty.
            rootID = library->getNodeID(library->rootNode().runtimeID());
            instanceID = library->getNodeID(instance.runtimeID());
            eventID = library->getNodeID(nodes.event.runtimeID());
            folderID = library->getNodeID(nodes.folder.runtimeID());
            BramoLibraryStorageFolder storage(base());
            storage.assignLibrary(std::move(library));
            storage.dispose(false);
        });
    }

    // Takes the folder test as a function pointer, so the three kinds of folder share one path:
    // lock the folder for reading, then ask under that lock. The result is declared outside the
    // loop body so that it outlives it.
    std::optional<NodeFolderInfo> ask(std::optional<NodeFolderInfo> (*test)(URLLock&, URLNode), URLNode folder)
    {
        std::optional<NodeFolderInfo> result;
        inLoop([&] {
            URLLock lock = readLockURLNodes({folder});
            result = test(lock, folder);
        });
        return result;
    }

    std::filesystem::path path() const { return temp.path() / "lib"; }
    URLNode base() const { return urlNode(path()); }

    test::TempDir temp;
    NodeID rootID, instanceID, eventID, folderID;
};

TEST_F(CatalogFilesTest, SummaryLinesTellWhatAFolderHolds)
{
    writeSample();
    const URLNode event = urlNode(path() / "2020/07-01 Trip");
    const URLNode folder = urlNode(path() / "2020/Individual Photos");

    const auto root = ask(isLibraryRootFolder, base());
    ASSERT_TRUE(root);
    EXPECT_EQ(root->id, rootID);
    // The root node stands for the library, so its own ID and the library ID are the same; for the
    // event below they differ.
    EXPECT_EQ(root->libraryID, rootID);
    EXPECT_EQ(root->libraryCaption, "Holiday Library");
    EXPECT_EQ(root->libraryURL, base());

    const auto eventInfo = ask(isEventFolder, event);
    ASSERT_TRUE(eventInfo);
    EXPECT_EQ(eventInfo->id, eventID);
    EXPECT_EQ(eventInfo->libraryID, rootID);
    EXPECT_EQ(eventInfo->caption, "Trip");
    EXPECT_EQ(ask(isShoeBoxFolder, folder)->id, folderID);

    // The folder now has a file with the shoe box name whose summary still says it is an event.
    // The name alone must not decide: the mismatch is logged and the answer is empty.
    std::filesystem::copy_file(
        path() / "2020/07-01 Trip" / eventFileName, path() / "2020/07-01 Trip" / shoeBoxFileName);
    test::LogCapture log;
    EXPECT_FALSE(ask(isShoeBoxFolder, event));
    EXPECT_TRUE(log.contains("Failed to determine shoeBoxFolder folder status: Unexpected type in summary field."));
    // A folder that lacks the file asked for gives an empty answer, even when it holds another
    // kind of catalog file.
    EXPECT_FALSE(ask(isEventFolder, base()));
    EXPECT_FALSE(ask(isLibraryRootFolder, event));
}

TEST_F(CatalogFilesTest, EditedFirstLines)
{
    writeSample();
    const auto eventFile = path() / "2020/07-01 Trip" / eventFileName;
    const std::string text = test::readNative(eventFile);
    // The first line without its line break, so a case can change its end and add the break again.
    const std::string firstLine = text.substr(0, text.find('\n'));
    struct Case {
        const char* name;
        std::string content;
        bool found;
    };
    // Blank lines before the summary are skipped, but 20,000 spaces exceed what is read as a first
    // line, even though a good summary follows. The invalid UTF-8 case cuts the last character,
    // the closing quote, and puts it back after a stray byte, so that the byte lies inside the
    // last value. In the bad id case the line has the right form and only its values are unusable.
    const Case cases[] = {
        {"empty lines first", "\n\n\r\n" + text, true},
        {"legacy name only", "", true},
        {"first line too long", std::string(20'000, ' ') + "\n" + text, false},
        {"invalid UTF-8", firstLine.substr(0, firstLine.size() - 1) + "\xff\"\n", false},
        {"no summary first", "event id=\"" + eventID.toString() + "\"\n" + text, false},
        {"bad id", "meta:summary type=\"event\" id=\"x\" library=\"x\" libraryCaption=\"\" libraryURL=\"\" url=\"\"\n",
            false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        // Both names are removed before each case; otherwise the event.sdl of the legacy case
        // could answer for the later cases that expect nothing.
        std::filesystem::remove(eventFile);
        std::filesystem::remove(eventFile.parent_path() / "event.sdl");
        // This case ignores its content field and writes the unedited text under the older name.
        if (std::string_view(c.name) == "legacy name only")
            std::ofstream(eventFile.parent_path() / "event.sdl") << text;
        else
            std::ofstream(eventFile) << c.content;
        const auto info = ask(isEventFolder, urlNode(eventFile.parent_path()));
        EXPECT_EQ(info.has_value(), c.found) << c.name;
        if (info) {
            EXPECT_EQ(info->id, eventID) << c.name;
        }
    }
}

TEST_F(CatalogFilesTest, BasicLibraryInformation)
{
    writeSample();
    const auto file = path() / libraryFileName;
    const std::string text = test::readNative(file);
    inLoop([&] {
        const auto info = readBasicLibraryInformation(base());
        EXPECT_EQ(info.name, "Holiday Library");
        EXPECT_EQ(info.id, rootID);
        ASSERT_EQ(info.instances.size(), 1u);
        EXPECT_EQ(info.instances[0].id, instanceID);
        EXPECT_EQ(info.instances[0].deviceID[0], 1);
        EXPECT_EQ(info.instances[0].deviceID[31], 32);
    });

    // A device read after the instance that names it fails the read.
    const auto deviceAt = text.find("\ndevice ");
    // The block runs from the line break before "device" to its closing brace, hence the 2 for
    // "\n}". The assertion must come before the substr, which would throw if no device had been
    // found.
    const auto deviceEnd = text.find("\n}", deviceAt) + 2;
    ASSERT_NE(deviceAt, std::string::npos);
    const std::string device = text.substr(deviceAt, deviceEnd - deviceAt);
    // Moves the device to the end of the file, behind the instance that refers to it. The text
    // still holds the same nodes, so the order alone makes the read fail.
    std::string moved = text;
    moved.erase(deviceAt, device.size());
    moved += device + "\n";
    std::ofstream(file, std::ios::trunc) << moved;
    inLoop([&] {
        EXPECT_THAT(test::messageOf([&] { readBasicLibraryInformation(base()); }),
            ::testing::HasSubstr("names a device not read before it"));
    });

    // Absent parts stay empty.
    std::ofstream(file, std::ios::trunc) << text.substr(0, text.find('\n') + 1);
    // Just the summary line is left. It carries the library's caption and ID, yet name and ID come
    // back empty, so this read takes them from the nodes and not from the summary.
    inLoop([&] {
        const auto info = readBasicLibraryInformation(base());
        EXPECT_EQ(info.name, "");
        EXPECT_TRUE(info.id.empty());
        EXPECT_TRUE(info.instances.empty());
    });

    // A library.sdl alone does not satisfy this read, and the error gives the path that was
    // expected.
    std::filesystem::rename(file, path() / "library.sdl");
    inLoop([&] {
        EXPECT_EQ(test::messageOf([&] { readBasicLibraryInformation(base()); }),
            "Found no library file: " + getChild(base(), libraryFilename).toString());
    });
}

} // namespace
} // namespace quillo
