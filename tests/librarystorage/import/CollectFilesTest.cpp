/*
 * Checks how source files and folders are expanded into groups of files that share a stem, each
 * with a sub-folder, a representative and a total size. Tests write a small tree into a temporary
 * folder, run collectFiles inside an event loop and compare the groups as lines of text. The lines
 * are sorted because groups come in no defined order, and collectSorted also sorts the members and
 * appends the size. Beyond plain folders the tests cover ZIP archives, links, folders belonging to
 * a library, and a long walk that must let other tasks run.
 */
#include "librarystorage/import/CollectFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/drives/DriveList.h"
#include "base/storage/Storage.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "librarystorage/import/XAVCStorageHandler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::runInLoop;
using test::TempDir;

// A ZIP archive of stored members; a name ending in "/" is a folder.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& members)
{
    // Local headers and contents go straight to out, while the directory records gather in central
    // and are appended after the last member, as the ZIP format places them.
    std::string out, central;
    // Writes the lowest byte first, as ZIP requires: 0x04034b50 in 4 bytes becomes 50 4B 03 04,
    // which begins with "PK".
    auto put = [](std::string& to, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            to += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    for (const auto& [name, content] : members) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        // Taken before the local header is appended, because the directory record must point to
        // the start of that header.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(content.size());
        const auto nameSize = static_cast<std::uint32_t>(name.size());
        put(out, 0x04034b50, 4), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
        // Stored members are not compressed, so the compressed and the uncompressed size are the
        // same number.
        put(out, crc, 4), put(out, size, 4), put(out, size, 4), put(out, nameSize, 2), put(out, 0, 2);
        out.append(name).append(content);
        put(central, 0x02014b50, 4), put(central, 0x031E, 2), put(central, 20, 2), put(central, 0, 2);
        put(central, 0, 2), put(central, 0, 4), put(central, crc, 4), put(central, size, 4), put(central, size, 4);
        put(central, nameSize, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2), put(central, 0, 2);
        // The upper 16 bits hold the Unix mode: a folder with 0755 for a name ending in "/",
        // otherwise a regular file with 0644. The host system 3 in the "made by" field above is
        // what gives these bits that meaning.
        put(central, name.ends_with('/') ? 0040755u << 16 : 0100644u << 16, 4), put(central, offset, 4);
        central += name;
    }
    const auto count = static_cast<std::uint32_t>(members.size());
    // Has to be read before central is appended, since the end record states where the directory
    // begins.
    const auto directory = static_cast<std::uint32_t>(out.size());
    out += central;
    put(out, 0x06054b50, 4), put(out, 0, 2), put(out, 0, 2), put(out, count, 2), put(out, count, 2);
    put(out, static_cast<std::uint32_t>(central.size()), 4), put(out, directory, 4), put(out, 0, 2);
    return out;
}

class CollectFilesTest : public ::testing::Test {
protected:
    void SetUp() override { registerXAVCStorageHandler(); }

    // Gives the path below the temporary folder in percent-encoded form, so a file written as
    // "x/my photo.CR2" comes back as "x/my%20photo.CR2". An empty node gives "-", and a node
    // outside the folder keeps its full URL.
    std::string rel(URLNode node) const
    {
        if (!node)
            return "-";
        const std::string text = node.toString();
        const std::string prefix = urlNode(dir.path()).toString() + "/";
        return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
    }

    // The parts are sub-folder, representative and members, as in "Trip|Trip/a.jpg|Trip/a.jpg". A
    // group without a representative shows "-" in the middle.
    std::string describe(const FileGroup& group) const
    {
        std::string text = group.subFolder.toString() + "|" + rel(group.representativeNode) + "|";
        for (std::size_t i = 0; i < group.files.size(); ++i)
            text += (i ? "," : "") + rel(group.files[i]);
        return text;
    }

