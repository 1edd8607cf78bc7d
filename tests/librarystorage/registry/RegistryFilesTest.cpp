/*
 * Checks how the registry answers requests for files by their checksum: a file's information, its
 * data, its storage state, a walk over the whole library and a look-up by id. Each test builds a
 * FilesFixture inside a loop with drives, adds copies that are on disk or missing, and questions
 * the registry by the library's instance id. The checksums are made from a small number and not
 * computed from the content, so two nodes given the same number count as copies of one file. A
 * test ends by calling finish() while the loop still runs, since that is what shuts the cache and
 * the registry down.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/drives/DriveList.h"
#include "tests/base/metadata/TiffBuilder.h"
#include "tests/imageio/support/JPEGFixtures.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

using namespace fakes;

// All bytes are the same, so the first byte is enough to recognise a file. The number 0 gives the
// all-zero hash, which the registry does not accept as naming a file.
StrongChecksum checksumOf(std::uint8_t fill)
{
    StrongChecksum checksum{};
    checksum.fill(fill);
    return checksum;
}

// The 56 hexadecimal digits of checksumOf(fill).
std::string hexOf(std::uint8_t fill)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 28; ++i) {
        // The high half of the byte is written first, so the number 9 gives "09" repeated 28
        // times.
        text += digits[fill >> 4];
        text += digits[fill & 0xf];
    }
    return text;
}

// A library in a temporary folder: a shoe-box folder "Box" and an event
// "Trip" (both stored locally unless a test says otherwise), with files
// written on disk unless they are added as missing.
struct FilesFixture {
    // The nodes are built in the preparation hook, which the loader runs before it returns the
    // payload, so the registry meets a library that is already complete. The hook assigns members
    // declared after the fixture it belongs to. That is sound because the load starts in the
    // constructor's body, when all members exist. Another load through the same fixture would run
    // the hook again and point box and trip at the new library.
    FilesFixture()
    {
        f.prepare = [this](FakePayload& payload) {
            Library& library = payload.library();
            library.rootNode().loadURL(urlNode(temp.path() / "lib"));
            ShoeBoxFolderNodeData folderData;
            folderData.localPath = NodePath(Text("Box"));
            box = library.create(std::move(folderData));
            box.runtimeFlags().storeLocally(true);
            ShoeBoxNodeData shoeBox;
            shoeBox.folders.add(box);
            library.rootNode().shoeBox(library.create(std::move(shoeBox)));
            EventNodeData eventData;
            eventData.localPath = NodePath(Text("Trip"));
            trip = library.create(std::move(eventData));
            trip.runtimeFlags().storeLocally(true);
            library.rootNode().events().add(trip);
            payload.cache = std::make_unique<ImageCache>(std::filesystem::path{}, nullptr, 1);
        };
        // The cast needs no check because the fixture's loader makes nothing but FakePayload
        // objects.
        payload = std::static_pointer_cast<FakePayload>(f.registry.loadLibrary(temp.path() / "lib", false));
        instance = payload->identity().instanceID;
    }

    // Works for an event as well as a shoe-box folder, since it needs just files() and
    // localPath(). Empty content means a missing file: the flag is set and nothing is written.
    // Otherwise the file goes where its node says it is, so adding "b.jpg" to the box writes
    // lib/Box/b.jpg below the temporary folder.
    template <class Owner>
    Node<FileNodeData> add(Owner owner, const std::string& name, std::uint8_t checksum, const std::string& content)
    {
        FileNodeData data;
        data.path = NodePath(Text(name));
        data.checksum = checksumOf(checksum);
        data.weakChecksum.fill(checksum);
        auto file = payload->library().create(std::move(data));
        owner.files().add(file);
        std::string folder = std::string(owner.localPath().view());
        if (content.empty())
            file.localFlags().missing(true);
        else
            temp.write("lib/" + folder + "/" + name, content);
        return file;
    }

    // Has to be called inside the loop and after the last request. The payload pointer held here
    // keeps the cache alive until it has been shut down, which happens before the registry is
    // disposed of.
    void finish()
    {
        payload->cache->shutdown();
        f.registry.dispose();
    }

    // Declared first so that the folder is removed last, after the registry and the payload that
    // use it.
    test::TempDir temp;
    Fixture f;
    Node<ShoeBoxFolderNodeData> box;
    Node<EventNodeData> trip;
    std::shared_ptr<FakePayload> payload;
    NodeID instance;
};

TEST(RegistryFilesTest, FileInformationComesFromAPresentCopyAndTheCache)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        x.add(x.trip, "a.jpg", 1, "");  // the first copy is missing
        // Shares its checksum with the missing copy above, so the answers below have to come from
        // this one. Its seven letters are the expected file size.
        x.add(x.box, "b.jpg", 1, "present");
        auto onlyMissing = x.add(x.trip, "c.jpg", 2, "");
        Metadata cached;
        cached.fileSize = 1234;
        x.payload->cache->setMetadata(x.payload->library().getNodeID(onlyMissing.runtimeID()).id, cached, {});

        FileInformation present = x.f.registry.getFileInformation(x.instance, checksumOf(1), 0,
                                                                  FileAccessMode::default_, false);
        EXPECT_TRUE(present.accessible);
        EXPECT_EQ(present.fileSize, 7u);
        FixedBytes<16> weak{};
        weak.fill(1);
        EXPECT_EQ(present.weakChecksum, weak);
        // The file system's time is converted to the system clock and then cut to the precision of
        // the record, or finer digits would make equal times differ.
        EXPECT_EQ(present.timeModified,
                  std::chrono::time_point_cast<FileTime::duration>(std::chrono::file_clock::to_sys(
                      std::filesystem::last_write_time(x.temp.path() / "lib/Box/b.jpg"))));
        EXPECT_TRUE(present.xmpMetadata.empty());

        // Full metadata is asked for, but with no copy on disk the packet stays empty. The size of
        // the file is 0 as well, while the size kept in the cache still arrives in the cached
        // metadata.
        FileInformation absent = x.f.registry.getFileInformation(x.instance, checksumOf(2), 0,
                                                                 FileAccessMode::default_, true);
        EXPECT_FALSE(absent.accessible);
        EXPECT_EQ(absent.fileSize, 0u);
        EXPECT_TRUE(absent.xmpMetadata.empty());
        EXPECT_EQ(absent.cachedMetadata.fileSize, 1234u);

        // A checksum that no node has is no error here: the record comes back with its defaults
        // and is marked as not accessible.
        FileInformation unknown = x.f.registry.getFileInformation(x.instance, checksumOf(3), 0,
                                                                  FileAccessMode::default_, false);
        EXPECT_FALSE(unknown.accessible);
        EXPECT_EQ(unknown.cachedMetadata.orientation, ExifOrientation::normal);
        // An all-zero hash names no file, whatever the instance.
        EXPECT_FALSE(x.f.registry.getFileInformation(NodeID::generate(), StrongChecksum{}, 0,
                                                     FileAccessMode::default_, false)
                         .accessible);
        x.finish();
    });
}

TEST(RegistryFilesTest, FilesInTheJustInTimeCacheAreReadFromItsCacheOnlyWhenAskedSo)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        FakeQuilloFileHandler& handler = FakeQuilloFileHandler::fresh();
        auto file = x.add(x.box, "b.jpg", 1, "");
        // The file is missing from its folder, but this flag and the import source set below let
        // the registry reach it through the handler.
        file.localFlags().jitCache(true);
        URL quilloFile = getQuilloFileURL(file);
        file.importSourceURL(parseURLNode(quilloFile.toString()));
        handler.sources[quilloFile.toString()] = urlNode(x.temp.write("cached.jpg", "from the cache")).url();
        struct Case {
            FileAccessMode mode;
            bool accessible;
        };
        for (Case c : {Case{FileAccessMode::default_, true}, Case{FileAccessMode::onlyExisting, false}}) {
            // The handler knows the plain URL only, not the one asking for its cache alone.
            FileInformation info = x.f.registry.getFileInformation(x.instance, checksumOf(1), 0, c.mode, false);
            EXPECT_EQ(info.accessible, c.accessible) << static_cast<int>(c.mode);
        }
        FileStream stream = x.f.registry.getFileData(x.instance, checksumOf(1), FileAccessMode::default_);
        EXPECT_EQ(stream.readAll(), "from the cache");
        stream.close();
        // The same file that was just read is refused in this mode, with the message for a file
        // that is known but not on disk.
        EXPECT_EQ(messageOf([&] { x.f.registry.getFileData(x.instance, checksumOf(1), FileAccessMode::onlyExisting); }),
                  "Failed to physically find file that matches hash value: " + hexOf(1));
        x.finish();
    });
}

TEST(RegistryFilesTest, ThumbnailsUpToTheFirstStoredSizeThatIsLargeEnough)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        x.add(x.box, "b.jpg", 1, "present");
        struct Case {
            int resolution;
            std::size_t thumbnails;
        };
        // Nothing is returned for zero or less. A request for 200 or 256 is met by the first size,
        // 257 needs a second, and 5000 gets no more than those two although neither is that large.
        // The file's content is no picture, so the number of entries does not depend on being able
        // to decode it.
        for (Case c : {Case{0, 0}, Case{-1, 0}, Case{200, 1}, Case{256, 1}, Case{257, 2}, Case{5000, 2}}) {
            FileInformation info =
                x.f.registry.getFileInformation(x.instance, checksumOf(1), c.resolution, FileAccessMode::default_, false);
            EXPECT_EQ(info.thumbnails.size(), c.thumbnails) << c.resolution;
        }
        x.finish();
    });
}

TEST(RegistryFilesTest, FullMetadataOfAnUnreadableFileIsAnEmptyPacket)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        x.add(x.box, "b.jpg", 1, "not a picture");
        FileInformation info =
            x.f.registry.getFileInformation(x.instance, checksumOf(1), 0, FileAccessMode::default_, true);
        // Being accessible means that the file is on disk, not that it can be decoded.
        EXPECT_TRUE(info.accessible);
        // The packet has its outer element even though nothing was read. That differs from a
        // missing file, for which the text is empty.
        EXPECT_NE(info.xmpMetadata.find("xmpmeta"), std::string::npos) << info.xmpMetadata;
        x.finish();
    });
}

// A phone's photo whose GPS coordinates are texts, with the given latitude reference.
std::string photoWithTextGPS(std::string_view latitudeReference)
{
    // The GPS directory is written first because the main directory has to contain its position
    // (entry 0x8825). An entry is a tag, a type, a count and a value. Type 2 is text, and its
    // count includes the closing zero byte: 2 for "N", 8 for "48.8566" and 3 for "LG". The Exif
    // standard stores coordinates as fractions, so text here is the unusual form that the reader
    // has to cope with.
    test::TiffBuilder tiff;
    const auto text = [](std::string_view s) { return test::TiffBuilder::text(s); };
    const auto gps = tiff.directory({
        {0x0001, 2, 2, text(latitudeReference)},
        {0x0002, 2, 8, text("48.8566")},
        {0x0003, 2, 2, text("E")},
        {0x0004, 2, 7, text("2.2944")},
    });
    tiff.setFirstDirectory(tiff.directory({{0x010F, 2, 3, text("LG")}, {0x8825, 4, 1, tiff.u32(gps)}}));
    // Marker 0xE1 with the "Exif" heading and two zero bytes is how a JPEG carries Exif data. The
    // TIFF bytes must follow directly, since positions inside them count from their own start.
    JPEGMarkerSegment segment{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
    segment.payload.insert(segment.payload.end(), tiff.bytes().begin(), tiff.bytes().end());
    JPEGEncodeOptions options;
    options.segments = {segment};
    const auto bytes = test::makeJPEG(16, 8, options);
    return std::string(bytes.begin(), bytes.end());
}

TEST(RegistryFilesTest, FullMetadataKeepsWhatLoadsAndNamesAFileThatFailsOnce)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        x.add(x.box, "text gps.jpg", 1, photoWithTextGPS("N"));
        // "Q" is neither north nor south, so the latitude cannot be given a sign. The longitude
        // and the maker in the same file are still usable.
        x.add(x.trip, "bad.jpg", 2, photoWithTextGPS("Q"));
        // Starts before the first request, so that a message from the readable photo would be
        // caught too.
        test::LogCapture log;
        const FileInformation good =
            x.f.registry.getFileInformation(x.instance, checksumOf(1), 0, FileAccessMode::default_, true);
        EXPECT_NE(good.xmpMetadata.find("<tiff:Make>LG</tiff:Make>"), std::string::npos) << good.xmpMetadata;
        EXPECT_NE(good.xmpMetadata.find("exif:GPSLatitude"), std::string::npos) << good.xmpMetadata;
        EXPECT_NE(good.xmpMetadata.find("exif:GPSLongitude"), std::string::npos) << good.xmpMetadata;
        EXPECT_FALSE(log.contains("Failed to load metadata"));

        // The bad reference loses the latitude only, and is logged once for the file.
        for (int request = 0; request < 3; ++request) {
            const FileInformation bad =
                x.f.registry.getFileInformation(x.instance, checksumOf(2), 0, FileAccessMode::default_, true);
            EXPECT_NE(bad.xmpMetadata.find("<tiff:Make>LG</tiff:Make>"), std::string::npos) << bad.xmpMetadata;
            EXPECT_NE(bad.xmpMetadata.find("exif:GPSLongitude"), std::string::npos) << bad.xmpMetadata;
            EXPECT_EQ(bad.xmpMetadata.find("exif:GPSLatitude"), std::string::npos) << bad.xmpMetadata;
        }
        const std::string line =
            "Failed to load metadata for getFileInformation API of Trip/bad.jpg: Invalid GPS coordinate reference: Q";
        // The search gives a negative number when it finds nothing. Searching again from just
        // behind the first hit therefore shows that three requests left a single line.
        const int first = log.find(line);
        EXPECT_GE(first, 0);
        EXPECT_LT(log.find(line, first + 1), 0);
        x.finish();
    });
}

TEST(RegistryFilesTest, StorageStateIsTheWorstOfTheBestCopies)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        x.add(x.box, "stored.jpg", 1, "x");
        x.add(x.trip, "lingering.jpg", 2, "x");
        // The files of the event stay on disk although the event is no longer to be stored here,
        // which is what makes its file lingering and not available.
        x.trip.runtimeFlags().storeLocally(false);
        auto trashed = x.add(x.box, "trashed.jpg", 3, "x");
        // The file is on disk and its folder is stored locally, yet being in the trash is enough
        // to make it count as not available.
        trashed.flags().inTrash(true);
        x.add(x.box, "missing.jpg", 4, "");
        struct Case {
            std::vector<std::uint8_t> hashes;
            FileStorageState state;
        };
        // One file decides for the whole request: 1 alone is available, 1 with 2 is lingering, and
        // 1 with 3 or 4 is not available. An empty request counts as available because nothing in
        // it falls short, while a checksum without a node counts as not available.
        const Case cases[] = {
            {{}, FileStorageState::available},
            {{1}, FileStorageState::available},
            {{1, 2}, FileStorageState::lingering},
            {{1, 3}, FileStorageState::notAvailable},
            {{1, 4}, FileStorageState::notAvailable},
            {{9}, FileStorageState::notAvailable},
        };
        for (const Case& c : cases) {
            std::vector<StrongChecksum> hashes;
            for (std::uint8_t h : c.hashes)
                hashes.push_back(checksumOf(h));
            EXPECT_EQ(x.f.registry.getFileStorageState(x.instance, hashes), c.state) << hashes.size();
        }
        // An all-zero hash fails the whole request, even next to a file that is available.
        EXPECT_EQ(messageOf([&] { x.f.registry.getFileStorageState(x.instance, {checksumOf(1), StrongChecksum{}}); }),
                  "Invalid file hash");
        x.finish();
    });
}

TEST(RegistryFilesTest, FileDataStreamsAPresentCopyOrSaysWhyNot)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        // The missing copy must not end the search, as the one in the box can still be streamed.
        x.add(x.trip, "a.jpg", 1, "");
        x.add(x.box, "b.jpg", 1, "content");
        x.add(x.box, "gone.jpg", 2, "");
        FileStream stream = x.f.registry.getFileData(x.instance, checksumOf(1), FileAccessMode::default_);
        EXPECT_EQ(stream.readAll(), "content");
        stream.close();
        // The three messages separate a hash that names nothing, a hash no node has, and a node
        // whose file is not on disk.
        EXPECT_EQ(messageOf([&] { x.f.registry.getFileData(x.instance, StrongChecksum{}, FileAccessMode::default_); }),
                  "Invalid hash value supplied.");
        EXPECT_EQ(messageOf([&] { x.f.registry.getFileData(x.instance, checksumOf(9), FileAccessMode::default_); }),
                  "No matching file found for hash value: " + hexOf(9));
        EXPECT_EQ(messageOf([&] { x.f.registry.getFileData(x.instance, checksumOf(2), FileAccessMode::default_); }),
                  "Failed to physically find file that matches hash value: " + hexOf(2));
        // After one finished stream and three failed requests no call may still be counted, so the
        // ways out by exception have to leave the guard as well.
        EXPECT_EQ(x.f.registry.apiGuard().running(), 0);
        x.finish();
    });
}

// A link in the library may point anywhere; a peer must not read through it.
TEST(RegistryFilesTest, FileDataIsNeverServedThroughALink)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        // Added as a normal file first, so the node is not flagged as missing. The registry has to
        // notice the link when it goes to the disk.
        x.add(x.box, "a.jpg", 1, "inside");
        std::filesystem::remove(x.temp.path() / "lib/Box/a.jpg");
        // The target exists and can be read, so following the link would succeed and return
        // "outside". The refusal reads the same as for a file that is not there.
        std::filesystem::create_symlink(x.temp.write("secret", "outside"), x.temp.path() / "lib/Box/a.jpg");
        EXPECT_EQ(messageOf([&] { x.f.registry.getFileData(x.instance, checksumOf(1), FileAccessMode::default_); }),
                  "Failed to physically find file that matches hash value: " + hexOf(1));
        x.finish();
    });
}

TEST(RegistryFilesTest, EveryFileIsReportedShoeBoxFirstAndAvailableFilesAreFoundByID)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        // The event's files are added before the box's, so the expected order cannot come from the
        // order of adding. Event checksums lie above 10 and those of the box below, which is how
        // the two are told apart.
        x.add(x.trip, "e1.jpg", 11, "x");
        x.add(x.trip, "e2.jpg", 12, "x");
        auto first = x.add(x.box, "s1.jpg", 1, "x");
        auto second = x.add(x.box, "s2.jpg", 2, "x");
        auto missing = x.add(x.box, "s3.jpg", 3, "");
        std::vector<std::uint8_t> seen;
        x.f.registry.iterateAllFiles(x.instance, 0, [&](const StrongChecksum& hash, const FileInformation&) {
            seen.push_back(hash[0]);
        });
        // Stops the test on a wrong count, as the ranges below would otherwise reach past the end
        // of the list. The missing file is counted too.
        ASSERT_EQ(seen.size(), 5u);
        // Checks that the first three come from the box and the last two from the event. The order
        // within either group is left open.
        EXPECT_LT(*std::max_element(seen.begin(), seen.begin() + 3), 10);
        EXPECT_GT(*std::min_element(seen.begin() + 3, seen.end()), 10);

        Library& library = x.payload->library();
        EXPECT_EQ(x.f.registry.lookupAvailableFile(library.getNodeID(first.runtimeID()), checksumOf(1)),
                  first.tryGetURL());
        // Id and checksum have to belong to the same file. Either one combined with that of
        // another file gives a null URL, and so does a matching pair whose file is missing.
        EXPECT_TRUE(x.f.registry.lookupAvailableFile(library.getNodeID(first.runtimeID()), checksumOf(2)).isNull());
        EXPECT_TRUE(x.f.registry.lookupAvailableFile(library.getNodeID(second.runtimeID()), checksumOf(1)).isNull());
        EXPECT_TRUE(x.f.registry.lookupAvailableFile(library.getNodeID(missing.runtimeID()), checksumOf(3)).isNull());
        x.finish();
    });
}

// More files than one look-up batch of the walk; while the first record is
// handed out, a later file goes missing and another one is renamed, so
// the walk must not serve them from what it looked up ahead.
TEST(RegistryFilesTest, EveryFileOfAWalkHasTheRecordItsHashGivesAtItsTurn)
{
    test::runInLoopWithDrives([] {
        FilesFixture x;
        std::vector<Node<FileNodeData>> files;
        for (int i = 0; i < 600; ++i) {
            FileNodeData data;
            data.path = NodePath(Text("f" + std::to_string(i) + ".jpg"));
            data.checksum = checksumOf(1);
            // Two bytes carry the file's number to keep 600 checksums distinct: file 300 gets 44
            // and 1. One byte would repeat after 256 files.
            data.checksum[1] = static_cast<std::uint8_t>(i & 0xff);
            data.checksum[2] = static_cast<std::uint8_t>(i >> 8);
            data.weakChecksum.fill(static_cast<std::uint8_t>(i));
            files.push_back(x.payload->library().create(std::move(data)));
            x.trip.files().add(files.back());
            // Sizes run from 1 to 9 bytes, so neighbouring files differ and a record given to the
            // wrong file shows.
            x.temp.write("lib/Trip/f" + std::to_string(i) + ".jpg", std::string(1 + i % 9, 'x'));
        }
        // Longer than any of the numbered files, so a size of 50 can only come from the new path.
        x.temp.write("lib/Trip/renamed.jpg", std::string(50, 'x'));
        std::map<StrongChecksum, FileInformation> walked;
        x.f.registry.iterateAllFiles(x.instance, 0, [&](const StrongChecksum& hash, const FileInformation& info) {
            // True for the first record alone, since the map gets its first entry at the end of
            // this call. The changes therefore happen once, in the middle of the walk.
            if (walked.empty()) {
                files[10].localFlags().missing(true);
                files[300].path(NodePath(Text("renamed.jpg")));
            }
            walked.emplace(hash, info);
        });
        // Records are stored by checksum, so an equal count means that each file was handed out.
        ASSERT_EQ(walked.size(), files.size());
        for (Node<FileNodeData> file : files) {
            SCOPED_TRACE(std::string(file.path().view()));
            const FileInformation& info = walked.at(file.checksum());
            // Asked after the walk, when both changes are in force, so a record taken from an
            // earlier look-up would differ for files 10 and 300.
            FileInformation expected =
                x.f.registry.getFileInformation(x.instance, file.checksum(), 0, FileAccessMode::default_, false);
            EXPECT_EQ(info.accessible, expected.accessible);
            EXPECT_EQ(info.fileSize, expected.fileSize);
            EXPECT_EQ(info.timeModified, expected.timeModified);
            EXPECT_EQ(info.weakChecksum, expected.weakChecksum);
        }
        EXPECT_FALSE(walked.at(files[10].checksum()).accessible);
        EXPECT_EQ(walked.at(files[300].checksum()).fileSize, 50u);
        // The file next to the renamed one keeps its own record: 301 leaves 4 when divided by 9,
        // so its size is 5.
        EXPECT_EQ(walked.at(files[301].checksum()).fileSize, 1u + 301 % 9);
        x.finish();
    });
}

} // namespace
} // namespace quillo::registry
