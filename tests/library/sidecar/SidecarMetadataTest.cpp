// Reading cached metadata with the XMP sidecar first, and the relation and
// keyword passes fed from a real image cache over a real library folder.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cache/imagecache/FileMetadataReader.h"
#include "library/keywords/CachedKeywordSources.h"
#include "library/keywords/KeywordTree.h"
#include "library/relations/CachedFileRelationSources.h"
#include "library/relations/FileRelationComputation.h"
#include "library/sidecar/SidecarMetadata.h"
#include "tests/imageio/raw/DngWriter.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Lists relations as RelationWorld does, sorted and in the same notation, but for a library over a
// real folder. Kinds these tests do not expect appear as "other", so they fail a comparison
// instead of going unseen.
std::vector<std::string> relationsOf(const test::CachedLibraryFolder& world)
{
    std::vector<std::string> result;
    world.root.fileRelations().get().forEach([&](const NodeID&, Node<FileRelationNodeData> relation) {
        const char* kind = relation.relation() == FileRelation::sidecar          ? " sidecar"
                           : relation.relation() == FileRelation::derivedFrom    ? " derivedFrom"
                           : relation.relation() == FileRelation::materialization ? " materialization"
                                                                                  : " other";
        result.push_back(world.nameOf(relation.from()) + "->" + world.nameOf(relation.to()) + kind);
    });
    std::sort(result.begin(), result.end());
    return result;
}

// A keyword text holds the user's keywords separated by single NULs, then optionally two NULs and
// the suggested ones. The merge takes the first part from the sidecar, unless its text is empty,
// and the suggested part from the file.
TEST(SidecarKeywords, TheSidecarDecidesTheUsersKeywordsAndTheFileTheSuggestedOnes)
{
    // For example, file U with suggestion S and sidecar C, D with suggestion T merge to C, D with
    // suggestion S. The s suffix is needed because the texts contain NULs, at which a plain
    // literal would be cut off.
    const struct {
        const char* name;
        std::string file, sidecar, expected;
    } cases[] = {
        {"no sidecar text", "A\0B"s, "", "A\0B"s},
        {"file without suggestions", "A\0B"s, "C"s, "C"s},
        {"sidecar without separator", "U\0\0S1\0S2"s, "C"s, "C\0\0S1\0S2"s},
        {"sidecar suggestions replaced", "U\0\0S"s, "C\0D\0\0T"s, "C\0D\0\0S"s},
        {"empty suggested part", "U\0\0"s, "C"s, "C\0\0"s},
        {"first separator counts", "U\0\0S\0\0X"s, "C"s, "C\0\0S\0\0X"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mergeSidecarKeywords(c.file, c.sidecar), c.expected);
    }
}

// Being related and being read are separate matters: a media file may have several sidecar
// relations, but findXMPSidecar returns at most the one named stem plus ".xmp".
TEST(CachedRelations, SidecarsAreRelatedByExactNameAndOnlyTheStemNamedOneIsRead)
{
    // The whole body runs in the test loop, since the cache and the computation are used directly
    // here and not through a wrapper.
    test::runInLoop([] {
        test::CachedLibraryFolder world;
        const std::string event = "2024/trip";
        for (const char* name : {"b.JPG", "c.JPG"})
            test::writeJPEG(world.pathOf(event, name));
        // B.xmp differs from b.JPG's stem only in case, and c.XMP has the right stem with an
        // upper-case extension.
        for (const char* name : {"b.xmp", "b.JPG.xmp", "B.xmp", "c.JPG.xmp", "c.XMP"})
            world.temp.write("lib/" + event + "/" + name, test::xmpPacket(R"(xmp:Rating="2")"));
        const auto node = world.addEvent(event, {"b.JPG", "b.xmp", "b.JPG.xmp", "B.xmp", "c.JPG", "c.JPG.xmp", "c.XMP"});
        // Done once the event's files are in the library, and before the sources that use the
        // detector are built.
        world.detector.initialize(world.library);

        CachedFileRelationSources sources(world.library, world.detector, world.cache);
        computeFileRelations(sources, node, FileRelationComputationMode::full);
        EXPECT_THAT(relationsOf(world), ElementsAre("b.JPG->b.JPG.xmp sidecar", "b.JPG->b.xmp sidecar",
                                                    "c.JPG->c.JPG.xmp sidecar", "c.JPG->c.XMP sidecar"));

        const struct {
            const char* file;
            const char* sidecar;
        } cases[] = {{"b.JPG", "b.xmp"}, {"c.JPG", "null"}, {"b.xmp", "null"}};
        // b.JPG gets b.xmp although b.JPG.xmp is related as well. c.JPG gets none, because
        // c.JPG.xmp is not named by the stem and c.XMP differs in case. A sidecar has no sidecar
        // of its own.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file);
            EXPECT_EQ(world.nameOf(findXMPSidecar(world.file(c.file))), c.sidecar);
        }
    });
}

