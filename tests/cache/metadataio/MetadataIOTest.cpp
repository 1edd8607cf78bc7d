/*
 * Checks reading, merging, rewriting and generating XMP sidecars against real files in a temporary
 * folder. Most tests write a sidecar with sidecarText, run one library call on it and compare what
 * readBack or loadFullMetadata then finds. FolderAccess stands between the library and the folder:
 * it decides which sidecar belongs to a file and records which URLs were reported as changed.
 * Further tests kill a writing process and let threads compete for one sidecar, to show that a
 * rewrite neither tears the file nor loses properties.
 */
#include "cache/metadataio/MetadataIO.h"

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/xml/XMLDocument.h"
#include "cache/metadataio/SidecarFiles.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo::test {
namespace {

// Goes through the library's own writer, so the inputs of the tests have the form that the library
// produces.
std::string sidecarText(const XMPFields& fields)
{
    XMLDocument document;
    writeXMP(document, fields);
    return document.toString();
}

// Passes the sidecar as the file itself, with an empty node in place of a second sidecar, so the
// result holds the properties of this one file.
XMPFields readBack(const std::filesystem::path& path)
{
    XMPFields fields;
    XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
        // The value is lazy and gets built by the call. A key reported twice keeps the later
        // value.
        fields.insert_or_assign(std::string(key), value());
        return true;
    });
    loadFullMetadata(urlNode(path), URLNode{}, handler);
    return fields;
}

// Sidecars are "<name>.xmp" beside the file; `creatable` says whether a
// missing one may be made.
class FolderAccess : public MetadataAccess {
public:
    bool creatable = true;
    std::vector<std::string> changed;

    URLNode getXMPSidecar(URLNode file, bool create) override
    {
        auto path = file.toNativePath();
        // "a.bin" leads to "a.xmp". An existing sidecar is returned whatever `create` says; for a
        // missing one the path comes back without a file being made, and the empty node means
        // there is none.
        path.replace_extension(".xmp");
        if (std::filesystem::exists(path))
            return urlNode(path);
        return create && creatable ? urlNode(path) : URLNode{};
    }
    void writeFile(URLNode, const std::function<void(FileStream&)>&) override {}
    void checkForChanges(URLNode url) override { changed.push_back(url.toNativePath().filename().string()); }
};

TEST(MetadataIO, SidecarValuesWinOverTheFilesOwn)
{
    TempDir dir;
    FolderAccess access;
    // An XMP file read as the file itself, with its own sidecar.
    auto file = dir.write("photo.XMP", sidecarText({{"xmp:Rating", XMPValue::real(2)},
                                                    {"tiff:Make", XMPValue::properName("Maker")}}));
    // The separate folder keeps photo.XMP and photo.xmp apart even on a file system that ignores
    // case.
    std::filesystem::create_directories(dir.path() / "side");
    auto sidecar = dir.write("side/photo.xmp", sidecarText({{"xmp:Rating", XMPValue::real(5)}}));
    XMPFields fields;
    XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
        // Later reports overwrite earlier ones, so the rating ends as 5 just when the sidecar's
        // value is reported last or alone. The make stands in the file alone and has to survive
        // the merge.
        fields.insert_or_assign(std::string(key), value());
        return true;
    });
    loadFullMetadata(urlNode(file), urlNode(sidecar), handler);
    EXPECT_EQ(fields.at("xmp:Rating"), XMPValue::real(5));
    EXPECT_EQ(fields.at("tiff:Make"), XMPValue::properName("Maker"));

    // A file of unknown kind contributes nothing: exactly the sidecar's properties.
    auto other = dir.write("notes.bin", "whatever");
    dir.write("notes.xmp", sidecarText({{"xmp:Rating", XMPValue::real(3)}}));
    EXPECT_EQ(loadFullMetadata(urlNode(other), access), (XMPFields{{"xmp:Rating", XMPValue::real(3)}}));
}

TEST(MetadataIO, AMalformedSidecarIsLoggedAndSkipped)
{
    TempDir dir;
    FolderAccess access;
    auto file = dir.write("a.bin", "");
    dir.write("a.xmp", "<x:xmpmeta><rdf:RDF>");
    // The capture has to exist before the load, whose message it collects. Loading gives an empty
    // result here, whereas modifyXMPSidecar throws on text it cannot parse.
    LogCapture log;
    EXPECT_TRUE(loadFullMetadata(urlNode(file), access).empty());
    EXPECT_TRUE(log.contains("Failed to parse XMP metadata XML block."));
}

