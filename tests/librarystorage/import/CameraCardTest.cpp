/*
 * Builds small camera card trees in a temporary folder and checks which file groups collectFiles
 * makes of them. For XAVC cards the clip list in MEDIAPRO.XML decides the groups, and a clip's XML
 * file is replaced by XMP text generated on demand behind a quillo-xavc URL. The fixture registers
 * the handler for that scheme before each test, since lookups and sizes of such members go through
 * it. When a clip list cannot be used, the tests expect a log entry and the folder's plain files
 * instead.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/storage/Storage.h"
#include "librarystorage/import/CollectFiles.h"
#include "librarystorage/import/XAVCStorageHandler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::runInLoop;
using test::TempDir;

// The offset in the creation date matters: the generated XMP has to repeat the date as written.
// Converted to UTC it would be 15:30 on 2021-03-06, a different day.
const std::string clipXML = R"(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta xmlns="urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00">
  <Duration value="250"/>
  <CreationDate value="2021-03-07T00:30:00+09:00"/>
  <Device manufacturer="Sony" modelName="ILCE-7M3"/>
</NonRealTimeMeta>
)";

// The elements are inserted unescaped and in the given order, so a test can pass incomplete ones
// and can choose an order that differs from the names.
std::string mediaPro(const std::vector<std::string>& materials)
{
    std::string text = "<?xml version=\"1.0\"?>\n<MediaProfile><Contents>\n";
    for (const auto& m : materials)
        text += m + "\n";
    return text + "</Contents></MediaProfile>\n";
}

// The addresses are relative to the folder holding MEDIAPRO.XML and match the four files that
// makeClip writes. For C0001 these are C0001.MP4, C0001M01.XML, C0001T01.JPG and C0001S03.MP4.
std::string material(const std::string& clip)
{
    return "<Material uri=\"./CLIP/" + clip + ".MP4\"><RelevantInfo uri=\"./CLIP/" + clip
        + "M01.XML\"/><RelevantInfo uri=\"./THMBNL/" + clip + "T01.JPG\"/><RelevantInfo uri=\"./SUB/" + clip
        + "S03.MP4\"/></Material>";
}

class CameraCardTest : public ::testing::Test {
protected:
    void SetUp() override { registerXAVCStorageHandler(); }

    void makeClip(const std::string& root, const std::string& clip)
    {
        // "video" and "proxy" are five bytes long each, which the group size check in
        // XAVCCardGivesOneGroupPerMaterial relies on.
        dir.write(root + "/CLIP/" + clip + ".MP4", "video");
        dir.write(root + "/CLIP/" + clip + "M01.XML", clipXML);
        dir.write(root + "/THMBNL/" + clip + "T01.JPG", "thumb");
        dir.write(root + "/SUB/" + clip + "S03.MP4", "proxy");
    }

    // The source is relative to the temporary folder. The groups are handed out of the loop by
    // reference, so callers can check them after it has ended, but must enter a loop again for
    // work on the nodes' storage.
    std::vector<FileGroup> collect(const std::string& source, CollectFilesFlags flags = {})
    {
        std::vector<FileGroup> groups;
        runInLoop([&] {
            const std::vector<URLNode> sources{urlNode(dir.path() / source)};
            groups = collectFiles(sources, {}, flags);
        });
        return groups;
    }

    TempDir dir;
};

TEST_F(CameraCardTest, WrapAndUnwrapXAVCURLs)
{
    const URL nested = URL::parse("file:///media/card/PRIVATE/M4ROOT/CLIP/C0001M01.XML");
    const URL wrapped = wrapToXAVC(nested, "C0001.xmp");
    // The first path segment joins the nested scheme with a marker: "file" without a host gives
    // "fileap", and "smb" with the host "h" gives "smbrp" followed by the host as a segment of its
    // own. Unwrapping needs this to rebuild the same URL.
    EXPECT_EQ(wrapped.toString(), "quillo-xavc:/fileap/media/card/PRIVATE/M4ROOT/CLIP/C0001M01.XML/C0001.xmp");
    EXPECT_EQ(unwrapFromXAVC(wrapped).toString(), nested.toString());

    const URL hosted = URL::parse("smb://h/share/C0001M01.XML");
    const URL wrappedHosted = wrapToXAVC(hosted, "C0001.xmp");
    EXPECT_EQ(wrappedHosted.toString(), "quillo-xavc:/smbrp/h/share/C0001M01.XML/C0001.xmp");
    EXPECT_EQ(unwrapFromXAVC(wrappedHosted).toString(), hosted.toString());

    // The first URL has no leading slash in its path, and the second has the marker "ap" with no
    // scheme in front of it. Neither can be turned back into a nested URL.
    EXPECT_THROW(unwrapFromXAVC(URL::parse("quillo-xavc:relative/x")), std::runtime_error);
    EXPECT_THROW(unwrapFromXAVC(URL::parse("quillo-xavc:/ap/x/y")), std::runtime_error);
}

TEST_F(CameraCardTest, HandlerServesSynthesisedXMP)
{
    dir.write("CLIP/C0001M01.XML", clipXML);
    // The duration is not a number while the manufacturer is intact, to show that one unreadable
    // field does not cost the others.
    dir.write("CLIP/bad.XML", "<NonRealTimeMeta><Duration value=\"zz\"/><Device manufacturer=\"Sony\"/></NonRealTimeMeta>");
    runInLoop([&] {
        // The wrapped URL treats the XML file as a folder that holds C0001.xmp. No such file
        // exists on disk; its content is generated from the XML.
        const URL xmp = wrapToXAVC(URL::fromNativePath(dir.path() / "CLIP/C0001M01.XML"), "C0001.xmp");
        const StorageNode node = lookupStorageNode(xmp);
        ASSERT_TRUE(node);
        const std::string text = node.readBinary();
        // The reported size must be that of the generated text and not of the XML file, because
        // group sizes are summed from it.
        EXPECT_EQ(node.size(), text.size());
        EXPECT_NE(text.find("Sony"), std::string::npos);
        EXPECT_NE(text.find("ILCE-7M3"), std::string::npos);
        EXPECT_NE(text.find("2021-03-07T00:30:00+09:00"), std::string::npos) << text;
        EXPECT_NE(text.find("DateTimeDigitized"), std::string::npos);
        FileStream stream = node.open(FileMode::read);
        ASSERT_TRUE(stream.isOpen());
        EXPECT_EQ(stream.readAll(), text);
        stream.close();
        EXPECT_FALSE(stream.isOpen());
        // The content is read-only, and each way of changing it fails in its own manner: opening
        // gives a closed stream, writing throws and removing returns false.
        EXPECT_FALSE(node.open(FileMode::readWrite).isOpen());
        EXPECT_THROW(node.writeBinary("x"), std::runtime_error);
        EXPECT_FALSE(node.remove());

        // Offset 2 and length 4 allow exactly the bytes 2 to 5 of the text. Reading one byte
        // beyond them throws instead of reporting the end with a zero count.
        FileStream limited = storageHandlerFor("quillo-xavc")->readFileStream(xmp, 2, 4, {});
        std::string four(4, '\0');
        EXPECT_EQ(limited.read(std::as_writable_bytes(std::span(four.data(), four.size()))), 4u);
        EXPECT_EQ(four, text.substr(2, 4));
        char more = 0;
        EXPECT_THROW(limited.read(std::as_writable_bytes(std::span(&more, 1))), std::runtime_error);

        test::LogCapture log;
        const URL bad = wrapToXAVC(URL::fromNativePath(dir.path() / "CLIP/bad.XML"), "bad.xmp");
        const std::string badText = XAVCStorageHandler::generateXMP(bad);
        EXPECT_TRUE(log.contains("Failed to parse metadata field Duration"));
        EXPECT_NE(badText.find("Sony"), std::string::npos);

        // Without the XML file there is nothing to generate from, so the lookup gives an empty
        // node.
        EXPECT_FALSE(lookupStorageNode(wrapToXAVC(URL::fromNativePath(dir.path() / "CLIP/none.XML"), "n.xmp")));
    });
}

TEST_F(CameraCardTest, XAVCCardGivesOneGroupPerMaterial)
{
    makeClip("card/PRIVATE/M4ROOT", "C0001");
    makeClip("card/PRIVATE/M4ROOT", "C0002");
    // C0009 has no file on disk and the last element names none. Both are passed over without
    // spoiling the rest of the list, which leaves two groups.
    dir.write("card/PRIVATE/M4ROOT/MEDIAPRO.XML",
              mediaPro({material("C0002"), material("C0001"), "<Material uri=\"./CLIP/C0009.MP4\"/>", "<Material/>"}));
    const auto groups = collect("card", {CollectFilesFlag::collectRecursively});
    ASSERT_EQ(groups.size(), 2u);
    runInLoop([&] {
        for (std::size_t i = 0; i < 2; ++i) {
            // The groups follow the order of MEDIAPRO.XML, where C0002 comes first, and not the
            // order of the names.
            const std::string clip = i == 0 ? "C0002" : "C0001";
            const FileGroup& g = groups[i];
            // Of a clip's four files the thumbnail is left out and the XML is represented by its
            // XMP, so three members remain: video, XMP and proxy.
            ASSERT_EQ(g.files.size(), 3u);
            EXPECT_EQ(g.files[0], g.representativeNode);
            EXPECT_EQ(g.files[0].toString(), urlNode(dir.path() / ("card/PRIVATE/M4ROOT/CLIP/" + clip + ".MP4")).toString());
            EXPECT_EQ(g.files[1].schema(), "quillo-xavc");
            EXPECT_EQ(g.files[1].encodedName(), clip + ".xmp");
            EXPECT_EQ(g.files[2].encodedName(), clip + "S03.MP4");
            EXPECT_TRUE(g.subFolder.empty());
            const std::string xmp = XAVCStorageHandler::generateXMP(g.files[1].url());
            // 5 bytes of "video", the generated XMP and 5 bytes of "proxy"; neither the thumbnail
            // nor the XML itself is counted.
            EXPECT_EQ(g.size, 5u + xmp.size() + 5u);
        }
    });
}

TEST_F(CameraCardTest, RefusedOrBrokenClipListsFallBackToPlainFiles)
{
    // Each case has an entry that leads out of the card's folder: by a parent step, by an absolute
    // path, in a companion file of a good clip, or through a symbolic link. The targets of
    // "dotdot" and "link" are created below, so a missing file cannot be the reason for their
    // refusal.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"dotdot", "<Material uri=\"../outside.MP4\"/>"},
        {"absolute", "<Material uri=\"/etc/hostname\"/>"},
        {"relevant", "<Material uri=\"./CLIP/C0001.MP4\"><RelevantInfo uri=\"./CLIP/../../../outside.MP4\"/></Material>"},
        {"link", "<Material uri=\"./LINK/x.MP4\"/>"},
    };
    for (const auto& [name, bad] : cases) {
        const std::string root = name + "/PRIVATE/M4ROOT";
        makeClip(root, "C0001");
        dir.write(name + "/PRIVATE/outside.MP4", "escaped");
        dir.write(root + "/plain.MP4", "plain");
        fs::create_directory_symlink(dir.path() / name / "PRIVATE", dir.path() / root / "LINK");
        dir.write(name + "/PRIVATE/x.MP4", "escaped");
        // The good clip comes first, so its group has already been formed when the bad entry is
        // met.
        dir.write(root + "/MEDIAPRO.XML", mediaPro({material("C0001"), bad}));
        test::LogCapture log;
        // Without the recursive flag the fallback looks at the files directly in the folder. CLIP
        // is not entered and MEDIAPRO.XML has no representative, which leaves plain.MP4.
        const auto groups = collect(root);
        EXPECT_TRUE(log.contains("Path recognized as a sony card cannot be read.")) << name;
        // The earlier clip's group is dropped; the folder is then read as plain files.
        ASSERT_EQ(groups.size(), 1u) << name;
        EXPECT_EQ(groups[0].files.size(), 1u);
        EXPECT_EQ(groups[0].files[0].encodedName(), "plain.MP4") << name;
    }

    makeClip("garbled/PRIVATE/M4ROOT", "C0001");
    // The elements are never closed. This fails in the parser and has a log message of its own,
    // but ends in the same fallback.
    dir.write("garbled/PRIVATE/M4ROOT/MEDIAPRO.XML", "<Media><Contents>");
    dir.write("garbled/PRIVATE/M4ROOT/plain.MP4", "plain");
    test::LogCapture log;
    const auto groups = collect("garbled/PRIVATE/M4ROOT");
    EXPECT_TRUE(log.contains("Failed to parse MEDIAPRO.XML."));
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].files[0].encodedName(), "plain.MP4");
}

TEST_F(CameraCardTest, CardXMLLargerThanTheLimitIsRefusedUnread)
{
    const std::string root = "card/PRIVATE/M4ROOT";
    const std::string refused = "bytes for a card's XML file.";
    makeClip(root, "C0001");
    dir.write(root + "/plain.MP4", "plain");
    // Sparse: the size claims more than the limit, no byte is stored.
    fs::resize_file(dir.write(root + "/MEDIAPRO.XML", ""), maxCardXMLSize + 1);
    {
        test::LogCapture log;
        const auto groups = collect(root);
        // The file is one byte over the limit of 16777216 bytes, and the message has to name both
        // the file and the limit.
        EXPECT_TRUE(log.contains("MEDIAPRO.XML: it is larger than the limit of 16777216 " + refused));
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_EQ(groups[0].files[0].encodedName(), "plain.MP4");
    }

    const fs::path clip = dir.path() / root / "CLIP/C0001M01.XML";
    const URL xmp = wrapToXAVC(URL::fromNativePath(clip), "C0001.xmp");
    runInLoop([&] {
        // At the limit a clip's XML is still read.
        std::string padded = clipXML;
        // Blanks after the root element are valid XML, so the file reaches the limit exactly while
        // its content keeps its meaning.
        padded.resize(maxCardXMLSize, ' ');
        dir.write(root + "/CLIP/C0001M01.XML", padded);
        EXPECT_NE(XAVCStorageHandler::generateXMP(xmp).find("ILCE-7M3"), std::string::npos);

        fs::resize_file(clip, maxCardXMLSize + 1);
        test::LogCapture log;
        // The refusal shows as empty text and a log entry, not as an exception.
        EXPECT_EQ(XAVCStorageHandler::generateXMP(xmp), "");
        EXPECT_TRUE(log.contains("C0001M01.XML: it is larger than the limit of 16777216 " + refused));

        // A file grown past the limit after its size was looked up.
        fs::resize_file(clip, 10);
        // The size is asked for while the file has 10 bytes, and the file grows afterwards. A
        // check of the earlier size alone would let it pass, so readCardXML has to hold the limit
        // on what is there when it reads.
        const StorageNode node = lookupStorageNode(URL::fromNativePath(clip));
        ASSERT_EQ(node.size(), 10u);
        fs::resize_file(clip, maxCardXMLSize + 1);
        // The same message was logged for this file above and would satisfy the next check by
        // itself.
        log.clear();
        EXPECT_FALSE(readCardXML(node));
        EXPECT_TRUE(log.contains("C0001M01.XML: it is larger than the limit"));
    });
}

TEST_F(CameraCardTest, AVCHDCardGivesOneGroupPerStream)
{
    dir.write("avchd/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS", "aa");
    dir.write("avchd/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS", "bbb");
    dir.write("avchd/PRIVATE/AVCHD/BDMV/STREAM/00001.JPG", "c");
    dir.write("avchd/PRIVATE/AVCHD/BDMV/INDEX.BDM", "d");
    dir.write("empty/PRIVATE/AVCHD/other.txt", "d");
    auto groups = collect("avchd", {CollectFilesFlag::collectRecursively});
    ASSERT_EQ(groups.size(), 2u);
    // The groups are put in a fixed order by size: the first stream has 2 bytes, while the second
    // group holds at least the 3 bytes of its stream.
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
    EXPECT_EQ(groups[0].files[0].encodedName(), "00000.MTS");
    EXPECT_EQ(groups[0].size, 2u);
    EXPECT_EQ(groups[1].representativeNode.encodedName(), "00001.MTS");
    // An AVCHD folder without streams gives no groups, and other.txt in it is not picked up
    // either.
    EXPECT_TRUE(collect("empty", {CollectFilesFlag::collectRecursively}).empty());
}

} // namespace
} // namespace quillo