// Real files replace the faked IDs here: the weak image ID is derived from the DNG's tags and the
// JPEG's XMP, and the two must agree for a pair to form.
TEST(CachedRelations, ARawAndItsCameraJPEGPairUpAndShareTheSidecar)
{
    test::runInLoop([] {
        test::CachedLibraryFolder world;
        const auto dng = test::writeDng({});
        // The stream below does not create folders, so the event folder has to exist before the
        // DNG is written.
        std::filesystem::create_directories(world.pathOf("e", ""));
        // The temporary stream is closed at the end of this statement, so the DNG is complete on
        // disk before anything reads it.
        std::ofstream(world.pathOf("e", "IMG_0001.DNG"), std::ios::binary)
            .write(reinterpret_cast<const char*>(dng.data()), std::streamsize(dng.size()));
        // The camera's JPEG carries the shot's values; an edited copy has its own document ID.
        const std::string shot = R"(exif:ExposureTime="1/125" tiff:Make="Quillo" tiff:Model="Test Camera")";
        test::writeJPEG(world.pathOf("e", "IMG_0001.JPG"), test::xmpPacket(shot));
        test::writeJPEG(world.pathOf("e", "IMG_0001-1.JPG"),
                        test::xmpPacket(shot + R"( xmpMM:DocumentID="edit" xmpMM:OriginalDocumentID="orig")"));
        // Two sidecars that differ only in case. The one in the exact case of the DNG and the JPEG
        // is related to both, the other to neither.
        world.temp.write("lib/e/IMG_0001.xmp", test::xmpPacket(R"(xmp:Rating="5")"));
        world.temp.write("lib/e/img_0001.xmp", test::xmpPacket(R"(xmp:Rating="1")"));
        const auto node = world.addEvent("e", {"IMG_0001.DNG", "IMG_0001.JPG", "IMG_0001-1.JPG", "IMG_0001.xmp",
                                               "img_0001.xmp"});
        world.detector.initialize(world.library);
        CachedFileRelationSources sources(world.library, world.detector, world.cache);
        // Zero means that no ID was found, so without this check two failed lookups would pass the
        // comparison that follows.
        ASSERT_NE(sources.loadWeakImageID(world.file("IMG_0001.DNG")), 0u);
        ASSERT_EQ(sources.loadWeakImageID(world.file("IMG_0001.DNG")),
                  sources.loadWeakImageID(world.file("IMG_0001.JPG")));
        // The edited copy matches the shot as well as the camera's JPEG does, so its document ID
        // is what has to keep it out of the pair.
        ASSERT_EQ(sources.loadWeakImageID(world.file("IMG_0001-1.JPG")),
                  sources.loadWeakImageID(world.file("IMG_0001.JPG")));

        // Despite its name the mode also makes RAW+JPEG pairs. It makes no edit relations, so the
        // edited copy appears nowhere in the list.
        computeFileRelations(sources, node, FileRelationComputationMode::determineSidecars);
        EXPECT_THAT(relationsOf(world),
                    ElementsAre("IMG_0001.DNG->IMG_0001.xmp sidecar", "IMG_0001.JPG->IMG_0001.DNG materialization",
                                "IMG_0001.JPG->IMG_0001.xmp sidecar"));
        EXPECT_EQ(world.nameOf(findXMPSidecar(world.file("IMG_0001.DNG"))), "IMG_0001.xmp");
    });
}

