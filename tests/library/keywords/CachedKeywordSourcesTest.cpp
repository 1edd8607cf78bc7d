// The keyword refresh over a real image cache and library folder when a
// photo's or its sidecar's content is not known on this device: the
// keywords the catalog holds for the photo stay, and once the content is
// here it decides.
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/imagecache/ImageCache.h"
#include "filesystem/checksum/Checksum.h"
#include "library/keywords/CachedKeywordSources.h"
#include "library/keywords/KeywordTree.h"
#include "library/relations/CachedFileRelationSources.h"
#include "library/relations/FileRelationComputation.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "library/sidecar/SidecarMetadata.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

// A photo "k.jpg" naming "Trips" itself, its sidecar "k.xmp" naming "Sea",
// and the keyword "Harbour" that the catalog (from another device) holds
// for the photo; the photo's record is in the cache.
struct TaggedPhoto {
    TaggedPhoto()
    {
        test::writeJPEG(world.pathOf("e", "k.jpg"), test::xmpPacket("", test::subjectBag({"Trips"})));
        writeSidecar({"Sea"});
        event = world.addEvent("e", {"k.jpg", "k.xmp"});
        photo = world.file("k.jpg");
        sidecar = world.file("k.xmp");
        KeywordNodeData harbour;
        harbour.keyword = Text("Harbour");
        harbour.items.add(photo);
        world.root.keywords().add(world.library.create(std::move(harbour)));
        metadata.loadMetadata(photo);
    }

    void writeSidecar(const std::vector<std::string>& keywords)
    {
        world.temp.write("lib/e/k.xmp", test::xmpPacket("", test::subjectBag(keywords)));
    }
    void removeSidecarFile() { std::filesystem::remove(world.pathOf("e", "k.xmp")); }
    // What a read of the file at its read URL records now.
    void readAgain(Node<FileNodeData> file) { world.cache.reloadMetadata(id(file).id, getReadURLNode(file)); }
    void relate()
    {
        world.detector.initialize(world.library);
        CachedFileRelationSources relations(world.library, world.detector, world.cache);
        computeFileRelations(relations, event, FileRelationComputationMode::full);
    }
    std::set<std::string> refreshed()
    {
        CachedKeywordSources sources(world.library, world.cache);
        refreshKeywords(sources);
        return test::keywordPathsOf(world.library, photo);
    }

    test::CachedLibraryFolder world;
    SidecarMetadata metadata{world.cache};
    Node<EventNodeData> event;
    Node<FileNodeData> photo;
    Node<FileNodeData> sidecar;
};

using Strings = std::set<std::string>;

