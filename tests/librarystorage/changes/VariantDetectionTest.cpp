// Recognising edits of older images and the XMP fields of a derivation.
#include <map>

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/VariantDetection.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

// Checks how an edit of an older image is recognised and which XMP fields describe the derivation.
// The search comes first: a rule on names, then the choice among the files of a sample catalog by
// container, type, trash and time, with times taken from a map instead of the disk. The other
// tests work on field maps in memory, where a variant or composite gets its IDs and source
// references, and finally an edit takes over fields it lacks.
TEST(VariantDetectionTest, MatchesPrefix)
{
    // The base name without its extension must be a real, case-sensitive beginning of the derived
    // one. IMG_0042 against itself is therefore no match, and IMG_12 does not begin IMG_1-2. From
    // a.b.jpg only the last extension is cut, which leaves a.b as the beginning of a.b-1.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"IMG_0042.CR2", "IMG_0042-Edit.tif", true},
        {"IMG_0042.CR2", "IMG_0042.jpg", false},
        {"IMG_0042.CR2", "img_0042-Edit.tif", false},
        {"IMG_1.CR2", "IMG_1-2.jpg", true},
        {"IMG_12.CR2", "IMG_1-2.jpg", false},
        {"IMG_1-Edit.jpg", "IMG_1.CR2", false},
        {"a.b.jpg", "a.b-1.jpg", true},
    };
    for (const auto& [base, derived, matches] : cases)
        EXPECT_EQ(matchesPrefix(base, derived), matches) << base << " / " << derived;
}

TEST(VariantDetectionTest, TheOriginalIsTheOldestFittingCandidate)
{
    test::runInLoop([] {
        test::TempDir temp;
        test::SampleNodes nodes;
        auto library = test::sampleLibrary(temp.path() / "lib", &nodes);
        library->rootNode().loadURL(urlNode(temp.path() / "lib"));
        // Keyed by name, which works because no name is used twice in this test.
        std::map<std::string, std::int64_t> times;
        // The container is a generic parameter because events and folders are different node types
        // that both have files.
        auto add = [&](auto container, const std::string& name, std::int64_t time, bool inTrash = false) {
            FileNodeData data;
            data.path = NodePath(Text(name));
            const auto file = library->create(std::move(data));
            file.flags().inTrash(inTrash);
            container.files().add(file);
            times[name] = time;
            return file;
        };
        const auto raw = add(nodes.event, "IMG_1.CR2", 100);
        const auto tif = add(nodes.event, "IMG_1.tif", 50);
        add(nodes.event, "IMG_1.MOV", 10);                // another file type
        add(nodes.event, "IMG_1.png", 5, true);           // in the trash
        add(nodes.folder, "IMG_1.jpeg", 1);               // another container
        add(nodes.event, "IMG_1.heic", 500);              // newer than the edit
        add(nodes.event, "IMG_2.jpg", 1);                 // another name
        const auto edit = add(nodes.event, "IMG_1-Edit.jpg", 200);
        ModifiedTimeOf timeOf = [&](Node<FileNodeData> file) -> std::optional<std::int64_t> {
            // Throws for a name that add did not enter, so the test also fails if the time of one
            // of the sample's own files is asked for.
            return times.at(std::string(file.path().str()));
        };
        auto candidates = sourceCandidates(*library, edit, timeOf);
        // The order of the candidates is not promised, so both lists are sorted by the same key
        // before they are compared.
        std::sort(candidates.begin(), candidates.end(),
                  [](auto a, auto b) { return a.runtimeID().toHash() < b.runtimeID().toHash(); });
        auto expected = std::vector{raw, tif};
        std::sort(expected.begin(), expected.end(),
                  [](auto a, auto b) { return a.runtimeID().toHash() < b.runtimeID().toHash(); });
        EXPECT_EQ(candidates, expected);
        // At 50 the tif is older than the CR2 at 100. The files with the times 10, 5 and 1 are
        // older still but were ruled out before, so age decides only among those that fit.
        EXPECT_EQ(chooseOriginal(*library, edit, timeOf), tif);
        // A candidate modified at the same instant qualifies.
        times["IMG_1.heic"] = 200;
        // The heic moves from 500 to 200, the edit's own time, and joins the CR2 and the tif.
        EXPECT_EQ(sourceCandidates(*library, edit, timeOf).size(), 3u);

        EXPECT_EQ(sourcePathRelativeTo(edit.url(), tif.url()), "../IMG_1.tif");
        // The event lies at lib/2020/07-01 Trip.
        EXPECT_EQ(sourcePathRelativeTo(edit.url(), urlNode(temp.path() / "lib/2020/Other/x.tif")),
                  "../../Other/x.tif");
        // Released by hand, because the library has to be gone before the drive watcher is shut
        // down in the same block.
        library.reset();
        shutdownDriveWatcher();
    });
}