TEST(MetadataIO, KeywordsAndHierarchyAreMadeConsistent)
{
    struct Case {
        std::vector<std::string> keywords, hierarchical, keywordsAfter, hierarchicalAfter;
    };
    // In the first row "Animals|Dog" is split at the bar: Dog is a keyword already, so just
    // Animals is appended, and Summer, found in no path, becomes a top-level entry. In the third
    // row the empty path stays as it is and adds no empty keyword.
    const Case cases[] = {
        {{"Dog", "Summer"}, {"Animals|Dog"}, {"Dog", "Summer", "Animals"}, {"Animals|Dog", "Summer"}},
        {{}, {"Animals|Dog", "Animals|Cat"}, {"Animals", "Dog", "Cat"}, {"Animals|Dog", "Animals|Cat"}},
        {{"A"}, {""}, {"A"}, {"", "A"}},
        // Keywords missing from the hierarchy join it in their own order, once each.
        {{"Summer", "Beach", "Summer", "Dog"}, {"Dog"}, {"Summer", "Beach", "Summer", "Dog"},
            {"Dog", "Summer", "Beach"}},
    };
    // Copied per case, because the call changes both lists in place and the table is const.
    for (auto c : cases) {
        makeKeywordsConsistent(c.keywords, c.hierarchical);
        EXPECT_EQ(c.keywords, c.keywordsAfter);
        EXPECT_EQ(c.hierarchical, c.hierarchicalAfter);
    }
}

TEST(MetadataIO, ModifyingASidecarKeepsOtherPropertiesAndReplacesTheFileWhole)
{
    TempDir dir;
    auto path = dir.write("p.xmp", sidecarText({{"dc:subject", XMPValue::texts({"Dog", "Cat"})},
                                                {"xmp:Rating", XMPValue::real(1)}}));
    modifyXMPSidecar(urlNode(path), {{"xmp:Rating", XMPValue::real(4)}});
    auto back = readBack(path);
    EXPECT_EQ(back.at("dc:subject"), XMPValue::texts({"Dog", "Cat"}));
    EXPECT_EQ(back.at("xmp:Rating"), XMPValue::real(4));
    // No temporary sibling is left behind.
    std::size_t entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(SidecarLock::activeCount(), 0u);

    // A missing sidecar is created with just the fields; an unset value removes.
    auto fresh = dir.path() / "new.xmp";
    // Comparing the whole map shows that the unset tiff:Make leaves no empty property behind.
    modifyXMPSidecar(urlNode(fresh), {{"xmp:Rating", XMPValue::real(2)}, {"tiff:Make", XMPValue()}});
    EXPECT_EQ(readBack(fresh), (XMPFields{{"xmp:Rating", XMPValue::real(2)}}));
}

TEST(MetadataIO, AnUnreadableSidecarIsAnErrorAndNeverWiped)
{
    TempDir dir;
    // The text breaks off inside an attribute, so there is nothing the new rating could be merged
    // into. Writing just the rating would destroy what the user could still rescue by hand, hence
    // the comparison of the exact bytes.
    const std::string broken = "<x:xmpmeta><rdf:RDF><rdf:Description dc:subject=";
    auto path = dir.write("broken.xmp", broken);
    EXPECT_THROW(modifyXMPSidecar(urlNode(path), {{"xmp:Rating", XMPValue::real(4)}}), std::runtime_error);
    EXPECT_EQ(readNative(path), broken);
    // A blank file holds nothing to lose.
    auto blank = dir.write("blank.xmp", "\n");
    modifyXMPSidecar(urlNode(blank), {{"xmp:Rating", XMPValue::real(4)}});
    EXPECT_EQ(readBack(blank).at("xmp:Rating"), XMPValue::real(4));
}

TEST(MetadataIO, ASidecarSurvivesAKillMidWrite)
{
    TempDir dir;
    auto path = dir.write("k.xmp", sidecarText({{"dc:subject", XMPValue::texts({"Keep"})}}));
    for (int trial = 0; trial < 5; ++trial) {
        pid_t child = fork();
        // A failed fork gives -1, and kill(-1, SIGKILL) further down would hit every process this
        // user may signal, so the test has to stop here.
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end of its own; the parent's signal ends it. The label length moves
            // between 5000 and 5099, so that successive versions differ in size.
            for (int round = 0;; ++round)
                modifyXMPSidecar(urlNode(path), {{"xmp:Label", XMPValue::text(std::string(5000 + round % 100, 'x'))}});
        }
        // The delays are 20, 27, 34, 41 and 48 milliseconds, so the kills land at different points
        // of the rewriting. SIGKILL cannot be caught, which leaves the child no chance to clean
        // up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * trial));
        kill(child, SIGKILL);
        // Waits until the child is gone, so that nothing writes while the file is read back.
        waitpid(child, nullptr, 0);
        auto back = readBack(path);
        EXPECT_EQ(back.at("dc:subject"), XMPValue::texts({"Keep"}));
    }
    // A later write goes through, whatever the killed writer left behind.
    modifyXMPSidecar(urlNode(path), {{"xmp:Rating", XMPValue::real(1)}});
    EXPECT_EQ(readBack(path).at("xmp:Rating"), XMPValue::real(1));
}

