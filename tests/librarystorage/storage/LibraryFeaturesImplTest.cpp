// The folder storage's library features over a real library folder and
// image cache: checked files get their relations, variant relations merge
// families, and the keyword tree follows the files.
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/metadata/XMPParser.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"
#include "library/keywords/CachedKeywordSources.h"
#include "library/keywords/KeywordTree.h"
#include "library/sidecar/SidecarMetadata.h"
#include "library/relations/FileRelations.h"
#include "librarystorage/changes/VariantDetection.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/LibraryFeaturesImpl.h"
#include "librarybase/node/NodeSnapshot.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

// The handles a test needs to reach the nodes once the library has been handed to the storage.
// `files` is keyed by the bare file name.
struct StoredFolder {
    Node<EventNodeData> event;
    std::map<std::string, Node<FileNodeData>> files;
};

// Builds a catalog with one event at 2024/e and a node for each name. It touches no disk, so a
// test may list a file that does not exist. The shoe box is created before the root that refers to
// it, and the files are added to the event's data before that data is moved into the library.
std::unique_ptr<Library> libraryOver(const std::vector<std::string>& names, StoredFolder& out)
{
    auto library = std::make_unique<Library>();
    RootNodeData root;
    root.shoeBox = library->create(ShoeBoxNodeData{});
    library->initializeRootNode(std::move(root));
    EventNodeData eventData;
    eventData.localPath = NodePath(Text("2024/e"));
    for (const auto& name : names) {
        FileNodeData file;
        file.path = NodePath(Text(name));
        out.files[name] = library->create(std::move(file));
        eventData.files.add(out.files[name]);
    }
    out.event = library->create(std::move(eventData));
    library->rootNode().events().add(out.event);
    return library;
}

