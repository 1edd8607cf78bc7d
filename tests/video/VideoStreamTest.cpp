/*
 * Writes short banded clips with the output stream, opens them again from storage or memory, and
 * checks timing, seeking, picture levels, metadata and errors. Pictures are judged by single
 * pixels read through bgr(), with a tolerance for lossy encoding. The storage class defined here
 * forces the path that reads a whole file into memory; its one instance lasts for the whole
 * process, so a test sets its fields before opening anything.
 */
#include <array>
#include <thread>

#include <gtest/gtest.h>

#include "base/storage/Storage.h"
#include "support/LogCapture.h"
#include "support/MemoryStorage.h"
#include "tests/video/VideoTestFiles.h"
#include "video/VideoIO.h"
#include "video/drivers/ffmpeg/FFmpegLoader.h"

namespace quillo {
namespace {

using test::LogCapture;
using test::MemoryStorage;
using test::TempDir;

// A storage that cannot hand out streams, so videos are read into memory.
class WholeFileStorage final : public StorageHandler {
public:
    // The first call creates and registers the handler, later calls return the same one. The local
    // shared_ptr ends with the lambda, so the raw pointer relies on the registration keeping the
    // handler alive.
    static WholeFileStorage& instance()
    {
        static WholeFileStorage* made = [] {
            auto handler = std::make_shared<WholeFileStorage>();
            addStorageHandler(handler);
            return handler.get();
        }();
        return *made;
    }

    std::string content;
    // Kept apart from content so that a test can claim a huge file without allocating one.
    std::uint64_t statedSize = 0;
    int reads = 0;

