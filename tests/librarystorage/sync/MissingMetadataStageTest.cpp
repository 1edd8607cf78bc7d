// The metadata and previews stages: which files they ask the source about,
// at which thumbnail resolution, what the image cache keeps of the answers,
// their progress, per-file failures and cancellation.
#include "librarystorage/sync/MissingMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cache/imagecache/ImageCache.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "librarybase/store/Library.h"
#include "tests/librarystorage/sync/FileStageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::sync {
namespace {

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The length is given explicitly: four escaped bytes and six characters make ten. The blank after
// the last escape also ends it, since a hex digit there would be read as part of the escape.
const std::string thumbnailBlob("\xff\xd8\xff\xe0 small", 10);
const std::string previewBlob("\xff\xd8\xff\xe0 large", 10);

// The file size serves as a mark: tests give each record another size and read it back from the
// cache to see whose metadata was stored.
Metadata metadataOfSize(std::uint64_t size)
{
    Metadata metadata;
    metadata.fileSize = size;
    metadata.imageSize = {4000, 3000};
    return metadata;
}

// One event of files without data here, and a disk-backed image cache.
struct MetadataWorld {
    // The root node has to exist before an event can be added to it, and the event before add()
    // can put files in it.
    explicit MetadataWorld(const test::TempDir& temp)
    {
        library.initializeRootNode(RootNodeData{});
        event = library.create(EventNodeData{});
        library.rootNode().events().add(event);
        cache = std::make_unique<ImageCache>(temp.path() / "cache", nullptr, 1);
    }
    // The cache is shut down while its folder still exists: the tests declare the TempDir before
    // the world, so it is removed later.
    ~MetadataWorld() { cache->shutdown(); }

    FileNode add(const std::string& path)
    {
        FileNodeData data;
        data.path = NodePath(Text(path));
        // The first byte of the checksum is the running number, so the nth file added has n there.
        // The fakes tell files apart by checksum, and PacedSource turns this byte into a file
        // size. It holds for up to 255 files in one world; after that the byte wraps around.
        data.checksum[0] = static_cast<std::uint8_t>(++count);
        const FileNode file = library.create(std::move(data));
        event.files().add(file);
        return file;
    }
    // The cache is keyed by this ID, while the source is asked by checksum, so tests need both to
    // follow one file.
    ULID idOf(FileNode file) const { return id(file).id; }

    Library library;
    Node<EventNodeData> event;
    std::unique_ptr<ImageCache> cache;
    int count = 0;
};

// The source's answers by checksum, and the requests it saw.
struct FakeInfo {
    // A checksum with no entry gets an empty FileInformation, which stands for a source that
    // answers but has nothing to give. That is different from `failing`, where the query throws.
    std::map<StrongChecksum, FileInformation> replies;
    std::set<StrongChecksum> failing;
    std::vector<std::pair<StrongChecksum, int>> requests;