    // The groups as text, sorted (stem groups come in no defined order).
    std::vector<std::string> collect(std::vector<std::string> sources, const std::string& base = {},
                                     CollectFilesFlags flags = {}, std::vector<FileGroup>* raw = nullptr)
    {
        std::vector<std::string> out;
        runInLoop([&] {
            std::vector<URLNode> nodes;
            for (const auto& s : sources)
                nodes.push_back(urlNode(dir.path() / s));
            // An empty base is passed on as an empty node, which leaves the base open, and not as
            // the temporary folder itself.
            const URLNode baseNode = base.empty() ? URLNode() : urlNode(dir.path() / base);
            auto groups = collectFiles(nodes, baseNode, flags);
            for (const auto& g : groups)
                out.push_back(describe(g));
            // The raw groups keep the order in which collectFiles gave them. The text lines are
            // sorted afterwards, so equal positions in the two lists need not belong together.
            if (raw)
                *raw = groups;
        });
        std::sort(out.begin(), out.end());
        return out;
    }

    // As collect(), with each group's files sorted too (they come in listing order).
    std::vector<std::string> collectSorted(std::vector<std::string> sources, CollectFilesFlags flags = {})
    {
        // The lines made by collect are dropped. The raw groups are described again once their
        // members are in order, with the size at the end, as in "a|a/IMG_2.JPG|a/IMG_2.JPG|2".
        std::vector<FileGroup> raw;
        collect(std::move(sources), {}, flags, &raw);
        std::vector<std::string> out;
        for (FileGroup& group : raw) {
            std::sort(group.files.begin(), group.files.end(),
                      [&](URLNode a, URLNode b) { return rel(a) < rel(b); });
            out.push_back(describe(group) + "|" + std::to_string(group.size));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The default content is a single byte, so the size of a group equals its number of files
    // unless a test passes other content.
    void touch(const std::string& relative, const std::string& content = "x") { dir.write(relative, content); }

    TempDir dir;
};

TEST_F(CollectFilesTest, AFileBringsItsStemTwinsOnly)
{
    touch("shoot/IMG_0001.CR2");
    touch("shoot/IMG_0001.JPG");
    touch("shoot/IMG_0001.xmp");
    touch("shoot/IMG_0002.JPG");
    std::vector<FileGroup> raw;
    const auto groups = collect({"shoot/IMG_0001.CR2"}, {}, {}, &raw);
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].files.size(), 3u);
    // The JPEG represents the group although the raw file was the one named as the source.
    EXPECT_EQ(rel(raw[0].representativeNode), "shoot/IMG_0001.JPG");
    EXPECT_EQ(raw[0].size, 3u);
    // A file named as a source lies directly in its base.
    EXPECT_TRUE(raw[0].subFolder.empty());
}

TEST_F(CollectFilesTest, RepresentativeAndDroppedGroups)
{
    touch("a/photo.JPEG");
    touch("a/photo.MOV");
    touch("a/side.xmp");
    touch("a/IMG_0001.JPG.xmp");
    touch("a/notes.txt");
    // The five files have four stems: photo, side, IMG_0001.JPG and notes. Just photo has a file
    // that can represent it, so the other three groups are dropped until the flag below admits
    // them.
    const auto groups = collect({"a"});
    ASSERT_EQ(groups.size(), 1u);
    // Only the start is compared, since the members follow in listing order.
    EXPECT_TRUE(groups[0].starts_with("a|a/photo.JPEG|")) << groups[0];

    auto all = collect({"a"}, {}, {CollectFilesFlag::allowGroupsWithoutRepresentation});
    EXPECT_EQ(all.size(), 4u);
    EXPECT_NE(std::find(all.begin(), all.end(), "a|-|a/side.xmp"), all.end());
    // The stem of this sidecar is "IMG_0001.JPG", and no other file in the folder shares it, so it
    // stands alone.
    EXPECT_NE(std::find(all.begin(), all.end(), "a|-|a/IMG_0001.JPG.xmp"), all.end());
}

TEST_F(CollectFilesTest, RepresentativeNodeRules)
{
    runInLoop([&] {
        const URLNode base = urlNode(dir.path());
        const std::vector<URLNode> raw{base / "x.CR2", base / "x.xmp"};
        // A raw file represents a group if there is no JPEG in it. With one present, the JPEG wins
        // wherever it stands and however its extension is capitalised.
        EXPECT_EQ(representativeNode(raw), base / "x.CR2");
        const std::vector<URLNode> jpeg{base / "x.CR2", base / "x.jPeG"};
        EXPECT_EQ(representativeNode(jpeg), base / "x.jPeG");
        const std::vector<URLNode> none{base / "x.txt"};
        EXPECT_FALSE(representativeNode(none));
        // No files at all is an error of the caller, unlike files of which none can represent the
        // group, which give an empty node.
        EXPECT_THROW(representativeNode(std::span<const URLNode>()), std::logic_error);
    });
}