TEST(MetadataIO, ConcurrentRewritesOfOneSidecarLoseNoProperty)
{
    TempDir dir;
    auto path = dir.path() / "shared.xmp";
    std::vector<std::thread> threads;
    const char* keys[] = {"tiff:Make", "tiff:Model", "aux:Lens", "xmp:Label"};
    for (const char* key : keys) {
        // The key is captured by value, as the loop variable changes while the thread runs. Each
        // thread writes its own key into the same file, which does not exist at first. Reading,
        // merging and replacing must happen as one step: a thread that merged into an older text
        // would drop a key another thread had just added.
        threads.emplace_back([&, key] {
            for (int round = 0; round < 10; ++round)
                modifyXMPSidecar(urlNode(path), {{key, XMPValue::text(std::to_string(round))}});
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto back = readBack(path);
    for (const char* key : keys)
        EXPECT_TRUE(back.contains(key)) << key;
    EXPECT_EQ(SidecarLock::activeCount(), 0u);
}

TEST(MetadataIO, DocumentIdsAreManifestedOnlyWhenMissing)
{
    TempDir dir;
    FolderAccess access;
    const auto id = XMPValue::guid("0f8fad5b-d9cb-469f-a165-70867728950e");
    auto complete = dir.write("complete.bin", "");
    dir.write("complete.xmp",
              sidecarText({{"xmpMM:DocumentID", id}, {"xmpMM:InstanceID", id}, {"xmpMM:OriginalDocumentID", id}}));
    XMPFields xmp;
    // All three ids are there, so they are loaded into the map and nothing is written, which the
    // empty list of changes confirms.
    manifestDocumentID(urlNode(complete), access, xmp);
    EXPECT_EQ(xmp.size(), 3u);
    EXPECT_TRUE(access.changed.empty());

    auto bare = dir.write("bare.bin", "");
    XMPFields filled;
    manifestDocumentID(urlNode(bare), access, filled);
    ASSERT_TRUE(filled.contains("xmpMM:DocumentID"));
    const auto& newId = filled.at("xmpMM:DocumentID");
    // A GUID as text has 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_EQ(newId.get<XMPValue::Kind::guid>().size(), 36u);
    EXPECT_EQ(filled.at("xmpMM:InstanceID"), newId);
    EXPECT_EQ(readBack(dir.path() / "bare.xmp").at("xmpMM:OriginalDocumentID"), newId);
    // The sidecar is reported, not the file it belongs to.
    EXPECT_EQ(access.changed, std::vector<std::string>{"bare.xmp"});

    access.creatable = false;
    auto orphan = dir.write("orphan.bin", "");
    XMPFields none;
    // Caught by hand instead of with EXPECT_THROW, because the message has to name the file for
    // which no sidecar could be made.
    try {
        manifestDocumentID(urlNode(orphan), access, none);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to create XMP sidecar file for " + urlNode(orphan).toString());
    }
}

TEST(MetadataIO, AGeneratedSidecarTakesOnlyTheSidecarFields)
{
    TempDir dir;
    auto file = dir.write("source.xmp", sidecarText({{"xmp:Rating", XMPValue::real(5)},
                                                     {"tiff:Model", XMPValue::properName("Cam")}}));
    // The rating of the source must not get into the text, while the model is taken over and the
    // label added by the callback comes along.
    std::string text = generateXMPSidecar(urlNode(file), [](XMPFields& fields) {
        fields.emplace("xmp:Label", XMPValue::text("Red"));
    });
    auto out = dir.write("out.xmp", text);
    EXPECT_EQ(readBack(out), (XMPFields{{"tiff:Model", XMPValue::properName("Cam")}, {"xmp:Label", XMPValue::text("Red")}}));
}

} // namespace
} // namespace quillo::test