    FileInfoQuery query()
    {
        return [this](const StrongChecksum& checksum, int resolution) {
            // Recorded before the failure check, so requests that fail are counted too.
            requests.emplace_back(checksum, resolution);
            if (failing.contains(checksum))
                throw std::runtime_error("Connection lost");
            const auto found = replies.find(checksum);
            return found == replies.end() ? FileInformation{} : found->second;
        };
    }
    // Gives the resolution of the first request for the file, or -1 if it was never asked about.
    // Zero could not serve for that, because it is what the stage asks with when thumbnails are
    // skipped.
    int resolutionFor(FileNode file) const
    {
        for (const auto& [checksum, resolution] : requests) {
            if (checksum == StrongChecksum(file.checksum()))
                return resolution;
        }
        return -1;
    }
};

struct StageRun {
    Reports reports;
    test::ErrorLog errors;
    // The largest value is never reached by the count of finished files, so a run that does not
    // set this is never cancelled.
    std::uint64_t cancelAt = std::uint64_t(-1);
    StageProgress progress()
    {
        return [this](std::uint64_t done, std::uint64_t total) {
            // Stored before the answer is given, so the report that cancels the stage is the last
            // entry.
            reports.emplace_back(done, total);
            return done != cancelAt;
        };
    }
};

// The reports of a full run over n files: one before the first file and one after each, n + 1 in
// all. For n = 0 that is the single report (0, 0).
Reports countingTo(std::uint64_t n)
{
    Reports reports;
    for (std::uint64_t i = 0; i <= n; ++i)
        reports.emplace_back(i, n);
    return reports;
}

TEST(MissingMetadataStageTest, SelectsFilesLackingMetadataOrThumbnailsAndAsksTheRightResolution)
{
    struct Case {
        bool skipThumbnails;
        // Resolution asked per file (-1: not selected), in the order below.
        std::vector<int> resolutions;
    };
    // Modified files are asked about again although metadata and the small thumbnail are cached,
    // here at 1024 because needsPreview also says yes. A file that lacks metadata or its small
    // thumbnail is asked at 256. With thumbnails skipped the resolution is 0, and the file that
    // lacks only a thumbnail drops out.
    const std::vector<Case> cases = {
        {false, {256, -1, 1024, 256, -1, 1024}},
        {true, {0, -1, 0, -1, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skipThumbnails);
        test::TempDir temp;
        test::runInLoop([&] {
            MetadataWorld world(temp);
            const FileNode noMetadata = world.add("a.jpg");
            const FileNode complete = world.add("b.jpg");
            const FileNode modified = world.add("c.jpg");
            const FileNode noThumbnail = world.add("sub/d.jpg");
            const FileNode document = world.add("e.pdf");
            const FileNode wantsPreview = world.add("f.mov");
            // Only a.jpg stays without metadata. Of the rest, d.jpg and e.pdf get no thumbnail,
            // yet the stage asks only about d.jpg: the missing thumbnail of the document does not
            // count.
            for (const FileNode file : {complete, modified, noThumbnail, document, wantsPreview})
                world.cache->setMetadata(world.idOf(file), metadataOfSize(10), {});
            for (const FileNode file : {complete, modified, wantsPreview})
                world.cache->setRawThumbnailData(world.idOf(file), 0, thumbnailBlob);
            // Its large thumbnail is missing, yet the previews stage sees to that.
            ASSERT_TRUE(world.cache->isMissingThumbnail(world.idOf(complete), 1));
            const ModifiedFiles modifiedFiles = {modified, wantsPreview};
            const NeedsPreview needsPreview = [&](FileNode file) { return modifiedFiles.contains(file); };

            FakeInfo info;
            StageRun run;
            // Filled beforehand with a file that will not be selected. It must be gone afterwards,
            // so the stage has to replace the contents of the set and not merely add to them.
            RuntimeIDSet missingBasic = {complete.runtimeID()};
            const FileList files = {noMetadata, complete, modified, noThumbnail, document, wantsPreview};
            EXPECT_TRUE(fetchMissingMetadata(*world.cache, c.skipThumbnails, info.query(), files, modifiedFiles,
                                             needsPreview, missingBasic, run.errors.callback(), run.progress()));
            std::uint64_t selected = 0;
            for (std::size_t i = 0; i < files.size(); ++i) {
                SCOPED_TRACE(std::string(files[i].path().view()));
                EXPECT_EQ(info.resolutionFor(files[i]), c.resolutions[i]);
                EXPECT_EQ(missingBasic.contains(files[i].runtimeID()), c.resolutions[i] >= 0);
                selected += c.resolutions[i] >= 0;
            }
            EXPECT_EQ(missingBasic.size(), selected);
            // The total counts selected files and not all files passed in: four of the six in the
            // first case and three in the second.
            EXPECT_EQ(run.reports, countingTo(selected));
            EXPECT_TRUE(run.errors.errors.empty());
        });
    }
}

TEST(MissingMetadataStageTest, TheCacheKeepsWhatTheSourceSent)
{
    test::TempDir temp;
    test::runInLoop([&] {
        MetadataWorld world(temp);
        const FileNode fresh = world.add("a.jpg");
        const FileNode known = world.add("b.jpg");
        const FileNode bare = world.add("c.jpg");
        // Gives this file metadata before the stage runs, so it is selected only for its missing
        // thumbnail.
        world.cache->setMetadata(world.idOf(known), metadataOfSize(77), {});
        FakeInfo info;
        FileInformation full;
        full.cachedMetadata = metadataOfSize(1234);
        // The position in the list is the thumbnail index. The empty string at 0 means nothing
        // came for it, so index 0 must stay missing while index 1 is stored.
        full.thumbnails = {"", previewBlob};
        info.replies[fresh.checksum()] = full;
        FileInformation thumbnailOnly;
        thumbnailOnly.thumbnails = {thumbnailBlob};
        info.replies[known.checksum()] = thumbnailOnly;
        StageRun run;
        RuntimeIDSet missingBasic;
        test::LogCapture log;
        EXPECT_TRUE(fetchMissingMetadata(*world.cache, false, info.query(), {fresh, known, bare}, {}, {},
                                         missingBasic, run.errors.callback(), run.progress()));
        EXPECT_EQ(world.cache->getMetadata(world.idOf(fresh)).fileSize, 1234u);
        EXPECT_TRUE(world.cache->isMissingThumbnail(world.idOf(fresh), 0));
        EXPECT_FALSE(world.cache->isMissingThumbnail(world.idOf(fresh), 1));
        // An empty record leaves the metadata as it was.
        EXPECT_EQ(world.cache->getMetadata(world.idOf(known)).fileSize, 77u);
        EXPECT_FALSE(world.cache->isMissingThumbnail(world.idOf(known), 0));
        EXPECT_FALSE(world.cache->hasMetadata(world.idOf(bare)));
        // The file without any reply gets a log line but no error. a.jpg must not be logged, since
        // one of its two thumbnails did arrive.
        EXPECT_EQ(log.find("Did not receive a thumbnail/preview for " + id(bare).toString()) >= 0, true);
        EXPECT_FALSE(log.contains("Did not receive a thumbnail/preview for " + id(fresh).toString()));
        EXPECT_TRUE(run.errors.errors.empty());
    });
}

// A file with no date inside it: its capture time is its modification time,
// which the BSON form brings to the millisecond and the record's
// modification time in ticks.
TEST(MissingMetadataStageTest, AFallbackCaptureTimeIsKeptToTheTick)
{
    test::TempDir temp;
    test::runInLoop([&] {
        MetadataWorld world(temp);
        const FileNode file = world.add("a.jpg");
        // The seconds give 2009-03-14 12:00:00. The remainder of 1,234,567 ticks is 0.1234567 s,
        // so a tick is 100 ns and the time does not fall on a whole millisecond.
        const std::int64_t ticks = stdTimeOf(FileTime(std::chrono::seconds(1'237'032'000))) + 1'234'567;
        FileInformation undated;
        undated.accessible = true;
        undated.fileSize = 10;
        undated.cachedMetadata = metadataOfSize(10);
        undated.cachedMetadata.flags = MetadataFlags::captureTimeFallback;
        undated.cachedMetadata.modifiedStdTime = ticks;
        // Taking off 4,567 ticks leaves 1,230,000, exactly 123 ms. The source thus sends .123, and
        // the stored time must read .1234567, with the lost digits taken from modifiedStdTime. The
        // flag set above marks the capture time as such a fallback.
        undated.cachedMetadata.captureTime = ZonedTime::utc(ticks - 4'567);
        FakeInfo info;
        info.replies[file.checksum()] = undated;
        RuntimeIDSet missingBasic;
        EXPECT_TRUE(fetchMissingMetadata(*world.cache, true, info.query(), {file}, {}, {}, missingBasic, {}, {}));
        const Metadata stored = world.cache->getMetadata(world.idOf(file));
        EXPECT_EQ(stored.captureTime.toISOExtString(), "2009-03-14T12:00:00.1234567Z");
        EXPECT_TRUE(hasFlag(stored.flags, MetadataFlags::captureTimeFallback));
    });
}

TEST(MissingMetadataStageTest, OneFailingFileIsReportedAndTheStageGoesOn)
{
    test::TempDir temp;
    test::runInLoop([&] {
        MetadataWorld world(temp);
        FakeInfo info;
        FileList files;
        // The other nine files have no reply set, so they get empty answers. Those are not errors
        // and leave exactly one report.
        for (int i = 1; i <= 10; ++i)
            files.push_back(world.add(std::to_string(i) + ".jpg"));
        // The fifth answers with metadata and a thumbnail that is no picture.
        FileInformation broken;
        broken.cachedMetadata = metadataOfSize(5);
        broken.thumbnails = {"not a picture"};
        info.replies[files[4].checksum()] = broken;
        StageRun run;
        RuntimeIDSet missingBasic;
        EXPECT_TRUE(fetchMissingMetadata(*world.cache, false, info.query(), files, {}, {}, missingBasic,
                                         run.errors.callback(), run.progress()));
        // The failing file is counted as done like the rest, so the progress still reaches 10 of
        // 10.
        EXPECT_EQ(run.reports, countingTo(10));
        ASSERT_EQ(run.errors.errors.size(), 1u);
        EXPECT_EQ(run.errors.errors[0].file, files[4]);
        EXPECT_EQ(run.errors.errors[0].message, "Failed to fetch metadata");
        // The metadata arrived in the same answer as the bad thumbnail and is kept. One unusable
        // part of an answer does not undo the other.
        EXPECT_EQ(world.cache->getMetadata(world.idOf(files[4])).fileSize, 5u);
        EXPECT_EQ(info.requests.size(), 10u);
    });
}

TEST(MissingMetadataStageTest, BothStagesStopWhenTheProgressReportCancels)
{
    struct Case {
        bool previews;
        std::uint64_t cancelAt;
    };
    // Each stage is cancelled once at the opening report, before anything is sent, and once after
    // some files have been counted.
    for (const Case& c : {Case{false, 0}, Case{false, 1}, Case{true, 0}, Case{true, 2}}) {
        SCOPED_TRACE(std::to_string(c.previews) + " at " + std::to_string(c.cancelAt));
        test::TempDir temp;
        test::runInLoop([&] {
            MetadataWorld world(temp);
            const FileList files = {world.add("1.jpg"), world.add("2.jpg"), world.add("3.jpg")};
            FakeInfo info;
            StageRun run;
            run.cancelAt = c.cancelAt;
            std::size_t requestsWhenCancelled = 0;
            const StageProgress progress = [&](std::uint64_t done, std::uint64_t total) {
                // Overwritten at each report, so in the end it holds the number of requests at the
                // moment of the cancel. That may be more than the files done, since several
                // requests can be under way.
                requestsWhenCancelled = info.requests.size();
                return run.progress()(done, total);
            };
            RuntimeIDSet missingBasic;
            const bool finished =
                c.previews ? fetchMissingPreviews(info.query(), *world.cache, files, {}, progress)
                           : fetchMissingMetadata(*world.cache, false, info.query(), files, {}, {}, missingBasic, {},
                                                  progress);
            EXPECT_FALSE(finished);
            // Nothing is asked after the cancel, and nothing at all when it comes first.
            EXPECT_EQ(info.requests.size(), requestsWhenCancelled);
            if (c.cancelAt == 0) {
                EXPECT_TRUE(info.requests.empty());
            }
            EXPECT_EQ(run.reports.back(), std::make_pair(c.cancelAt, std::uint64_t(3)));
        });
    }
}

// A source whose answers take some turns of the loop each, so that later
// requests may be answered first; it fails the files it is told to, keeps
// the ones it is told to block until they are interrupted, and counts the
// requests running at once.
struct PacedSource {
    // How many turns of the loop an answer waits. A checksum that was not entered reads as 0 and
    // is answered at once.
    std::map<StrongChecksum, int> turns;
    std::set<StrongChecksum> failing;
    std::set<StrongChecksum> blocked;
    std::vector<StrongChecksum> asked;
    std::vector<StrongChecksum> answered;
    int running = 0;
    int mostRunning = 0;
    int interrupted = 0;
    // Nothing sets this event, so a request waiting on it can end only by being interrupted.
    ManualEvent never;

    FileInfoQuery query()
    {
        return [this](const StrongChecksum& checksum, int resolution) {
            asked.push_back(checksum);
            // Counts this request before taking the maximum, so a lone request already gives 1.
            mostRunning = std::max(mostRunning, ++running);
            // Counts down when the query is left in whatever way: by an answer, a failure or an
            // interruption. The checks that `running` is 0 after the stage depend on it.
            struct Leave {
                int& running;
                ~Leave() { --running; }
            } leave{running};
            try {
                if (blocked.contains(checksum))
                    never.wait();
                for (int turn = 0; turn < turns[checksum]; ++turn)
                    yield();
            } catch (const InterruptedException&) {
                // Counted and passed on. Swallowed here, the interruption would let the query go
                // on and answer as if nothing had happened.
                ++interrupted;
                throw;
            }
            // Comes before the failure check, so `answered` shows the order in which requests
            // ended, failed ones included, but not interrupted ones.
            answered.push_back(checksum);
            if (failing.contains(checksum))
                throw std::runtime_error("Connection lost");
            FileInformation info;
            // The size is the file's position in the list, taken from the checksum byte set by
            // add(). An answer stored under the wrong file would show as a wrong size.
            info.cachedMetadata = metadataOfSize(checksum[0]);
            // Only one of the two sizes is filled: index 0 for requests up to 256, index 1 above
            // that. The other is an empty string and must not be stored.
            info.thumbnails = {resolution > 256 ? "" : thumbnailBlob, resolution > 256 ? previewBlob : ""};
            return info;
        };
    }
};

std::vector<StrongChecksum> checksumsOf(const FileList& files)
{
    std::vector<StrongChecksum> checksums;
    for (const FileNode file : files)
        checksums.emplace_back(file.checksum());
    return checksums;
}

// The source answers out of order, yet reports, errors and stored data must look as if the files
// had been handled one after another.
TEST(MissingMetadataStageTest, SeveralRequestsInFlightKeepTheStagesOrderOfProgressErrorsAndCancel)
{
    constexpr std::uint64_t never = std::uint64_t(-1);
    struct Case {
        const char* name;
        bool previews;
        int files;
        std::set<int> failing; // positions from 1
        std::uint64_t cancelAt;
    };
    const int window = static_cast<int>(requestsInFlight);
    // File counts are multiples of the window with and without a remainder, so the last window is
    // sometimes full and sometimes not. "no files" must still give the opening report (0, 0), and
    // "cancel at the last file" cancels when no work is left.
    const std::vector<Case> cases = {
        {"answers out of order", false, 3 * window + 1, {}, never},
        {"failures answered out of order", false, 3 * window, {2, 5, window + 1, 3 * window}, never},
        {"every file fails", false, 3, {1, 2, 3}, never},
        {"no files", false, 0, {}, never},
        {"cancel with requests in flight", false, 3 * window, {2}, 3},
        {"cancel at the last file", false, 5, {}, 5},
        {"previews out of order", true, 2 * window + 3, {4, window}, never},
        {"previews cancel in flight", true, 2 * window, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        test::runInLoop([&] {
            MetadataWorld world(temp);
            PacedSource source;
            FileList files;
            // The waits fall within a window, except that its last file waits longest. If the
            // window were 4, positions 1 to 4 would wait 6, 4, 2 and 8 turns, so the third would
            // be answered first.
            for (int position = 1; position <= c.files; ++position) {
                const FileNode file = world.add(std::to_string(position) + ".jpg");
                files.push_back(file);
                // Later files of a window are answered first.
                source.turns[file.checksum()] = 2 * (window - position % window);
                if (c.failing.contains(position))
                    source.failing.insert(file.checksum());
            }
            StageRun run;
            run.cancelAt = c.cancelAt;
            std::size_t askedWhenCancelled = 0;
            const StageProgress progress = [&](std::uint64_t done, std::uint64_t total) {
                askedWhenCancelled = source.asked.size();
                return run.progress()(done, total);
            };
            RuntimeIDSet missingBasic;
            const bool finished =
                c.previews ? fetchMissingPreviews(source.query(), *world.cache, files, run.errors.callback(), progress)
                           : fetchMissingMetadata(*world.cache, false, source.query(), files, {}, {}, missingBasic,
                                                  run.errors.callback(), progress);
            const auto total = static_cast<std::uint64_t>(c.files);
            // The count in the final report: the cancelling one, or the total when the run is not
            // cancelled.
            const std::uint64_t last = std::min(c.cancelAt, total);
            // A cancel at the very last file still makes the stage return false: with 5 files and
            // cancelAt 5, all were handled, but 5 > 5 does not hold.
            EXPECT_EQ(finished, c.cancelAt > total);
            Reports expected = countingTo(total);
            // Keeps the reports from 0 up to and including `last`. A cancel at 3 leaves four of
            // them.
            expected.resize(last + 1);
            EXPECT_EQ(run.reports, expected);
            // Nothing runs on after the stage, and nothing is asked after a cancel.
            EXPECT_EQ(source.running, 0);
            EXPECT_EQ(source.asked.size(), c.cancelAt > total ? files.size() : askedWhenCancelled);
            // One request per file, sent in list order, a window's worth at a time.
            const std::vector<StrongChecksum> all = checksumsOf(files);
            // After a cancel only the beginning of the list has been asked, so the comparison
            // covers just that many files.
            EXPECT_EQ(source.asked, std::vector<StrongChecksum>(all.begin(), all.begin() + source.asked.size()));
            EXPECT_LE(source.mostRunning, window);
            // Only a full run over more files than the window is sure to fill it. With fewer files
            // the peak stays lower.
            if (c.files > window && c.cancelAt > total) {
                EXPECT_EQ(source.mostRunning, window);
                // Guards the test itself: if the answers came in request order, the checks on the
                // order of reports and errors would prove nothing.
                EXPECT_NE(source.answered, source.asked);
            }
            // Errors in list order; what each reported file received is kept, and nothing after the cancel.
            std::vector<FileNode> expectedErrors;
            for (std::uint64_t position = 1; position <= total; ++position) {
                const FileNode file = files[position - 1];
                SCOPED_TRACE(position);
                // Files past the cancel may have been answered already, but their answers are
                // dropped: nothing is stored for them, and a failure among them is not reported.
                const bool reported = position <= last;
                const bool fails = c.failing.contains(static_cast<int>(position));
                if (reported && fails)
                    expectedErrors.push_back(file);
                const bool stored = reported && !fails;
                if (c.previews) {
                    EXPECT_EQ(!world.cache->isMissingThumbnail(world.idOf(file), 1), stored);
                    // The source sends metadata with each answer it gives, but the previews stage
                    // stores only the thumbnails.
                    EXPECT_FALSE(world.cache->hasMetadata(world.idOf(file)));
                } else {
                    EXPECT_EQ(world.cache->hasMetadata(world.idOf(file)), stored);
                    EXPECT_EQ(!world.cache->isMissingThumbnail(world.idOf(file), 0), stored);
                    if (stored) {
                        EXPECT_EQ(world.cache->getMetadata(world.idOf(file)).fileSize, position);
                    }
                }
            }
            std::vector<FileNode> reportedErrors;
            for (const auto& error : run.errors.errors) {
                reportedErrors.push_back(error.file);
                EXPECT_EQ(error.message, c.previews ? "Failed to fetch preview" : "Failed to fetch metadata");
                EXPECT_EQ(error.detail, "Connection lost");
            }
            EXPECT_EQ(reportedErrors, expectedErrors);
        });
    }
}

// One request is answered and the rest hang, so the stage cannot end by waiting. It has to
// interrupt its open requests itself.
TEST(MissingMetadataStageTest, ACancelOrInterruptionWhileRequestsWaitEndsThemAll)
{
    struct Case {
        const char* name;
        bool interrupt; // the stage's task is interrupted instead of cancelled through its progress
    };
    for (const Case& c : {Case{"cancel", false}, Case{"interruption", true}}) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        test::runInLoop([&] {
            MetadataWorld world(temp);
            PacedSource source;
            FileList files;
            for (int position = 1; position <= 3 * static_cast<int>(requestsInFlight); ++position) {
                files.push_back(world.add(std::to_string(position) + ".jpg"));
                // The first answers at once, the others never.
                if (position > 1)
                    source.blocked.insert(files.back().checksum());
            }
            StageRun run;
            // In the cancel case the report for the first file, the only one that is answered,
            // stops the stage.
            run.cancelAt = c.interrupt ? std::uint64_t(-1) : 1;
            RuntimeIDSet missingBasic;
            // Stays empty if the stage throws, which tells an interrupted stage apart from one
            // that returned false.
            std::optional<bool> finished;
            bool interrupted = false;
            // The stage runs in its own task, so that the test can go on beside it and interrupt
            // it from outside.
            Task stage = runTask([&] {
                try {
                    finished = fetchMissingMetadata(*world.cache, false, source.query(), files, {}, {}, missingBasic,
                                                    run.errors.callback(), run.progress());
                } catch (const InterruptedException&) {
                    interrupted = true;
                }
            });
            // Gives the stage time to take the first answer and refill its window. It stops early
            // when the task ends, as it should in the cancel case; the limit keeps a hanging stage
            // from looping here forever.
            for (int turn = 0; turn < 10 && stage.running(); ++turn)
                yield();
            if (c.interrupt) {
                ASSERT_TRUE(stage.running());
                stage.interrupt();
            }
            // Waits until the task has really ended, so the counters read below no longer change.
            stage.joinUninterruptible();
            EXPECT_EQ(interrupted, c.interrupt);
            EXPECT_EQ(finished, c.interrupt ? std::nullopt : std::optional<bool>(false));
            // An interrupted stage had already used the place of the answered first file for one
            // more request; a cancelled one sends nothing more. If the window were 4, that would
            // be 5 asked and 4 interrupted, against 4 asked and 3 interrupted.
            EXPECT_EQ(source.asked.size(), requestsInFlight + (c.interrupt ? 1 : 0));
            EXPECT_EQ(source.interrupted, static_cast<int>(requestsInFlight) - (c.interrupt ? 0 : 1));
            EXPECT_EQ(source.running, 0);
            EXPECT_EQ(run.reports, Reports({{0, files.size()}, {1, files.size()}}));
            // Requests that were broken off are not failures of their files, so none of them may
            // reach the error callback.
            EXPECT_TRUE(run.errors.errors.empty());
        });
    }
}

TEST(MissingMetadataStageTest, PreviewsAreAskedAtTheLargestSizeAndStoredWithWhateverCameAlong)
{
    test::TempDir temp;
    test::runInLoop([&] {
        MetadataWorld world(temp);
        const FileNode both = world.add("a.jpg");
        const FileNode failing = world.add("b.jpg");
        const FileNode nothing = world.add("c.jpg");
        FakeInfo info;
        FileInformation reply;
        // The small picture was not asked for, but it came with the answer and is stored too.
        reply.thumbnails = {thumbnailBlob, previewBlob};
        info.replies[both.checksum()] = reply;
        info.failing.insert(failing.checksum());
        StageRun run;
        test::LogCapture log;
        // The three files cover the three outcomes: stored, reported as an error, and answered
        // with nothing. The last of these is only logged.
        EXPECT_TRUE(fetchMissingPreviews(info.query(), *world.cache, {both, failing, nothing}, run.errors.callback(),
                                         run.progress()));
        for (const auto& request : info.requests)
            EXPECT_EQ(request.second, 1024);
        EXPECT_EQ(info.requests.size(), 3u);
        EXPECT_FALSE(world.cache->isMissingThumbnail(world.idOf(both), 0));
        EXPECT_FALSE(world.cache->isMissingThumbnail(world.idOf(both), 1));
        ASSERT_EQ(run.errors.errors.size(), 1u);
        EXPECT_EQ(run.errors.errors[0].file, failing);
        EXPECT_EQ(run.errors.errors[0].message, "Failed to fetch preview");
        EXPECT_EQ(run.errors.errors[0].detail, "Connection lost");
        EXPECT_TRUE(log.contains("Did not receive a preview for " + id(nothing).toString()));
        // Each file counts as done whatever its outcome, so the progress runs to 3 of 3.
        EXPECT_EQ(run.reports, countingTo(3));
    });
}

} // namespace
} // namespace quillo::sync