TEST_F(CollectFilesTest, StemsAndHiddenItems)
{
    // Just the last extension is cut off, so "a.b.c" gives "a.b". A leading dot belongs to the
    // name and does not start an extension.
    const std::vector<std::pair<std::string, std::string>> stems{
        {"IMG_0001.CR2", "IMG_0001"}, {"IMG_0001.JPG.xmp", "IMG_0001.JPG"}, {".hidden", ".hidden"},
        {"noext", "noext"}, {"a.b.c", "a.b"}};
    for (const auto& [name, stem] : stems)
        EXPECT_EQ(fileStem(name), stem) << name;

    touch("a/one.jpg");
    touch("a/.two.jpg");
    touch("a/.sub/three.jpg");
    touch(".hiddenfolder/four.jpg");
    EXPECT_EQ(collect({"a"}, {}, {CollectFilesFlag::collectRecursively}), (std::vector<std::string>{"a|a/one.jpg|a/one.jpg"}));
    // With the flag, .two.jpg and the file inside .sub join one.jpg, which makes three groups.
    EXPECT_EQ(collect({"a"}, {}, {CollectFilesFlag::collectRecursively, CollectFilesFlag::includeHidden}).size(), 3u);
    // The rule also holds for the source itself: a hidden folder or file named directly gives
    // nothing unless hidden items are asked for.
    EXPECT_TRUE(collect({".hiddenfolder"}).empty());
    EXPECT_TRUE(collect({"a/.two.jpg"}).empty());
}

TEST_F(CollectFilesTest, SubFoldersFollowTheBase)
{
    touch("Trip/a.jpg");
    touch("Trip/Day1/b.jpg");
    touch("Trip/Day1/Deep/c.jpg");
    touch("Card/DCIM/100TEST/DSC_0001.JPG");
    // Without the recursive flag a folder gives the files directly in it, so those below Day1 are
    // missing.
    EXPECT_EQ(collect({"Trip"}), (std::vector<std::string>{"Trip|Trip/a.jpg|Trip/a.jpg"}));
    // The deepest folder comes first in the sorted text because "/" sorts before "|".
    EXPECT_EQ(collect({"Trip"}, {}, {CollectFilesFlag::collectRecursively}),
              (std::vector<std::string>{"Trip/Day1/Deep|Trip/Day1/Deep/c.jpg|Trip/Day1/Deep/c.jpg",
                                        "Trip/Day1|Trip/Day1/b.jpg|Trip/Day1/b.jpg", "Trip|Trip/a.jpg|Trip/a.jpg"}));
    // The base itself names the target folder; a base elsewhere is ignored.
    EXPECT_EQ(collect({"Trip/Day1"}, "Trip"), (std::vector<std::string>{"Day1|Trip/Day1/b.jpg|Trip/Day1/b.jpg"}));
    EXPECT_EQ(collect({"Trip/Day1"}, "Card"), (std::vector<std::string>{"Day1|Trip/Day1/b.jpg|Trip/Day1/b.jpg"}));
    // A source that is its own base leaves no path between the two, so the sub-folder is empty.
    EXPECT_EQ(collect({"Trip"}, "Trip"), (std::vector<std::string>{"|Trip/a.jpg|Trip/a.jpg"}));
    // DCIM trees keep no structure, met on the way or named in the source.
    EXPECT_EQ(collect({"Card"}, {}, {CollectFilesFlag::collectRecursively}),
              (std::vector<std::string>{"|Card/DCIM/100TEST/DSC_0001.JPG|Card/DCIM/100TEST/DSC_0001.JPG"}));
    EXPECT_EQ(collect({"Card/DCIM/100TEST"}),
              (std::vector<std::string>{"|Card/DCIM/100TEST/DSC_0001.JPG|Card/DCIM/100TEST/DSC_0001.JPG"}));
    // A missing source is passed over.
    EXPECT_TRUE(collect({"nothing"}).empty());
}