// The choice between sidecar and file is made per field, not per file: one result can hold the
// sidecar's document ID beside the file's own instance ID.
TEST(CachedRelations, EachIdentityFieldComesFromTheSidecarUnlessItLeavesItEmpty)
{
    test::runInLoop([] {
        test::CachedLibraryFolder world;
        const std::string event = "e";
        test::writeJPEG(world.pathOf(event, "a.jpg"),
                        test::xmpPacket(R"(xmpMM:DocumentID="file-doc" xmpMM:InstanceID="file-inst")"
                                        R"( xmpMM:OriginalDocumentID="file-orig")",
                                        test::subjectBag({"FromFile"})));
        // Sets a document ID and a rendition class but no instance ID, so the three fields of the
        // identity show both outcomes.
        world.temp.write("lib/e/a.xmp", test::xmpPacket(R"(xmpMM:DocumentID="side-doc" xmpMM:RenditionClass="proof")",
                                                        test::subjectBag({"FromSidecar"})));
        test::writeJPEG(world.pathOf(event, "n.jpg"), test::xmpPacket(R"(xmpMM:DocumentID="n-doc")"));
        const auto node = world.addEvent(event, {"a.jpg", "a.xmp", "n.jpg"});
        world.detector.initialize(world.library);
        CachedFileRelationSources sources(world.library, world.detector, world.cache);
        // Files the sidecar relation before the reads below look for a.jpg's sidecar.
        computeFileRelations(sources, node, FileRelationComputationMode::determineSidecars);

        const EditIdentity a = sources.loadEditIdentityWithSidecar(world.file("a.jpg"));
        // XMP identifiers are free text. They are cached as 16-byte name-based UUIDs, so the
        // expected values are derived from the text in the same way.
        EXPECT_EQ(a.documentID, uuidV5OfText("side-doc"));
        EXPECT_EQ(a.instanceID, uuidV5OfText("file-inst"));
        EXPECT_EQ(a.renditionClass, "proof");
        // The sidecar's reader fills its original ID from its document ID.
        EXPECT_EQ(sources.loadOriginalDocumentIDWithSidecar(world.file("a.jpg")), uuidV5OfText("side-doc"));
        // This load reads the file alone, so the same field gives file-orig here and side-doc
        // above.
        EXPECT_EQ(sources.loadDocumentIDs(world.file("a.jpg")).originalDocumentID, uuidV5OfText("file-orig"));

        const EditIdentity n = sources.loadEditIdentityWithSidecar(world.file("n.jpg"));
        EXPECT_EQ(n.documentID, uuidV5OfText("n-doc"));
        EXPECT_EQ(n.renditionClass, "");

        SidecarMetadata metadata(world.cache);
        // The sidecar's keywords replace the file's own instead of being added to them, so
        // FromFile is gone.
        EXPECT_EQ(metadata.loadKeywordsWithSidecar(world.file("a.jpg")), "FromSidecar");
        EXPECT_EQ(metadata.loadKeywordsWithSidecar(world.file("n.jpg")), "");
        EXPECT_GT(metadata.loadMetadataWithSidecar(world.file("a.jpg")).fileSize, 0u);
    });
}

// Checks the typed single-field load for its three outcomes: sidecar value, file value because the
// sidecar's is empty, and file value because there is no sidecar.
TEST(SidecarMetadata, TheSidecarsValueWinsWhereItHasOne)
{
    using Kind = ExtendedMetadataField::Kind;
    test::runInLoop([] {
        test::CachedLibraryFolder world;
        test::writeJPEG(world.pathOf("e", "b.jpg"),
                        test::xmpPacket(R"(xmpMM:DocumentID="b-doc" xmpMM:RenditionClass="draft")"));
        world.temp.write("lib/e/b.xmp", test::xmpPacket(R"(xmpMM:DocumentID="b-side")"));
        test::writeJPEG(world.pathOf("e", "n.jpg"), test::xmpPacket(R"(xmpMM:DocumentID="n-doc")"));
        const auto node = world.addEvent("e", {"b.jpg", "b.xmp", "n.jpg"});
        world.detector.initialize(world.library);
        CachedFileRelationSources sources(world.library, world.detector, world.cache);
        computeFileRelations(sources, node, FileRelationComputationMode::determineSidecars);

        SidecarMetadata metadata(world.cache);
        // Set in the sidecar: its value, though the file has another.
        EXPECT_EQ(metadata.loadWithSidecar<Kind::documentID>(world.file("b.jpg")), uuidV5OfText("b-side"));
        // Empty in the sidecar: the file's own value.
        EXPECT_EQ(metadata.loadWithSidecar<Kind::renditionClass>(world.file("b.jpg")), "draft");
        // No sidecar: the file alone is read and no sidecar is made.
        EXPECT_EQ(metadata.loadWithSidecar<Kind::documentID>(world.file("n.jpg")), uuidV5OfText("n-doc"));
        // Reading must not write into the user's folder, so the missing sidecar is still missing.
        EXPECT_FALSE(std::filesystem::exists(world.pathOf("e", "n.xmp")));
    });
}