// A missing key makes at throw, so a field that was never written fails the test instead of
// reading as an empty ID.
std::string idAt(const XMPFields& md, const std::string& key)
{
    return md.at(key).get<XMPValueTypes::guid>();
}

TEST(VariantDetectionTest, ANewVariantGetsFreshIDsAndAReferenceToItsSource)
{
    // The three IDs differ from one another, so that a mix-up between them would show.
    SourceResourceInfo source;
    source.md["xmpMM:DocumentID"] = XMPValue::guid("doc-1");
    source.md["xmpMM:InstanceID"] = XMPValue::guid("inst-1");
    source.md["xmpMM:OriginalDocumentID"] = XMPValue::guid("orig-1");
    source.path = "../IMG_1.tif";
    XMPFields target;
    // Left over from an earlier derivation. A variant has one source, named in DerivedFrom, so
    // this list must be gone afterwards.
    target["xmpMM:Ingredients"] = XMPValue::of<XMPValueTypes::resourceRefs>({});
    makeNewVariantOf(target, source);
    EXPECT_EQ(idAt(target, "xmpMM:DocumentID"), idAt(target, "xmpMM:InstanceID"));
    EXPECT_NE(idAt(target, "xmpMM:DocumentID"), "doc-1");
    // The usual text form of a UUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(idAt(target, "xmpMM:DocumentID").size(), 36u);
    EXPECT_EQ(idAt(target, "xmpMM:OriginalDocumentID"), "orig-1");
    EXPECT_EQ(target.at("xmpMM:DerivedFrom").get<XMPValueTypes::resourceRef>(),
              (XMPResourceRef{"doc-1", "../IMG_1.tif", "inst-1", ""}));
    EXPECT_EQ(target.count("xmpMM:Ingredients"), 0u);

    // Two variants never share an ID.
    XMPFields other;
    makeNewVariantOf(other, source);
    EXPECT_NE(idAt(other, "xmpMM:DocumentID"), idAt(target, "xmpMM:DocumentID"));
}

TEST(VariantDetectionTest, ASourceWithoutIDsIsNamedByItsChecksum)
{
    SourceResourceInfo source;
    // Fills the checksum with 0, 1, 2 and so on, a fixed input for the fixed ID expected below.
    for (std::size_t i = 0; i < source.checksum.size(); ++i)
        source.checksum[i] = static_cast<std::uint8_t>(i);
    source.path = "../IMG_1.tif";
    // The ID depends on the checksum alone, so a source without IDs is named alike in each of its
    // variants, whereas a variant's own ID is fresh every time.
    EXPECT_EQ(checksumDocumentID(source.checksum), "ce7e8266-3f4f-5ffb-80e3-a86c059650f0");
    XMPFields target;
    makeNewVariantOf(target, source);
    const auto& reference = target.at("xmpMM:DerivedFrom").get<XMPValueTypes::resourceRef>();
    EXPECT_EQ(reference.documentID, "ce7e8266-3f4f-5ffb-80e3-a86c059650f0");
    // Without an instance ID of its own the source is named by the same ID in both places, and the
    // variant takes it as its original ID too.
    EXPECT_EQ(reference.instanceID, reference.documentID);
    EXPECT_EQ(idAt(target, "xmpMM:OriginalDocumentID"), reference.documentID);
}