// A folder is scanned once however its files are reached; the first source
// that reaches it fixes the sub-folder of all its groups.
TEST_F(CollectFilesTest, EachGroupIsCollectedOnceWhateverReachesIt)
{
    touch("a/IMG_1.CR2", "raw");
    touch("a/IMG_1.JPG", "jpeg");
    touch("a/IMG_2.JPG", "jp");
    // The sizes are 3 + 4 = 7 for "raw" and "jpeg", and 2 for "jp". The sub-folder is left off so
    // that each case can put its own in front.
    const std::string pair = "a/IMG_1.JPG|a/IMG_1.CR2,a/IMG_1.JPG|7";
    const std::string single = "a/IMG_2.JPG|a/IMG_2.JPG|2";
    // A file as the source gives an empty sub-folder, and the folder as the source gives "a", so
    // the prefix shows which source came first. In the first case IMG_2 is brought in by the
    // folder, yet it keeps the empty sub-folder that the file source fixed.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{"a/IMG_1.CR2", "a"}, {"|" + pair, "|" + single}},
        {{"a", "a/IMG_1.CR2"}, {"a|" + pair, "a|" + single}},
        {{"a", "a"}, {"a|" + pair, "a|" + single}},
        {{"a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_1.CR2"}, {"|" + pair}},
        {{"a/IMG_2.JPG", "a/IMG_1.JPG"}, {"|" + pair, "|" + single}},
    };
    // The message reads the second source directly, so a case needs at least two sources.
    for (const auto& [sources, expected] : cases)
        EXPECT_EQ(collectSorted(sources), expected) << sources.front() << ", " << sources[1];
}

// Names are taken in composed form and percent-encoded; stems compare by
// their decoded text, also for a file named as a source.
TEST_F(CollectFilesTest, NamesAreComposedEncodedAndGroupedByStem)
{
    // The first name spells the accent as a separate combining character and the second as one
    // letter. Composed, both have the same stem and form one group of 3 + 3 = 6 bytes. Their
    // different extensions keep them two files even where a file system treats both spellings as
    // one.
    touch("x/Cafe\u0301.CR2", "nfd"); // decomposed on disk
    touch("x/Caf\u00e9.JPG", "nfc");
    touch("x/my photo.CR2", "raw");
    touch("x/my photo.JPG", "jpeg");
    // A bare percent sign is part of the name and no escape, so it has to be encoded as "%25" to
    // survive decoding.
    touch("x/100%.jpg", "p");
    touch("x/100%.xmp", "s");
    EXPECT_EQ(collectSorted({"x"}),
              (std::vector<std::string>{"x|x/100%25.jpg|x/100%25.jpg,x/100%25.xmp|2",
                                        "x|x/Caf%C3%A9.JPG|x/Caf%C3%A9.CR2,x/Caf%C3%A9.JPG|6",
                                        "x|x/my%20photo.JPG|x/my%20photo.CR2,x/my%20photo.JPG|7"}));
    EXPECT_EQ(collectSorted({"x/my photo.CR2"}),
              (std::vector<std::string>{"|x/my%20photo.JPG|x/my%20photo.CR2,x/my%20photo.JPG|7"}));
}

// A kept group counts every member's bytes, with or without a representative.
TEST_F(CollectFilesTest, GroupSizesSumTheirMembers)
{
    touch("s/p.jpg", "1234");
    touch("s/p.xmp", "12");
    touch("s/notes.txt", "12345");
    touch("s/notes.xmp", "123");
    touch("s/empty.jpg", "");
    // The sums are 5 + 3 = 8 for notes and 4 + 2 = 6 for p. An empty file still forms a group,
    // with size 0.
    EXPECT_EQ(collectSorted({"s"}, {CollectFilesFlag::allowGroupsWithoutRepresentation}),
              (std::vector<std::string>{"s|-|s/notes.txt,s/notes.xmp|8", "s|s/empty.jpg|s/empty.jpg|0",
                                        "s|s/p.jpg|s/p.jpg,s/p.xmp|6"}));
    // Naming the sidecar p.xmp is enough to bring in p.jpg, which then represents the group.
    EXPECT_EQ(collectSorted({"s/notes.txt", "s/p.xmp"}, {CollectFilesFlag::allowGroupsWithoutRepresentation}),
              (std::vector<std::string>{"|-|s/notes.txt,s/notes.xmp|8", "|s/p.jpg|s/p.jpg,s/p.xmp|6"}));
}