TEST(CachedKeywordSources, AFileWhoseContentIsNotKnownHereLeavesThePhotosKeywordsAndKnownContentDecides)
{
    const Strings kept{"Harbour"};
    struct Case {
        const char* name;
        bool related;
        std::function<void(TaggedPhoto&)> arrange;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {"sidecar here and read", true, [](TaggedPhoto&) {}, {"Sea"}},
        // The relations of a folder a synchronisation brought may come later.
        {"sidecar here, not related yet", false, [](TaggedPhoto&) {}, {"Sea"}},
        {"sidecar in the trash, not related", false,
         [](TaggedPhoto& t) { t.sidecar.flags().inTrash(true); }, {"Trips"}},
        {"sidecar elsewhere, its record naming nothing", true,
         [](TaggedPhoto& t) {
             t.writeSidecar({});
             t.metadata.loadMetadata(t.sidecar);
             t.removeSidecarFile();
             t.sidecar.localFlags().missing(true);
         },
         kept},
        {"sidecar awaiting new bytes, its record of the old ones", true,
         [](TaggedPhoto& t) {
             t.writeSidecar({"Old"});
             t.metadata.loadMetadata(t.sidecar);
             t.sidecar.localFlags().missing(true);
             t.sidecar.localFlags().notDownloaded(true);
         },
         kept},
        {"sidecar served just in time", true,
         [](TaggedPhoto& t) {
             t.sidecar.importSourceURL(urlNode(t.world.temp.write("source/k.xmp", test::xmpPacket(
                 "", test::subjectBag({"Sea"})))));
             t.removeSidecarFile();
             t.sidecar.localFlags().jitCache(true);
             t.sidecar.localFlags().missing(true);
             t.readAgain(t.sidecar);
         },
         {"Sea"}},
        {"sidecar served just in time from a source that is gone", true,
         [](TaggedPhoto& t) {
             t.sidecar.importSourceURL(urlNode(t.world.temp.path() / "gone/k.xmp"));
             t.removeSidecarFile();
             t.sidecar.localFlags().jitCache(true);
             t.sidecar.localFlags().missing(true);
             t.readAgain(t.sidecar);
         },
         kept},
        {"sidecar whose read failed", true,
         [](TaggedPhoto& t) {
             t.removeSidecarFile();
             t.readAgain(t.sidecar);
         },
         kept},
        {"sidecar whose read failed, here now", true,
         [](TaggedPhoto& t) {
             t.removeSidecarFile();
             t.readAgain(t.sidecar);
             t.writeSidecar({"Sea"});
         },
         {"Sea"}},
        {"photo elsewhere without a sidecar", false,
         [](TaggedPhoto& t) {
             t.event.files().remove(t.sidecar);
             t.removeSidecarFile();
             t.photo.localFlags().missing(true);
         },
         kept},
        {"photo elsewhere, its sidecar here", true, [](TaggedPhoto& t) { t.photo.localFlags().missing(true); },
         {"Sea"}},
        {"photo awaiting new bytes, its sidecar naming nothing", true,
         [](TaggedPhoto& t) {
             t.writeSidecar({});
             t.readAgain(t.sidecar);
             t.photo.localFlags().missing(true);
             t.photo.localFlags().notDownloaded(true);
         },
         kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            TaggedPhoto t;
            if (c.related)
                t.relate();
            c.arrange(t);
            EXPECT_EQ(t.refreshed(), c.expected);
        });
    }
}

// The sidecar is fetched after the refresh that could not read it: the next
// refresh takes its keywords.
TEST(CachedKeywordSources, ASidecarThatArrivesLaterDecidesAtTheNextRefresh)
{
    test::runInLoop([] {
        TaggedPhoto t;
        t.removeSidecarFile();
        t.sidecar.localFlags().missing(true);
        t.relate();
        EXPECT_EQ(t.refreshed(), Strings{"Harbour"});

        t.writeSidecar({"Harbour", "Sea"});
        t.sidecar.localFlags().missing(false);
        EXPECT_EQ(t.refreshed(), (Strings{"Harbour", "Sea"}));
    });
}

// The sidecar was rewritten after the cache stored its record, and the
// device stopped before the cache stored the new one; the catalog names the
// new content. After the restart the sidecar's bytes decide, also when the
// rewrite kept the size.
TEST(CachedKeywordSources, ARecordOfASidecarsEarlierContentIsReadAgainAfterARestart)
{
    const std::vector<std::pair<const char*, std::vector<std::string>>> rewrites = {
        {"a longer text", {"Sea", "Boat"}},
        {"a text of the same size", {"Sky"}},
    };
    for (const auto& [name, keywords] : rewrites) {
        SCOPED_TRACE(name);
        test::runInLoop([&, &keywords = keywords] {
            TaggedPhoto t;
            t.relate();
            ASSERT_EQ(t.refreshed(), Strings{"Sea"});
            t.world.cache.flush();
            const std::filesystem::path restartedFolder = t.world.temp.path() / "restarted-cache";
            std::filesystem::copy(t.world.temp.path() / "cache", restartedFolder,
                                  std::filesystem::copy_options::recursive);

            const std::filesystem::path sidecarPath = t.world.pathOf("e", "k.xmp");
            const auto before = std::filesystem::last_write_time(sidecarPath);
            t.writeSidecar(keywords);
            std::filesystem::last_write_time(sidecarPath, before + std::chrono::seconds(2));
            t.sidecar.checksum(calculateChecksum(urlNode(sidecarPath).url()));

            ImageCache restarted(restartedFolder, {}, 1);
            restarted.preloadMetadata();
            CachedKeywordSources sources(t.world.library, restarted);
            refreshKeywords(sources);
            EXPECT_EQ(test::keywordPathsOf(t.world.library, t.photo), Strings(keywords.begin(), keywords.end()));
            restarted.shutdown();
        });
    }
}

} // namespace
} // namespace quillo