// The edited JPEG has no XMP of its own, so its place in the group and the relation to the
// original can come from nothing but its sidecar.
TEST(CachedRelations, AnEditKnownOnlyFromItsSidecarIsDerivedFromTheOriginal)
{
    test::runInLoop([] {
        test::CachedLibraryFolder world;
        // Document, instance and original ID are the same text, which ranks this file as the
        // original of its group.
        const std::string ids = R"(xmpMM:DocumentID="orig" xmpMM:InstanceID="orig" xmpMM:OriginalDocumentID="orig")";
        test::writeJPEG(world.pathOf("e", "IMG_1.jpg"), test::xmpPacket(ids));
        // Written without an XMP packet, unlike the original above.
        test::writeJPEG(world.pathOf("e", "IMG_1-Edit.jpg"));
        world.temp.write("lib/e/IMG_1-Edit.xmp",
                         test::xmpPacket(R"(xmpMM:DocumentID="edit" xmpMM:InstanceID="edit")"
                                         R"( xmpMM:OriginalDocumentID="orig")",
                                         R"(<xmpMM:DerivedFrom stRef:documentID="orig" stRef:instanceID="orig")"
                                         R"( stRef:filePath="../IMG_1.jpg"/>)"));
        const auto node = world.addEvent("e", {"IMG_1.jpg", "IMG_1-Edit.jpg", "IMG_1-Edit.xmp"});
        world.detector.initialize(world.library);
        CachedFileRelationSources sources(world.library, world.detector, world.cache);

        // The full mode is needed because determineSidecars alone makes no derivedFrom relation.
        computeFileRelations(sources, node, FileRelationComputationMode::full);
        const auto expected = ElementsAre("IMG_1-Edit.jpg->IMG_1-Edit.xmp sidecar", "IMG_1-Edit.jpg->IMG_1.jpg derivedFrom");
        EXPECT_THAT(relationsOf(world), expected);
        // A second pass over the unchanged folder keeps the same nodes.
        std::vector<RuntimeNodeID> before;
        world.root.fileRelations().get().forEach(
            [&](const NodeID&, Node<FileRelationNodeData> r) { before.push_back(r.runtimeID()); });
        computeFileRelations(sources, node, FileRelationComputationMode::full);
        std::vector<RuntimeNodeID> after;
        world.root.fileRelations().get().forEach(
            [&](const NodeID&, Node<FileRelationNodeData> r) { after.push_back(r.runtimeID()); });
        // Comparing runtime IDs instead of names shows that the relations were kept, not deleted
        // and made anew under the same names.
        EXPECT_EQ(after, before);
    });
}