TEST(VariantDetectionTest, ACompositeListsItsIngredients)
{
    SourceResourceInfo first;
    first.md["xmpMM:DocumentID"] = XMPValue::guid("doc-1");
    first.path = "../IMG_1.tif";
    SourceResourceInfo second;
    second.md["xmpMM:DocumentID"] = XMPValue::guid("doc-2");
    second.md["xmpMM:InstanceID"] = XMPValue::guid("inst-2");
    second.path = "../IMG_2.tif";
    XMPFields target;
    // The counterpart of the stale Ingredients above: a composite has several sources, so a single
    // DerivedFrom must not remain.
    target["xmpMM:DerivedFrom"] = XMPValue::of<XMPValueTypes::resourceRef>({});
    makeDerivedFrom(target, {first, second});
    // With several sources there is no one original to inherit from, so the composite counts as
    // its own.
    EXPECT_EQ(idAt(target, "xmpMM:OriginalDocumentID"), idAt(target, "xmpMM:DocumentID"));
    EXPECT_EQ(idAt(target, "xmpMM:InstanceID"), idAt(target, "xmpMM:DocumentID"));
    EXPECT_EQ(target.count("xmpMM:DerivedFrom"), 0u);
    // The first source has no instance ID, so its document ID doc-1 fills that place; the second
    // keeps inst-2. The entries follow the order of the sources given.
    EXPECT_EQ(target.at("xmpMM:Ingredients").get<XMPValueTypes::resourceRefs>(),
              (std::vector<XMPResourceRef>{{"doc-1", "../IMG_1.tif", "doc-1", ""},
                                           {"doc-2", "../IMG_2.tif", "inst-2", ""}}));
    // A composite of nothing is refused with an exception.
    EXPECT_THROW(makeDerivedFrom(target, {}), std::invalid_argument);
}

TEST(VariantDetectionTest, AnEditTakesOverOnlyWhatItLacksOrHoldsEmpty)
{
    // The flag tells whether the value counts as empty. Zero is not treated alike everywhere: an
    // integer, a rational or a time of zero is empty, while a real 0.0 and the GPS origin are
    // values in their own right.
    const std::tuple<const char*, XMPValue, bool> values[] = {
        {"unset", XMPValue(), true},
        {"false", XMPValue::boolean(false), true},
        {"true", XMPValue::boolean(true), false},
        {"zero integer", XMPValue::integer(0), true},
        {"zero real", XMPValue::real(0.0), false},
        {"empty text", XMPValue::text(""), true},
        {"text", XMPValue::text("a"), false},
        {"empty list", XMPValue::texts({}), true},
        {"empty language alternative", XMPValue(XMPAltLang()), true},
        {"language alternative", XMPValue(XMPAltLang("a")), false},
        {"zero time", XMPValue(XMPDateTime()), true},
        {"empty reference", XMPValue::of<XMPValueTypes::resourceRef>({}), true},
        {"reference", XMPValue::of<XMPValueTypes::resourceRef>({"id", "", "", ""}), false},
        {"zero rational", XMPValue(XMPRational()), true},
        {"GPS origin", XMPValue(XMPGPSCoord()), false},
        {"no location", XMPValue::location(std::nullopt), true},
        {"empty location", XMPValue::location(XMPLocation{}), true},
        {"unknown without element", XMPValue::of<XMPValueTypes::unknown>({}), true},
    };
    for (const auto& [name, value, empty] : values)
        EXPECT_EQ(isEmptyXMPValue(value), empty) << name;

    const XMPFields source{{"xmp:Label", XMPValue::text("Red")},
                           {"xmp:Rating", XMPValue::real(4)},
                           {"xmp:Nickname", XMPValue::text("Harbour")},
                           {"tiff:Orientation", XMPValue::integer(6)},
                           {"dc:title", XMPValue(XMPAltLang("Sea"))}};
    const XMPFields edit{{"xmp:Label", XMPValue::text("")},
                         {"xmp:Rating", XMPValue::real(0)},
                         {"dc:title", XMPValue(XMPAltLang("Own"))}};
    // The empty label gives way to Red, and the absent nickname is taken over. The rating stays
    // because a real 0 counts as set, and the edit's own title stays as well. The orientation is
    // absent from the edit and still must not be taken over.
    const XMPFields expected{{"xmp:Label", XMPValue::text("Red")}, {"xmp:Nickname", XMPValue::text("Harbour")}};
    EXPECT_EQ(missingFields(edit, source), expected);
}

} // namespace
} // namespace quillo
