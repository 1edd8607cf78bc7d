// The load-time pass that reads the metadata the image cache lacks, as its
// activity shows it.
#include "librarystorage/registry/PayloadUpkeep.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cache/imagecache/ImageCache.h"
#include "core/activity/Activity.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

// An event folder "Trip" of a library in a temporary folder, with files on
// disk or flagged missing (read from other devices, never from here).
struct TripLibrary {
    // The paths have to agree: the root is at "lib" and the event's local path is "Trip", so a
    // file named a.jpg is looked up as lib/Trip/a.jpg, which is where add() writes it.
    TripLibrary()
    {
        library.initializeRootNode(RootNodeData{});
        library.rootNode().loadURL(urlNode(temp.path() / "lib"));
        EventNodeData data;
        data.localPath = NodePath(Text("Trip"));
        event = library.create(std::move(data));
        library.rootNode().events().add(event);
        std::filesystem::create_directories(temp.path() / "lib" / "Trip");
    }

    // Adds a file to the event. One flagged missing gets no file on disk; the others get text that
    // is no picture, which is enough because the tests check progress and not the metadata read.
    Node<FileNodeData> add(const char* name, bool missing)
    {
        FileNodeData data;
        data.path = NodePath(Text(name));
        auto file = library.create(std::move(data));
        file.localFlags().missing(missing);
        event.files().add(file);
        if (!missing)
            std::ofstream(temp.path() / "lib" / "Trip" / name) << "not really a picture";
        return file;
    }

    test::TempDir temp;
    Library library;
    Node<EventNodeData> event;
};

// The amounts (done, total) the metadata activity showed.
struct ShownAmounts {
    // Must be constructed before the pass starts, since it learns of the activity from the signal
    // that the list of activities has changed. The title has to match exactly.
    explicit ShownAmounts(std::string title = "Loading Missing Metadata\u2026")
    {
        connections += activitiesChangedSignal().connect([this, title] {
            for (const auto& activity : activeActivities()) {
                // Only the first match is taken. The list can change again while the activity
                // runs, and a second connection would record every amount twice.
                if (seen || activity->title() != title)
                    continue;
                seen = activity;
                connections += seen->amountChangeSignal().connect(
                    [this](std::int64_t done, std::int64_t total) { amounts.emplace_back(done, total); });
            }
        });
    }
    // Shared ownership keeps the activity readable after the pass has ended, as when its total is
    // checked.
    std::shared_ptr<Activity> seen;
    std::vector<std::pair<std::int64_t, std::int64_t>> amounts;
    ConnectionContainer connections;
};

TEST(MissingMetadataTest, FilesReadFromOtherDevicesAreSkippedWithoutMovingTheProgress)
{
    test::runInLoop([] {
        TripLibrary trip;
        trip.add("a.jpg", false);
        trip.add("b.jpg", true);
        trip.add("c.jpg", false);
        ImageCache cache(trip.temp.path() / "cache", {}, 1);
        ShownAmounts shown;
        loadMissingMetadata(trip.library, cache, trip.temp.path() / "lib");
        ASSERT_TRUE(shown.seen);
        using Amount = std::pair<std::int64_t, std::int64_t>;
        // Reading a.jpg moves the amount to 1. Skipping b.jpg emits nothing but still uses up its
        // place, so c.jpg moves the amount from 1 straight to 3.
        EXPECT_EQ(shown.amounts, (std::vector<Amount>{{0, 3}, {1, 3}, {3, 3}}));
        cache.shutdown();
    });
}

TEST(MissingMetadataTest, ACacheHoldingEveryFileLeavesNothingToRead)
{
    test::runInLoop([] {
        TripLibrary trip;
        auto a = trip.add("a.jpg", false);
        auto b = trip.add("b.jpg", false);
        ImageCache cache(trip.temp.path() / "cache", {}, 1);
        for (auto file : {a, b})
            cache.setMetadata(trip.library.getNodeID(file.runtimeID()).id, Metadata{}, {});
        EXPECT_TRUE(filesWithoutMetadata(trip.library, cache).empty());
        ShownAmounts shown;
        loadMissingMetadata(trip.library, cache, trip.temp.path() / "lib");
        ASSERT_TRUE(shown.seen);
        // The activity appears even with nothing to do, with a total of 0 and no amount ever
        // emitted.
        EXPECT_EQ(shown.seen->totalAmount(), 0);
        EXPECT_TRUE(shown.amounts.empty());
        cache.shutdown();
    });
}

TEST(MissingMetadataTest, TheActivityTitleComesFromTheTranslationCatalogs)
{
    // German has no translation of it yet: the title shows the mark.
    test::ScopedLanguage german("de_DE");
    test::runInLoop([] {
        TripLibrary trip;
        trip.add("a.jpg", false);
        ImageCache cache(trip.temp.path() / "cache", {}, 1);
        // The expected title ends in the mark. A title that did not go through the catalogs would
        // lack it, and seen would stay empty.
        ShownAmounts shown("Loading Missing Metadata\u2026\u207A");
        loadMissingMetadata(trip.library, cache, trip.temp.path() / "lib");
        EXPECT_TRUE(shown.seen);
        cache.shutdown();
    });
}

} // namespace
} // namespace quillo::registry