TEST(LibraryFeaturesImpl, CheckedFilesGetRelationsAndVariantsJoinTheirSourcesFamily)
{
    test::TempDir temp;
    test::runInLoop([&] {
        const auto folder = temp.path() / "lib/2024/e";
        // The image carries the keyword Sea inside itself while its sidecar says Harbour. The two
        // differ so that the keyword check at the end can tell which source was used.
        test::writeJPEG(folder / "IMG_1.jpg", test::xmpPacket("", test::subjectBag({"Sea"})));
        test::writeJPEG(folder / "IMG_1-Edit.jpg");
        temp.write("lib/2024/e/IMG_1.xmp", test::xmpPacket(R"(xmp:Rating="4")", test::subjectBag({"Harbour"})));
        StoredFolder nodes;
        // The storage and the features work with the same cache, so metadata loaded through one is
        // seen by the other.
        auto cache = std::make_shared<ImageCache>(temp.path() / "cache", std::shared_ptr<RamImageCache>{}, 1);
        BramoLibraryStorageFolder storage(urlNode(temp.path() / "lib"), cache);
        storage.assignLibrary(libraryOver({"IMG_1.jpg", "IMG_1.xmp", "IMG_1-Edit.jpg"}, nodes));
        storage.duplicateDetector().initialize(storage.library());
        LibraryFeaturesImpl features(storage, *cache);
        // The features are attached before checkForChanges, which is expected to produce the
        // sidecar relation through them.
        storage.libraryFeatures(&features);

        const auto image = nodes.files["IMG_1.jpg"];
        const auto edit = nodes.files["IMG_1-Edit.jpg"];
        // Only the image is checked. It gains its sidecar, while the edit, which was not checked,
        // still has no family.
        storage.checkForChanges({image});
        EXPECT_TRUE(hasRelation(image, nodes.files["IMG_1.xmp"], FileRelation::sidecar));
        EXPECT_FALSE(edit.family());

        features.addFileRelation(edit, image, FileRelation::derivedFrom);
        EXPECT_TRUE(hasRelation(edit, image, FileRelation::derivedFrom));
        EXPECT_EQ(edit.family(), image.family());
        // The image's sidecar stays in the merged family.
        EXPECT_TRUE(hasRelation(image, nodes.files["IMG_1.xmp"], FileRelation::sidecar));

        // The keywords are refreshed from cached metadata, so each file is loaded first. The
        // callback holds its own copy of the node handle and gives the URL when it is called.
        for (const auto& [name, file] : nodes.files)
            cache->loadMetadata(id(file).id, [file = file] { return file.url(); });
        features.refreshKeywords();
        KeywordMap map;
        collectKeywordMap(storage.library(), map);
        // Harbour from the sidecar takes the place of Sea from the image, and it is attached to
        // the image rather than to the .xmp file. The assertion guards the at() call below.
        ASSERT_TRUE(map.contains("Harbour"));
        EXPECT_FALSE(map.contains("Sea"));
        EXPECT_TRUE(map.at("Harbour").items().get().contains(image));

        // The cache and the duplicate detector are shut down before the storage is disposed, and
        // the drive watcher goes last, still inside the loop.
        cache->shutdown();
        storage.duplicateDetector().shutdown();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

// The XMP property names of a sidecar file, or nothing when it is no XML.
std::set<std::string> xmpKeysOf(const std::filesystem::path& path)
{
    std::set<std::string> keys;
    XMLDocument document;
    if (!parseXMLString(document, test::readNative(path), path.string()))
        return keys;
    // Only the names are collected; the values stay unread. Returning true lets the walk go on to
    // the next property.
    parseXMP(document, [&](std::string_view key, const XMPLazyValue&) {
        keys.emplace(key);
        return true;
    });
    return keys;
}

TEST(LibraryFeaturesImpl, AVariantsRelationSurvivesARecomputeAndItsUsersSidecarKeepsEveryField)
{
    test::TempDir temp;
    test::runInLoop([&] {
        const auto folder = temp.path() / "lib/2024/e";
        test::writeJPEG(folder / "IMG_1.jpg",
                        test::xmpPacket(R"(xmpMM:DocumentID="src" xmpMM:InstanceID="src" xmpMM:OriginalDocumentID="src")"));
        test::writeJPEG(folder / "IMG_1-Edit.jpg");
        const auto sidecarPath = folder / "IMG_1-Edit.xmp";
        // foreign:Thing belongs to no vocabulary used elsewhere in this test. It stands for
        // whatever another program may have written, which a merge must not drop.
        temp.write("lib/2024/e/IMG_1-Edit.xmp",
                   test::xmpPacket(R"(xmp:Rating="4" foreign:Thing="kept")", test::subjectBag({"Harbour"})));
        const auto before = xmpKeysOf(sidecarPath);
        // Confirms that the parser sees all three properties beforehand. A key missing from
        // `before` would never be compared, and its loss would go unnoticed.
        ASSERT_TRUE(before.contains("foreign:Thing") && before.contains("dc:subject") && before.contains("xmp:Rating"));

        StoredFolder nodes;
        BramoLibraryStorageFolder storage(urlNode(temp.path() / "lib"));
        storage.assignLibrary(libraryOver({"IMG_1.jpg", "IMG_1-Edit.jpg", "IMG_1-Edit.xmp"}, nodes));
        storage.duplicateDetector().initialize(storage.library());
        ImageCache cache(temp.path() / "cache", {}, 1);
        LibraryFeaturesImpl features(storage, cache);
        const auto source = nodes.files["IMG_1.jpg"];
        const auto edit = nodes.files["IMG_1-Edit.jpg"];
        const auto sidecar = nodes.files["IMG_1-Edit.xmp"];
        features.computeFileRelations(nodes.event.runtimeID(), FileRelationComputationMode::full);
        ASSERT_TRUE(hasRelation(edit, sidecar, FileRelation::sidecar));

        // What the variant check does through the features: the source's
        // reference into the edit's sidecar, then the relation.
        storage.libraryFeatures(&features);
        // Describes the source as seen from the edit: its XMP fields, the path leading to it and
        // its checksum. makeNewVariantOf turns this into the fields for the edit's sidecar, so the
        // source must have a DocumentID to refer to.
        SourceResourceInfo info{features.readXMPFields(source), sourcePathRelativeTo(edit.url(), source.url()),
                                source.checksum()};
        ASSERT_TRUE(info.md.contains("xmpMM:DocumentID"));
        XMPFields fields;
        makeNewVariantOf(fields, info);
        // The reference goes into the sidecar before the relation is added, so that the relation
        // rests on data in a file and can be found again by a later computation.
        features.mergeIntoXMPSidecar(edit, fields);
        features.addFileRelation(edit, source, FileRelation::derivedFrom);
        EXPECT_TRUE(features.readXMPFields(edit).contains("xmpMM:DerivedFrom"));

        const auto after = xmpKeysOf(sidecarPath);
        // Every property present before the merge must still be there, which a sidecar written
        // afresh from `fields` would not fulfil.
        for (const auto& key : before)
            EXPECT_TRUE(after.contains(key)) << key;
        for (const char* key : {"xmpMM:DocumentID", "xmpMM:InstanceID", "xmpMM:OriginalDocumentID", "xmpMM:DerivedFrom"})
            EXPECT_TRUE(after.contains(key)) << key;
        // Both images lie in the same folder, yet the path begins with "..": it is relative to the
        // edit's own URL, so the first step leaves IMG_1-Edit.jpg and the second names IMG_1.jpg.
        EXPECT_NE(test::readNative(sidecarPath).find("../IMG_1.jpg"), std::string::npos);
        for (const auto& name : test::listFiles(folder))
            EXPECT_FALSE(name.ends_with(".tmp")) << name;

        // The edit's sidecar now names the source's document group, so a full
        // recompute makes the relation again instead of purging it.
        features.computeFileRelations(nodes.event.runtimeID(), FileRelationComputationMode::full);
        EXPECT_TRUE(hasRelation(edit, source, FileRelation::derivedFrom));
        EXPECT_TRUE(hasRelation(edit, sidecar, FileRelation::sidecar));

        cache.shutdown();
        storage.duplicateDetector().shutdown();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

TEST(LibraryFeaturesImpl, AMissingSidecarIsMadeBesideTheFileJoinsItsEventAndGetsTheDocumentIDs)
{
    test::TempDir temp;
    test::runInLoop([&] {
        const auto folder = temp.path() / "lib/2024/e";
        test::writeJPEG(folder / "b.jpg", test::xmpPacket(R"(xmp:Rating="3")"));
        // b.jpg.xmp keeps the image's extension in its name. The relation computation accepts it
        // as a sidecar, but getXMPSidecar does not, so a file b.xmp still has to be made.
        temp.write("lib/2024/e/b.jpg.xmp", test::xmpPacket(R"(xmp:Rating="1")"));
        StoredFolder nodes;
        BramoLibraryStorageFolder storage(urlNode(temp.path() / "lib"));
        storage.assignLibrary(libraryOver({"b.jpg", "b.jpg.xmp"}, nodes));
        storage.duplicateDetector().initialize(storage.library());
        ImageCache cache(temp.path() / "cache", {}, 1);
        LibraryFeaturesImpl features(storage, cache);
        storage.libraryFeatures(&features);
        const auto file = nodes.files["b.jpg"];
        features.computeFileRelations(nodes.event.runtimeID(), FileRelationComputationMode::full);
        ASSERT_TRUE(hasRelation(file, nodes.files["b.jpg.xmp"], FileRelation::sidecar));
        // With false, getXMPSidecar only looks and creates nothing. The same call after
        // giveDocumentIDs therefore shows that the sidecar was made by giveDocumentIDs and not by
        // the question.
        EXPECT_FALSE(features.getXMPSidecar(file, false)) << "b.jpg.xmp is no sidecar of b.jpg";

        features.giveDocumentIDs(file);
        const auto sidecar = features.getXMPSidecar(file, false);
        ASSERT_TRUE(sidecar);
        EXPECT_EQ(std::string(sidecar.path().view()), "b.xmp");
        // The new sidecar must belong to the event as a node, not merely exist on disk, or the
        // catalog would not know the file.
        EXPECT_TRUE(nodes.event.files().get().contains(sidecar));
        // The full text is kept, not just the key names, because the second call could replace the
        // ids with others and leave the set of keys the same.
        const std::string written = test::readNative(folder / "b.xmp");
        const auto keys = xmpKeysOf(folder / "b.xmp");
        for (const char* key : {"xmpMM:DocumentID", "xmpMM:InstanceID", "xmpMM:OriginalDocumentID"})
            EXPECT_TRUE(keys.contains(key)) << key;

        // The ids are there now: asking again writes nothing.
        features.giveDocumentIDs(file);
        EXPECT_EQ(test::readNative(folder / "b.xmp"), written);

        // A finished write leaves no temporary file beside the photo, where it might be taken for
        // a part of the event.
        for (const auto& name : test::listFiles(folder))
            EXPECT_FALSE(name.ends_with(".tmp")) << name;

        cache.shutdown();
        storage.duplicateDetector().shutdown();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

TEST(LibraryFeaturesImpl, ACataloguedSidecarWhoseFileIsGoneGetsItsFileAgain)
{
    test::TempDir temp;
    test::runInLoop([&] {
        const auto folder = temp.path() / "lib/2024/e";
        test::writeJPEG(folder / "c.jpg");
        StoredFolder nodes;
        BramoLibraryStorageFolder storage(urlNode(temp.path() / "lib"));
        // c.xmp is listed in the catalog, but no such file is written. The duplicate detector is
        // not started in this test, so the teardown does not shut it down either.
        storage.assignLibrary(libraryOver({"c.jpg", "c.xmp"}, nodes));
        ImageCache cache(temp.path() / "cache", {}, 1);
        LibraryFeaturesImpl features(storage, cache);
        const auto file = nodes.files["c.jpg"];

        EXPECT_FALSE(features.getXMPSidecar(file, false)) << "not related yet";
        // With true, a missing sidecar is made. The result must be the node already in the
        // catalog: a second node for the same path would give one file two entries. The next line
        // shows that the file is back on disk with XMP content.
        EXPECT_EQ(features.getXMPSidecar(file, true), nodes.files["c.xmp"]);
        EXPECT_NE(test::readNative(folder / "c.xmp").find("x:xmpmeta"), std::string::npos);

        cache.shutdown();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

// A keyword reaches another device as file data: a copy of the library
// folder, read through its own cache, rebuilds the keyword from the
// sidecar; a keyword held only in one device's cache is dropped there.
TEST(LibraryFeaturesImpl, AKeywordWrittenToTheSidecarSurvivesTheRefreshOfACopyWithItsOwnCache)
{
    test::TempDir temp;
    const auto folder = temp.path() / "lib/2024/e";
    test::writeJPEG(folder / "a.jpg");
    test::writeJPEG(folder / "b.jpg");
    test::runInLoop([&] {
        StoredFolder nodes;
        auto cache = std::make_shared<ImageCache>(temp.path() / "cache", std::shared_ptr<RamImageCache>{}, 1);
        BramoLibraryStorageFolder storage(urlNode(temp.path() / "lib"), cache);
        storage.assignLibrary(libraryOver({"a.jpg", "b.jpg"}, nodes));
        storage.duplicateDetector().initialize(storage.library());
        LibraryFeaturesImpl features(storage, *cache);
        storage.libraryFeatures(&features);
        const auto a = nodes.files["a.jpg"];
        const auto b = nodes.files["b.jpg"];
        for (const auto file : {a, b})
            cache->loadMetadata(id(file).id, [file] { return file.url(); });
        // The keyword is set both as a flat subject and as a hierarchical one, with the same text,
        // and yields the single path Beach.
        XMPFields edit;
        edit["dc:subject"] = XMPValue::of<XMPValue::Kind::texts>({"Beach"});
        edit["lr:hierarchicalSubject"] = XMPValue::of<XMPValue::Kind::texts>({"Beach"});
        // a.jpg has no sidecar yet, so the merge has to make one. That puts Beach into a file of
        // the library folder, whereas the next line gives Sea for b.jpg to this cache alone.
        features.mergeIntoXMPSidecar(a, edit);
        CachedKeywordSources(storage.library(), *cache).updateCachedKeywords(b, "Sea");
        features.refreshKeywords();
        // On this device both keywords look alike after the refresh, although one comes from a
        // file and the other from the cache. The difference shows only in the copy.
        EXPECT_EQ(test::keywordPathsOf(storage.library(), a), std::set<std::string>{"Beach"});
        EXPECT_EQ(test::keywordPathsOf(storage.library(), b), std::set<std::string>{"Sea"});

        // The event is marked as changed and the storage disposed with false, unlike in the other
        // tests. The copy is expected to load a catalog that contains both keywords, so they must
        // reach the disk here.
        nodes.event.runtimeFlags().dirty(true);
        // The features are detached before the cache they use is shut down, so the dispose that
        // follows does not call into them.
        storage.libraryFeatures(nullptr);
        cache->shutdown();
        storage.duplicateDetector().shutdown();
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    // Only lib is copied. The first cache lies beside it in the temporary folder and stays behind,
    // as it would on another device.
    std::filesystem::copy(temp.path() / "lib", temp.path() / "copy", std::filesystem::copy_options::recursive);
    test::runInLoop([&] {
        auto cache = std::make_shared<ImageCache>(temp.path() / "copy-cache", std::shared_ptr<RamImageCache>{}, 1);
        BramoLibraryStorageFolder storage(urlNode(temp.path() / "copy"), cache);
        Library& library = storage.load();
        LibraryFeaturesImpl features(storage, *cache);
        // As a payload does after loading.
        storage.duplicateDetector().initialize(library);
        // The sidecar relations are determined before the keywords are refreshed: a.jpg has its
        // keyword in a.xmp, which must be known as its sidecar to count.
        features.computeAllFileRelations(FileRelationComputationMode::determineSidecars);
        Node<FileNodeData> a, b;
        // The loaded library has nodes of its own, and the handles from the first part do not
        // refer to them. The two photos are found again by name, passing over the sidecar, which
        // is a member of the event as well.
        for (const auto file : members<FileNodeData>(test::onlyEvent(library).files())) {
            if (file.path().view() == "a.jpg")
                a = file;
            else if (file.path().view() == "b.jpg")
                b = file;
        }
        ASSERT_TRUE(a && b);
        // Checked before the refresh: Sea did arrive with the catalog, so its absence afterwards
        // is the work of refreshKeywords and not of the copying.
        EXPECT_EQ(test::keywordPathsOf(library, b), std::set<std::string>{"Sea"}) << "the catalog arrives with both";
        for (const auto file : {a, b})
            cache->loadMetadata(id(file).id, [file] { return file.url(); });
        // The tree is rebuilt from what this cache has read from the copied files. Beach is found
        // in the sidecar and stays; nothing in the files supports Sea, so it goes.
        features.refreshKeywords();
        EXPECT_EQ(test::keywordPathsOf(library, a), std::set<std::string>{"Beach"});
        EXPECT_TRUE(test::keywordPathsOf(library, b).empty()) << "the other cache's text never travelled";

        cache->shutdown();
        storage.duplicateDetector().shutdown();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
}

} // namespace
} // namespace quillo