// Another storage is listed through its handler (a ZIP archive here), with
// the same grouping, hidden items and sub-folders as a native folder.
TEST_F(CollectFilesTest, FilesOfOtherStoragesAreGroupedThroughTheirHandler)
{
    dir.write("pack.zip", storedZip({{"trip/", ""}, {"trip/IMG_1.CR2", "raw"}, {"trip/IMG_1.JPG", "jpeg"},
                                     {"trip/my photo.JPG", "jp"}, {"trip/my photo.xmp", "x"}, {"trip/.hidden.jpg", "h"},
                                     {"trip/sub/", ""}, {"trip/sub/b.jpg", "b"}}));
    // The path leads through the archive as if it were a folder, as in "pack.zip/trip", and the
    // zip+file scheme selects the handler.
    auto collectInZip = [&](const std::string& source) {
        std::vector<std::string> out;
        runInLoop([&] {
            const std::vector<URLNode> sources{urlNode(URL("zip+file", "", URLPath::fromNativePath(dir.path() / source)))};
            for (FileGroup& group : collectFiles(sources, {}, {CollectFilesFlag::collectRecursively})) {
                std::vector<std::string> names;
                for (URLNode file : group.files)
                    names.emplace_back(file.encodedName());
                std::sort(names.begin(), names.end());
                // The flags passed here keep no group without a representative, so its name can be
                // taken unchecked.
                std::string text = group.subFolder.toString() + "|" + std::string(group.representativeNode.encodedName()) + "|";
                for (const auto& name : names)
                    text += name + ",";
                out.push_back(text + std::to_string(group.size));
            }
        });
        std::sort(out.begin(), out.end());
        return out;
    };
    // The last number is the size after the comma that closes the names: 3 + 4 = 7 for IMG_1 and 2
    // + 1 = 3 for my photo. The hidden member is absent although the archive lists it.
    EXPECT_EQ(collectInZip("pack.zip/trip"),
              (std::vector<std::string>{"trip/sub|b.jpg|b.jpg,1", "trip|IMG_1.JPG|IMG_1.CR2,IMG_1.JPG,7",
                                        "trip|my%20photo.JPG|my%20photo.JPG,my%20photo.xmp,3"}));
    EXPECT_EQ(collectInZip("pack.zip/trip/my photo.xmp"),
              (std::vector<std::string>{"|my%20photo.JPG|my%20photo.JPG,my%20photo.xmp,3"}));
}

TEST_F(CollectFilesTest, LinksBelowASourceAreNotFollowed)
{
    touch("outside/secret.jpg");
    touch("src/own.jpg");
    // One link leads to a folder and one to a file. If either were followed, secret.jpg or
    // alias.jpg would add a group of its own.
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "src/linked");
    fs::create_symlink(dir.path() / "outside/secret.jpg", dir.path() / "src/alias.jpg");
    const auto groups = collect({"src"}, {}, {CollectFilesFlag::collectRecursively});
    EXPECT_EQ(groups, (std::vector<std::string>{"src|src/own.jpg|src/own.jpg"}));
}

