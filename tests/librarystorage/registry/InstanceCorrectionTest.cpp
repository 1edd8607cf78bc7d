/*
 * Checks how correctLibraryInstance decides whether an opened library may keep its local instance
 * or needs a new one. The decision rests on the device recorded in the instance, on what is known
 * of the folder's place and, for a moved or copied folder, on the user's answer. FixedSource sets
 * which device made the library, and AskedUI answers the dialog and records each question. The
 * return value does not tell whether the instance was replaced; it is true only where the
 * original's record is to go.
 */
#include "librarystorage/registry/InstanceCorrection.h"

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

DeviceIdentity device(std::uint8_t fill)
{
    // Fills the whole id with one value, so identities made with different values, such as 7 and
    // 9, never compare equal.
    DeviceIdentity identity;
    identity.id.fill(fill);
    identity.name = "device " + std::to_string(fill);
    return identity;
}

class FixedSource final : public SelfDeviceSource {
public:
    explicit FixedSource(DeviceIdentity identity) : m_identity(std::move(identity)) {}
    DeviceIdentity selfDevice() const override { return m_identity; }

private:
    DeviceIdentity m_identity;
};

class AskedUI final : public ServerLibraryUI {
public:
    // Notes the differentDevice argument of each question. An empty list therefore means that
    // nobody was asked, and {true} or {false} means one question of that kind.
    bool showLibraryMovedOrCopiedDialog(const std::filesystem::path&, const std::string&, bool differentDevice) override
    {
        asked.push_back(differentDevice);
        return answer;
    }
    std::vector<bool> asked;
    bool answer = true;
};

// A library whose local instance was made by "maker" (null: before identities existed).
std::unique_ptr<Library> libraryMadeBy(const SelfDeviceSource* maker)
{
    auto library = std::make_unique<Library>();
    library->initializeRootNode(RootNodeData{});
    // With a maker the new local instance carries that device's identity; with null it is left
    // without one.
    createMissingBuiltinNodes(*library, maker);
    return library;
}

const DeviceIdentity self = device(7);

TEST(InstanceCorrectionTest, ALibraryFromAnotherDeviceGetsAnInstanceOfItsOwnWithTheOldSyncSettings)
{
    FixedSource other(device(9));
    auto library = libraryMadeBy(&other);
    auto old = library->rootNode().instance();
    old.syncMaxDays(30);
    old.lastSyncRev(FixedBytes<64>{1, 2, 3});
    AskedUI ui;
    // Returns false although the instance is replaced: a library from another device leaves no
    // record of an original to drop here.
    EXPECT_FALSE(correctLibraryInstance(*library, "/libs/A", std::nullopt, self, ui));
    EXPECT_EQ(ui.asked, std::vector<bool>{true});
    auto fresh = library->rootNode().instance();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(fresh.device().hostID(), self.id);
    EXPECT_EQ(fresh.syncMaxDays(), 30u);
    EXPECT_EQ(fresh.lastSyncRev(), old.lastSyncRev());
    // The old instance must remain listed exactly once: the new one is added beside it and does
    // not take over its entry.
    int listed = 0;
    library->rootNode().instances().get().forEach([&](Node<InstanceNodeData> instance) { listed += instance == old; });
    EXPECT_EQ(listed, 1);
}

// An instance without an identity is not taken for a foreign one. It stays the same node and
// receives this device's id, which is why the host id is checked in both cases.
TEST(InstanceCorrectionTest, InstancesOfThisDeviceOrOfNoIdentityAreKept)
{
    FixedSource me(self);
    struct Case {
        const char* name;
        const SelfDeviceSource* maker;
    } cases[] = {{"made here", &me}, {"made before identities", nullptr}};
    for (const Case& c : cases) {
        auto library = libraryMadeBy(c.maker);
        auto before = library->rootNode().instance();
        AskedUI ui;
        EXPECT_FALSE(correctLibraryInstance(*library, "/libs/A", std::nullopt, self, ui)) << c.name;
        EXPECT_TRUE(ui.asked.empty()) << c.name;
        EXPECT_EQ(library->rootNode().instance(), before) << c.name;
        EXPECT_EQ(library->rootNode().instance().device().hostID(), self.id) << c.name;
    }
}

TEST(InstanceCorrectionTest, TheKnownFolderKeepsItsInstance)
{
    FixedSource me(self);
    auto library = libraryMadeBy(&me);
    auto before = library->rootNode().instance();
    AskedUI ui;
    // The first value says that this folder is the known place of the instance, so no original has
    // to be named and no question arises.
    EXPECT_FALSE(correctLibraryInstance(*library, "/libs/A", KnownInstancePlace{true, {}}, self, ui));
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(library->rootNode().instance(), before);
}

// Whatever the user answers, the original's record goes only when the
// original folder no longer holds the library; a yes gives the folder an
// instance of its own.
TEST(InstanceCorrectionTest, ACopyKeepsTheOriginalsRecordAndAMoveDropsIt)
{
    struct Case {
        bool answer;
        bool originalStays;
    };
    for (Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << ", original stays " << c.originalStays);
        test::TempDir temp;
        const auto original = temp.path() / "original";
        const auto copy = temp.path() / "copy";
        // The library is written and disposed of in a loop of its own, so that its files are
        // complete on disk before the folder is copied.
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder writer(urlNode(original));
            writer.assignLibrary(test::sampleLibrary(original));
            writer.dispose(false);
        });
        std::filesystem::copy(original, copy, std::filesystem::copy_options::recursive);
        if (!c.originalStays)
            std::filesystem::remove_all(original);
        test::runInLoopWithDrives([&] {
            BramoLibraryStorageFolder storage(urlNode(copy));
            Library& library = storage.load();
            FixedSource me(self);
            createMissingBuiltinNodes(library, &me);
            AskedUI ui;
            ui.answer = c.answer;
            auto instance = library.rootNode().instance();
            // The result follows the disk and not the answer. With the original removed it is true
            // for a yes and a no alike; with the original still there it is false for both. The
            // answer decides only whether the instance changes, as checked below.
            EXPECT_EQ(correctLibraryInstance(library, copy, KnownInstancePlace{false, original}, self, ui),
                      !c.originalStays);
            // The instance belongs to this device, so the single question is the one for a folder
            // moved or copied on the same device.
            EXPECT_EQ(ui.asked, std::vector<bool>{false});
            EXPECT_EQ(library.rootNode().instance() != instance, c.answer);
            EXPECT_EQ(library.rootNode().instance().device().hostID(), self.id);
            storage.dispose(true);
        });
    }
}

} // namespace
} // namespace quillo::registry
