// The metadata of a planned export: the rendition identity, the kept
// namespaces per metadata mode, and the plan of a non-media file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cache/metadataio/MetadataAccess.h"
#include "library/export/ExportInformation.h"
#include "library/relations/RelationWorld.h"

namespace quillo {
namespace {

using ::testing::ElementsAreArray;

// Returns the keys in the container's own iteration order. The expected lists below are matched in
// order and are sorted by character code, which puts Iptc4xmpCore before dc.
std::vector<std::string> keys(const XMPFields& fields)
{
    std::vector<std::string> result;
    for (const auto& [key, value] : fields)
        result.push_back(key);
    return result;
}

// makeRendition turns the source's metadata, in place, into that of a derived file: it gets a new
// identity, and the old one moves into the reference to the source.
TEST(ExportMetadataTest, RenditionIdentity)
{
    const URLNode source = urlNode(std::filesystem::path("/photos/lib/e/a.JPG"));
    struct Case {
        const char* name;
        bool withInstance;
        // The instance named in DerivedFrom. A source without an instance ID is referred to by its
        // document ID instead.
        const char* expectedInstance;
    };
    for (const Case c : {Case{"with instance ID", true, "inst"}, Case{"without instance ID", false, "doc"}}) {
        SCOPED_TRACE(c.name);
        XMPFields md;
        md["xmpMM:DocumentID"] = XMPValue::guid("doc");
        if (c.withInstance)
            md["xmpMM:InstanceID"] = XMPValue::guid("inst");
        // Stands for ingredients left over from the source, which must not pass on to the
        // rendition.
        md["xmpMM:Ingredients"] = XMPValue::text("gone");
        makeRendition(md, source, "screen");
        EXPECT_FALSE(md.contains("xmpMM:Ingredients"));
        const std::string fresh = md.at("xmpMM:DocumentID").get<XMPValueTypes::guid>();
        EXPECT_NE(fresh, "doc");
        // A new rendition starts with equal document and instance IDs.
        EXPECT_EQ(md.at("xmpMM:InstanceID").get<XMPValueTypes::guid>(), fresh);
        // The source has no original ID of its own here, so its document ID becomes the original.
        EXPECT_EQ(md.at("xmpMM:OriginalDocumentID").get<XMPValueTypes::guid>(), "doc");
        const auto& ref = md.at("xmpMM:DerivedFrom").get<XMPValueTypes::resourceRef>();
        EXPECT_EQ(ref.documentID, "doc");
        EXPECT_EQ(ref.instanceID, c.expectedInstance);
        EXPECT_EQ(ref.filePath, source.toString());
        EXPECT_EQ(md.at("xmpMM:RenditionClass").get<XMPValueTypes::renditionClass>(), "screen");
    }
}

TEST(ExportMetadataTest, KeptNamespaces)
{
    // The value is the same everywhere because the filter is judged by keys alone. The set
    // includes a key without a namespace and two keys, GPSLatitude and Orientation, that are
    // treated apart from the rest of their namespace.
    XMPFields md;
    for (const char* key : {"exif:FNumber", "exif:GPSLatitude", "dc:subject", "tiff:Model", "tiff:Orientation",
                            "xmp:Rating", "xmpMM:DocumentID", "photoshop:City", "Iptc4xmpCore:Location", "nocolon"})
        md[key] = XMPValue::text("x");
    struct Case {
        ExportMetadataMode mode;
        bool gps;
        std::vector<std::string> kept;
    };
    // The GPS switch can only take away: iptcOnly with GPS allowed still has no exif:GPSLatitude,
    // as exif is not kept there. tiff:Orientation appears in no list, not even for mode all, while
    // tiff:Model is kept by all but not by exifOnly. xmpMM:DocumentID survives in every mode
    // except none, and the key without a colon survives only in all.
    const Case cases[] = {
        {ExportMetadataMode::all, true,
         {"Iptc4xmpCore:Location", "dc:subject", "exif:FNumber", "exif:GPSLatitude", "nocolon", "photoshop:City",
          "tiff:Model", "xmp:Rating", "xmpMM:DocumentID"}},
        {ExportMetadataMode::all, false,
         {"Iptc4xmpCore:Location", "dc:subject", "exif:FNumber", "nocolon", "photoshop:City", "tiff:Model",
          "xmp:Rating", "xmpMM:DocumentID"}},
        {ExportMetadataMode::exifOnly, false, {"exif:FNumber", "xmpMM:DocumentID"}},
        {ExportMetadataMode::exifOnly, true, {"exif:FNumber", "exif:GPSLatitude", "xmpMM:DocumentID"}},
        {ExportMetadataMode::iptcOnly, true,
         {"Iptc4xmpCore:Location", "dc:subject", "photoshop:City", "xmpMM:DocumentID"}},
        {ExportMetadataMode::exifAndIPTCOnly, false,
         {"Iptc4xmpCore:Location", "dc:subject", "exif:FNumber", "photoshop:City", "xmpMM:DocumentID"}},
        {ExportMetadataMode::none, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_THAT(keys(filterExportMetadata(md, c.mode, c.gps)), ElementsAreArray(c.kept));
    }
}

// Makes the test fail when planning asks for a sidecar or writes a file; checking for changes is
// tolerated. ADD_FAILURE does not stop the test, so the sidecar call still has to return
// something, an empty URL.
class NoMetadataAccess : public MetadataAccess {
public:
    URLNode getXMPSidecar(URLNode, bool) override
    {
        ADD_FAILURE() << "a document is not manifested";
        return {};
    }
    void writeFile(URLNode, const std::function<void(FileStream&)>&) override { ADD_FAILURE(); }
    void checkForChanges(URLNode) override {}
};

class ExportPlanTest : public ::testing::Test, public test::RelationWorld {};

TEST_F(ExportPlanTest, DocumentsAreCopiedWithoutMetadata)
{
    addEvent("e", {"README", "doc.pdf"});
    NoMetadataAccess access;
    ExportSettings settings;
    // With an empty pattern the planned targets take their names from the source files.
    settings.filenamePattern = Text();
    const URLNode folder = urlNode(std::filesystem::path("/out"));
    const auto counter = [](URLNode) -> std::uint64_t { return 0; };
    const auto readme = collectExportedFileInformation(file("README"), folder, settings, counter, {}, access);
    // The dot stays even when the extension is empty, so README is planned as "README.".
    EXPECT_EQ(readme.target, folder / "README.");
    EXPECT_TRUE(readme.copyVerbatim);
    EXPECT_TRUE(readme.xmpPacket.empty());
    // A document has no image dimensions, and its plan carries 1 x 1 instead of 0.
    EXPECT_EQ(readme.outputSize[0], 1);
    EXPECT_EQ(readme.outputSize[1], 1);
    const auto pdf = collectExportedFileInformation(file("doc.pdf"), folder, settings, counter, {}, access);
    EXPECT_EQ(pdf.target, folder / "doc.pdf");
    EXPECT_EQ(pdf.formatExtension, "pdf");
}

TEST_F(ExportPlanTest, FilesNotAvailableLocallyAreRefused)
{
    addEvent("e", {"a.pdf"});
    // Planning has to stop at this flag with an exception. The test accepts any runtime_error and
    // does not look at its text.
    file("a.pdf").localFlags().set(LocalFileFlag::missing, true);
    NoMetadataAccess access;
    EXPECT_THROW(collectExportedFileInformation(file("a.pdf"), urlNode(std::filesystem::path("/out")), {},
                                                [](URLNode) -> std::uint64_t { return 0; }, {}, access),
                 std::runtime_error);
}

} // namespace
} // namespace quillo