    std::string urlSchema() const override { return "whole"; }
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override
    {
        FileInfo info;
        info.name = url.name();
        info.size = statedSize;
        info.isFile = true;
        return StorageNode(this, info, url);
    }
    StorageNode createDirectory(const URL&) const override { throw std::runtime_error("read only"); }
    StorageNode createFile(const URL&) const override { throw std::runtime_error("read only"); }
    // A default FileStream is not open, which is what sends openVideoStream to readBinary.
    FileStream openFile(const URL&, FileMode, IOPriority) const override { return {}; }
    FileStream readFileStream(const URL&, std::uint64_t, std::uint64_t, IOPriority) const override { return {}; }
    std::string readBinary(const URL&, IOPriority) const override
    {
        // The interface makes this method const; the cast is valid because the instance itself is
        // not a const object.
        ++const_cast<WholeFileStorage*>(this)->reads;
        return content;
    }
    void writeBinary(const URL&, std::string_view, IOPriority) const override { throw std::runtime_error("read only"); }
    void rename(const URL&, const URL&) const override { throw std::runtime_error("read only"); }
    bool remove(const URL&) const override { return false; }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { return {}; }
};

// Base settings that the tests copy and alter. Each mjpeg frame is a key frame and the pixel
// format is full range. At 25 frames per second a frame lasts 40 ms, or 400,000 time units, and
// the three bands are 32 pixels wide each.
VideoOutputSettings yuvjClip()
{
    VideoOutputSettings settings;
    settings.container = "mov";
    settings.encoder = "mjpeg";
    settings.pixelFormat = "yuvj420p";
    settings.width = 96;
    settings.height = 64;
    settings.frameRate = 25;
    settings.rotation = 90;
    settings.encoderOptions = {{"qscale", "2"}};
    return settings;
}

std::int64_t orientationOf(const VideoInputStream& stream)
{
    // Valid orientations run from 1 to 8, so 0 means that none was reported. If several are
    // reported, the last one wins.
    std::int64_t orientation = 0;
    stream.iterateMetadata([&](std::string_view key, const XMPValue& value) {
        if (key == "tiff:Orientation")
            orientation = value.template get<XMPValue::Kind::integer>();
    });
    return orientation;
}

// Blue, green and red of a pixel of the frame buffer.
std::array<int, 3> bgr(const VideoInputStream& stream, int x, int y)
{
    // The step comes from the stream's pixel format, so the same offsets serve both bgr24u and
    // bgra32u; alpha is left out.
    const auto row = stream.frameBuffer()->getScanline(y);
    const auto size = pixelSize(stream.pixelFormat());
    return {row[std::size_t(x) * size], row[std::size_t(x) * size + 1], row[std::size_t(x) * size + 2]};
}

TEST(VideoStream, FullRangeClipWithDisplayMatrix)
{
    TempDir dir;
    const auto bytes = test::writeBandedClip(dir, "clip.mov", yuvjClip(), 50);
    auto& storage = MemoryStorage::fresh();
    storage.put("/clip.mov", bytes);
    auto stream = openVideoStream(URL::parse("mem:/clip.mov"));
    // 50 frames of 400,000 units make 20,000,000, which is two seconds.
    EXPECT_EQ(stream->duration(), 20'000'000);
    // The size is that of the stored picture: the rotation is reported as orientation 6 and does
    // not swap width and height.
    EXPECT_EQ(stream->width(), 96);
    EXPECT_EQ(stream->height(), 64);
    EXPECT_EQ(stream->pixelFormat(), PixelFormat::bgr24u);
    EXPECT_TRUE(stream->hasVideoTrack());
    EXPECT_FALSE(stream->hasAudioTrack());
    EXPECT_EQ(stream->frameCount(), 50u);
    EXPECT_EQ(orientationOf(*stream), 6);

    // The poster frame keeps the full range: 8 and 248 are not clipped to 0 and 255.
    stream->quickSeek(stream->duration() / 2);
    stream->readFrame();
    // A third is 32 pixels, so the samples lie at x = 16, 48 and 80, the band centres, away from
    // edges that compression can blur.
    const int third = stream->width() / 3;
    for (const auto& [x, level] : {std::pair{third / 2, 8}, {third + third / 2, 128}, {2 * third + third / 2, 248}})
        for (const int value : bgr(*stream, x, 32))
            EXPECT_NEAR(value, level, 3) << "x " << x;
}

TEST(VideoStream, FramesAdvanceOnTheGridAndShortClipsAreDrained)
{
    const struct {
        const char* name;
        VideoOutputSettings settings;
    } cases[] = {
        {"intra only", yuvjClip()},
        {"with B-frames", [] {
             // B-frames make the decoder hold pictures back, so a clip of one or three frames
             // yields all of them only if the decoder is drained at the end of the input.
             auto s = yuvjClip();
             s.container = "mp4";
             s.encoder = "mpeg4";
             s.pixelFormat = "yuv420p";
             s.rotation = 0;
             s.encoderOptions = {{"bf", "2"}, {"qscale", "2"}};
             return s;
         }()},
        {"bgr24 encoder", [] {
             // Uncompressed pictures that are already in BGR order, so this case covers a source
             // in the same layout as the output.
             auto s = yuvjClip();
             s.container = "avi";
             s.encoder = "rawvideo";
             s.pixelFormat = "bgr24";
             s.rotation = 0;
             s.encoderOptions = {};
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const int frames : {1, 3}) {
            // The name has no extension, so the container comes from the settings. Each round
            // overwrites the file, which is harmless because the stream reads from the returned
            // bytes.
            auto stream = openVideoStreamFromMemory(test::writeBandedClip(dir, "clip", c.settings, frames));
            int decoded = 0;
            while (stream->advanceFrame()) {
                ++decoded;
                // The index is already 1 after the first frame. Time keys follow the 16 ms grid
                // and not the clip's 40 ms frames: the third frame has the key 3 * 160,000 =
                // 480,000.
                EXPECT_EQ(stream->frameIndex(), std::uint64_t(decoded));
                EXPECT_EQ(stream->timeKey(), decoded * 160'000);
            }
            EXPECT_EQ(decoded, frames);
            // advanceFrame only decodes; the frame buffer is filled by this call. Pixel (48, 32)
            // lies in the middle band, whose level is 128.
            stream->decodeFrame();
            EXPECT_NEAR(bgr(*stream, 48, 32)[0], 128, 6);
            EXPECT_FALSE(stream->advanceFrame()); // the end stays the end
            stream->readFrame();                  // and keeps the picture
            EXPECT_NEAR(bgr(*stream, 48, 32)[0], 128, 6);
        }
    }
}

TEST(VideoStream, OutputCountsFramesAndDuration)
{
    TempDir dir;
    auto settings = yuvjClip();
    auto output = createVideoOutput(dir.path() / "count.mov", settings);
    for (int i = 0; i < 7; ++i)
        output->writeFrame([](const CountedRef<ImageBuffer>& buffer) { buffer->clear(RGBColor(0, 0, 0)); });
    EXPECT_EQ(output->frameCount(), 7u);
    // Seven frames of 40 ms each, counted in 100 ns units; unlike the reading side, the output
    // follows the real frame rate.
    EXPECT_EQ(output->duration(), 7 * 400'000);

    // No frames at all: still a finished file.
    { auto empty = createVideoOutput(dir.path() / "empty.mov", settings); }
    EXPECT_FALSE(test::readNative(dir.path() / "empty.mov").empty());

    // An unknown encoder must fail at creation, before a frame is written.
    settings.encoder = "no-such-encoder";
    EXPECT_THROW(createVideoOutput(dir.path() / "bad.mov", settings), std::runtime_error);
}

TEST(VideoStream, ElementaryStreamWithoutDurations)
{
    TempDir dir;
    auto settings = yuvjClip();
    settings.container = "mjpeg"; // no container times at all
    settings.rotation = 0;
    auto stream = openVideoStreamFromMemory(test::writeBandedClip(dir, "clip.mjpeg", settings, 3));
    // With no times in the file the duration can only be an estimate, so the test merely bounds
    // it: not negative and below ten seconds.
    EXPECT_GE(stream->duration(), 0);
    EXPECT_LT(stream->duration(), 100'000'000);
    int frames = 0;
    while (stream->advanceFrame()) {
        ++frames;
        EXPECT_GE(stream->frameDuration(), 0);
    }
    EXPECT_EQ(frames, 3);
}

TEST(VideoStream, PosterFrameBeyondTheLastKeyFrame)
{
    TempDir dir;
    auto settings = yuvjClip();
    settings.container = "mp4";
    settings.encoder = "mpeg4";
    settings.pixelFormat = "yuv420p";
    settings.rotation = 0;
    settings.encoderOptions = {{"g", "250"}, {"qscale", "2"}}; // one key frame, at the start
    auto stream = openVideoStreamFromMemory(test::writeBandedClip(dir, "clip.mp4", settings, 25));
    // The clip lasts one second and the seek aims at its middle, with no key frame after the
    // start. All frames show the same bands, so the check proves that a picture arrived, not which
    // frame it was.
    stream->quickSeek(stream->duration() / 2);
    stream->readFrame();
    EXPECT_NEAR(bgr(*stream, 48, 32)[0], 128, 6);
}

TEST(VideoStream, StorageReadFailuresAreErrors)
{
    TempDir dir;
    const auto bytes = test::writeBandedClip(dir, "clip.mov", yuvjClip(), 5);
    auto& storage = MemoryStorage::fresh();
    storage.put("/clip.mov", bytes)->failReadsFrom = 100;
    // The capture has to exist before the open, since the read error is logged during it.
    LogCapture log;
    EXPECT_THROW(openVideoStream(URL::parse("mem:/clip.mov")), std::runtime_error);
    EXPECT_TRUE(log.contains("Failed to read from video file"));
}

TEST(VideoStream, AudioOnlyFileIsAContainerOnlyStream)
{
    // Opening succeeds without pictures: the size is 0x0, there is no frame buffer, and the first
    // advance reports the end. The duration is the one second of silence.
    auto stream = openVideoStreamFromMemory(test::silentWav());
    EXPECT_FALSE(stream->hasVideoTrack());
    EXPECT_TRUE(stream->hasAudioTrack());
    EXPECT_EQ(stream->width(), 0);
    EXPECT_EQ(stream->height(), 0);
    EXPECT_FALSE(stream->frameBuffer());
    EXPECT_EQ(stream->duration(), 10'000'000);
    EXPECT_FALSE(stream->advanceFrame());
}

TEST(VideoStream, OpenFailures)
{
    MemoryStorage::fresh();
    // The messages are part of the contract, so they are caught and compared. FAIL() leaves the
    // test function when nothing is thrown.
    try {
        openVideoStream(URL::parse("mem:/missing.mp4"));
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to open file mem:/missing.mp4");
    }
    try {
        // 5,000 equal letters match no container, so FFmpeg refuses them at opening.
        openVideoStreamFromMemory(std::string(5000, 'x'));
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to open video input");
    }
    EXPECT_THROW(openVideoStreamFromMemory(""), std::runtime_error);
}

TEST(VideoStream, MemoryModeReadsTheSameAndHasASizeCap)
{
    TempDir dir;
    const auto bytes = test::writeBandedClip(dir, "clip.mov", yuvjClip(), 5);
    MemoryStorage::fresh().put("/clip.mov", bytes);
    auto& whole = WholeFileStorage::instance();
    whole.content = bytes;
    whole.statedSize = bytes.size();
    whole.reads = 0; // the handler outlives a single run of the test
    // The same bytes are opened through both routes, a storage stream and a whole-file read, and
    // must give the same duration and the same pixel.
    auto streamed = openVideoStream(URL::parse("mem:/clip.mov"));
    auto inMemory = openVideoStream(URL::parse("whole:/clip.mov"));
    EXPECT_EQ(whole.reads, 1);
    EXPECT_EQ(streamed->duration(), inMemory->duration());
    streamed->readFrame();
    inMemory->readFrame();
    EXPECT_EQ(bgr(*streamed, 40, 10), bgr(*inMemory, 40, 10));
    // A seek past the end, then a read: the end of the file.
    inMemory->seek(100 * 10'000'000LL);
    EXPECT_FALSE(inMemory->advanceFrame());

    // Only the stated size is one byte over the cap; the content is still the small clip. The
    // refusal must therefore come from the node's size alone.
    whole.statedSize = maxInMemoryVideoSize + 1;
    EXPECT_THROW(openVideoStream(URL::parse("whole:/clip.mov")), std::runtime_error);
    EXPECT_EQ(whole.reads, 1); // refused before reading
    // The limit is inclusive, so one byte less than the data is the largest value that still
    // refuses it.
    EXPECT_THROW(openVideoStreamFromMemory(bytes, bytes.size() - 1), std::runtime_error);
}

TEST(VideoStream, HiddenLibrariesAreNamedInTheError)
{
    std::string message;
    LogCapture log;
    // The library folder and the load state apply to the calling thread, so the failure is
    // provoked in a thread of its own and the main thread can still open videos afterwards.
    std::thread([&] {
        setFFmpegLibraryFolder("/nonexistent-ffmpeg");
        // The second attempt checks that an earlier failure does not leave FFmpeg looking loaded;
        // message keeps the last error caught.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                openVideoStreamFromMemory(test::silentWav());
            } catch (const std::runtime_error& error) {
                message = error.what();
            }
        }
        EXPECT_FALSE(ffmpegLoaded());
    }).join();
    // The error has to name both file names under which the library is looked for.
    EXPECT_NE(message.find("libavcodec.so.59"), std::string::npos) << message;
    EXPECT_NE(message.find("libavcodec-ffmpeg.so.59"), std::string::npos) << message;
    EXPECT_TRUE(log.contains("Failed to load FFMPEG"));
    // Other threads are not affected.
    EXPECT_TRUE(openVideoStreamFromMemory(test::silentWav())->hasAudioTrack());
}

} // namespace
} // namespace quillo