TEST_F(CollectFilesTest, LibraryPartsAreLeftOutOnRequest)
{
    // Empty files with these names are enough here to mark the library root and the event folder.
    touch("Lib/Quillo Library File.quillonode", "");
    touch("Lib/2020/07-01 Trip/Quillo Event File.quillonode", "");
    touch("Lib/2020/07-01 Trip/in-event.jpg");
    touch("Lib/2020/07-01 Trip/sub/deeper.jpg");
    touch("Lib/Dropped/new.jpg");
    const CollectFilesFlags flags{CollectFilesFlag::ignoreLibraryParts, CollectFilesFlag::collectRecursively};
    // Starting at the library root gives nothing, not even Dropped/new.jpg. The same file is
    // collected below when its own folder is the source.
    EXPECT_TRUE(collect({"Lib"}, {}, flags).empty());
    // The folder sub has no marker file itself, so the decision has to take the event folder above
    // it into account.
    EXPECT_TRUE(collect({"Lib/2020/07-01 Trip/sub"}, {}, flags).empty());
    EXPECT_EQ(collect({"Lib/Dropped"}, "Lib", flags), (std::vector<std::string>{"Dropped|Lib/Dropped/new.jpg|Lib/Dropped/new.jpg"}));
    // Without the flag the three photos are collected. The marker files have no representative and
    // drop out.
    EXPECT_EQ(collect({"Lib"}, {}, {CollectFilesFlag::collectRecursively}).size(), 3u);
}

// A folder of a library root that holds one of its event or shoe-box
// folders, at any depth, is scaffolding: left out with its loose files. A
// plain folder beside the containers is not.
TEST_F(CollectFilesTest, ScaffoldFoldersOfALibraryAreLibraryParts)
{
    // A sample library is saved so that its folders and marker files are those the storage writes.
    // The storage is disposed of and the drive watcher shut down inside the same loop, before the
    // test adds its own files.
    runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(dir.path() / "Lib"));
        storage.assignLibrary(test::sampleLibrary(dir.path() / "Lib"));
        storage.save();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
    // Makes sure that 2020 really holds a container. Without one, the empty result expected below
    // would say nothing about the rule.
    ASSERT_TRUE(fs::exists(dir.path() / "Lib/2020/Individual Photos/Quillo Individual Photos File.quillonode"));
    touch("Lib/2020/loose.jpg");
    touch("Lib/2020/Later/x.jpg");
    touch("Lib/Dropped/new.jpg");
    const CollectFilesFlags flags{CollectFilesFlag::ignoreLibraryParts, CollectFilesFlag::collectRecursively};
    // With 2020 as the source, loose.jpg is left out and so is Later/x.jpg. Later is collected
    // when it is the source itself, with the sub-folder "2020/Later" counted from the base.
    EXPECT_TRUE(collect({"Lib/2020"}, {}, flags).empty());
    EXPECT_EQ(collect({"Lib/2020/Later"}, "Lib", flags),
              (std::vector<std::string>{"2020/Later|Lib/2020/Later/x.jpg|Lib/2020/Later/x.jpg"}));
    EXPECT_EQ(collect({"Lib/Dropped"}, "Lib", flags),
              (std::vector<std::string>{"Dropped|Lib/Dropped/new.jpg|Lib/Dropped/new.jpg"}));
    // Without the flag the scaffold's loose file is collected like any other.
    EXPECT_EQ(collect({"Lib/2020/loose.jpg"}, "Lib", {}), (std::vector<std::string>{"2020|Lib/2020/loose.jpg|Lib/2020/loose.jpg"}));
}

TEST_F(CollectFilesTest, ManyFilesAreWalkedWithYields)
{
    // 20 folders with 60 files of different stems make the 1200 groups expected at the end.
    for (int f = 0; f < 20; ++f)
        for (int i = 0; i < 60; ++i)
            touch("big/f" + std::to_string(f) + "/IMG_" + std::to_string(i) + ".jpg");
    std::vector<FileGroup> raw;
    int otherTaskRuns = 0;
    runInLoop([&] {
        bool done = false;
        // This task counts how often it gets a turn while the walk is under way. Tasks take turns
        // by yielding, so a walk that never yielded would keep the count from growing.
        runTask([&] {
            while (!done) {
                ++otherTaskRuns;
                yield();
            }
        });
        const std::vector<URLNode> sources{urlNode(dir.path() / "big")};
        raw = collectFiles(sources, {}, {CollectFilesFlag::collectRecursively});
        done = true;
        // Gives the other task a turn to see the flag and leave its loop, before the flag it
        // refers to goes out of scope.
        yield();
    });
    EXPECT_EQ(raw.size(), 1200u);
    // The bound is low on purpose of the check: it asks that the walk gives way repeatedly,
    // without fixing how often.
    EXPECT_GT(otherTaskRuns, 2);
}

} // namespace
} // namespace quillo