// Follows keywords from XMP through the cache into the keyword tree, then changes a sidecar and
// refreshes again. This covers adding, moving and pruning in one run.
TEST(CachedKeywords, TheTreeFollowsTheSidecarFirstTextsAndConsumesSuggestions)
{
    test::runInLoop([] {
        test::CachedLibraryFolder world;
        test::writeJPEG(world.pathOf("e", "k1.jpg"),
                        test::xmpPacket("", "<lr:hierarchicalSubject><rdf:Bag><rdf:li>Animals|Cat</rdf:li>"
                                            "</rdf:Bag></lr:hierarchicalSubject>"));
        // The sidecar says Family, so Trips must not show up in the tree.
        test::writeJPEG(world.pathOf("e", "k2.jpg"), test::xmpPacket("", test::subjectBag({"Trips"})));
        world.temp.write("lib/e/k2.xmp", test::xmpPacket("", test::subjectBag({"Family"})));
        const auto node = world.addEvent("e", {"k1.jpg", "k2.jpg", "k2.xmp"});
        world.detector.initialize(world.library);
        CachedFileRelationSources relationSources(world.library, world.detector, world.cache);
        computeFileRelations(relationSources, node, FileRelationComputationMode::full);

        // k1's own cache entry carries a machine-made suggestion.
        SidecarMetadata metadata(world.cache);
        const auto k1 = world.file("k1.jpg");
        ExtendedMetadataFields fields = metadata.loadExtendedMetadata(k1);
        // The two leading NULs start the suggested part of the text. Without the s suffix the
        // literal would count as empty and nothing would be appended.
        fields.keywords += "\0\0Beach"s;
        // Writes the entry back with its metadata unchanged, so the added suggestion is the sole
        // difference.
        world.cache.setMetadata(id(k1).id, metadata.loadMetadata(k1), fields);
        // Brings the photo and its sidecar into the cache before the refresh; a sidecar whose
        // content is not cached would leave k2's keywords untouched.
        for (const char* name : {"k2.jpg", "k2.xmp"})
            metadata.loadMetadata(world.file(name));

        CachedKeywordSources sources(world.library, world.cache);
        refreshKeywords(sources);
        KeywordMap map;
        collectKeywordMap(world.library, map);
        std::vector<std::string> paths;
        for (const auto& [path, keyword] : map)
            paths.push_back(path);
        // Animals|Cat also brings its parent Animals into the tree, while Trips is absent.
        EXPECT_THAT(paths, UnorderedElementsAre("Animals", "Animals|Cat", "Family", "Beach"));
        EXPECT_TRUE(map.at("Animals|Cat").items().get().contains(k1));
        // A photo is an item of the parent keyword as well as of the keyword it names.
        EXPECT_TRUE(map.at("Animals").items().get().contains(k1));
        // A suggestion is filed apart from the user's keywords, in suggestedItems rather than
        // items.
        EXPECT_TRUE(map.at("Beach").suggestedItems().get().contains(k1));
        EXPECT_TRUE(map.at("Family").items().get().contains(world.file("k2.jpg")));
        // The refresh has used up the suggestion and removed it from the cached text, so a later
        // refresh does not suggest it again.
        EXPECT_EQ(sources.loadCachedKeywords(k1), "Animals|Cat");

        // The user edits k2's sidecar: the old keyword loses k2 and, empty, is pruned.
        const auto k2xmp = world.file("k2.xmp");
        world.temp.write("lib/e/k2.xmp", test::xmpPacket("", test::subjectBag({"Friends"})));
        // Writing the file leaves the old text in the cache, so the entry has to be reloaded for
        // the refresh to see the change.
        world.cache.reloadMetadata(id(k2xmp).id, k2xmp.url());
        refreshKeywords(sources);
        // Emptied first, so that Family could get back in only if it were still in the tree.
        map.clear();
        collectKeywordMap(world.library, map);
        EXPECT_FALSE(map.contains("Family"));
        ASSERT_TRUE(map.contains("Friends"));
        EXPECT_TRUE(map.at("Friends").items().get().contains(world.file("k2.jpg")));
        // A refresh over an unchanged photo keeps its keywords.
        EXPECT_TRUE(map.at("Animals|Cat").items().get().contains(k1));
    });
}

// A sidecar that arrived from another device as a catalog record, before its
// file or its cached content: the refresh cannot know the file's keywords
// and leaves them, instead of reading the photo's own text and dropping the
// keyword the merged catalog brought. Once the content is here it decides.
TEST(CachedKeywords, ASidecarNotReadHereYetLeavesTheFilesKeywordsAsTheyAre)
{
    test::runInLoop([] {
        test::CachedLibraryFolder world;
        test::writeJPEG(world.pathOf("e", "k.jpg"));
        // k.xmp is added as a node although no such file has been written to the folder.
        const auto node = world.addEvent("e", {"k.jpg", "k.xmp"});
        world.detector.initialize(world.library);
        CachedFileRelationSources relationSources(world.library, world.detector, world.cache);
        computeFileRelations(relationSources, node, FileRelationComputationMode::full);
        const auto photo = world.file("k.jpg");
        // The relation rests on names in the library, so it exists without the sidecar's content.
        // If it did not, the photo would count as having no sidecar and the test would prove
        // nothing.
        ASSERT_EQ(findXMPSidecar(photo), world.file("k.xmp"));
        // Builds the keyword directly in the library, as no text on disk or in the cache mentions
        // it.
        KeywordNodeData harbour;
        harbour.keyword = Text("Harbour");
        harbour.items.add(photo);
        world.root.keywords().add(world.library.create(std::move(harbour)));
        // Caches the photo's own metadata, which has no keywords. If the refresh used this empty
        // text, Harbour would lose the photo.
        SidecarMetadata(world.cache).loadMetadata(photo);

        CachedKeywordSources sources(world.library, world.cache);
        refreshKeywords(sources);
        EXPECT_EQ(test::keywordPathsOf(world.library, photo), std::set<std::string>{"Harbour"});

        const auto sidecar = world.file("k.xmp");
        // Now the content arrives and is read into the cache, which turns the sidecar from unknown
        // into the deciding text.
        world.temp.write("lib/e/k.xmp", test::xmpPacket("", test::subjectBag({"Sea"})));
        world.cache.reloadMetadata(id(sidecar).id, sidecar.url());
        refreshKeywords(sources);
        // The exact set shows that Sea was added and also that Harbour no longer holds the photo.
        EXPECT_EQ(test::keywordPathsOf(world.library, photo), std::set<std::string>{"Sea"});
    });
}

} // namespace
} // namespace quillo
