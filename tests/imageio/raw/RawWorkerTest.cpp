/*
 * Loads raw pictures through LibRAWImageFormat::load, which leaves the decoding to a worker
 * process, and checks the status, fields, pixels and log lines that come back. One test compares
 * this with loadRawInProcess on the same files, and another feeds it files that LibRaw does not
 * survive. The other tests put a shell script in the worker's place: message() builds protocol
 * bytes, sendToServer() turns them into a printf command, and FakeWorker writes and installs the
 * script. The worker's path and time limit are process-wide settings, so a FakeWorker has to live
 * across the load it serves and resets both when it goes.
 */
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "DngWriter.h"
#include "base/image/BufferImageStorage.h"
#include "base/image/PixelFormat.h"
#include "base/image/colour/ColorProfile.h"
#include "imageio/raw/LibRAWImageFormat.h"
#include "imageio/raw/RawDecoder.h"
#include "imageio/raw/RawMemoryBudget.h"
#include "imageio/raw/RawWorkerClient.h"
#include "imageio/raw/RawWorkerProtocol.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using namespace raw_worker;

// Two digits make one byte, so "49492a" gives 0x49, 0x49, 0x2a. The loop needs i + 1 inside the
// text, so an odd last digit is dropped and an empty text gives no bytes.
std::vector<std::uint8_t> fromHex(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Besides counting, it samples the shared memory budget from inside the load, the one moment at
// which a test can see what the load holds. After the load the reservation is gone again.
struct FieldCounter {
    int fields = 0;
    // Overwritten at each field, so the value at the last field remains; it stays 0 when no field
    // arrives.
    std::uint64_t budgetInUse = 0;
    bool set(MetadataField, std::span<const std::uint8_t>, Endian)
    {
        ++fields;
        budgetInUse = RawMemoryBudget::shared().inUse();
        return true;
    }
};

// Hands the picture over as one span in memory. On this path the server refuses a worker's read
// message, as one of the malformed answers below shows.
template <class Handler>
ImageIOStatus load(std::span<const std::uint8_t> bytes, Handler& handler, const ImageLoadSettings& settings,
                   ImageLoadResult& result, std::string_view extension = "dng")
{
    MemoryInputStream stream(bytes);
    MetadataSink sink(handler);
    return LibRAWImageFormat::load(stream, extension, sink, settings, result);
}

// Accepts a range of representations instead of the full picture alone, so a file with an embedded
// preview may be answered with that preview.
ImageLoadSettings previewRange()
{
    ImageLoadSettings settings;
    settings.minRepresentation = ImageRepresentation::thumbnail;
    settings.maxRepresentation = ImageRepresentation::full;
    return settings;
}

// A file that comes in small reads and never as one span of memory.
class ChunkyStream final : public ImageInputStream {
public:
    ChunkyStream(std::span<const std::uint8_t> bytes, bool fails) : m_inner(bytes), m_fails(fails) {}
    std::uint64_t size() const override { return m_inner.size(); }
    std::uint64_t tell() const override { return m_inner.tell(); }
    void seek(std::uint64_t offset) override { m_inner.seek(offset); }
    // Returns at most 1000 bytes however large the buffer is: a request for 4096 takes at least
    // five calls, so a reader that ignores the returned count would lose data.
    std::size_t read(std::span<std::uint8_t> buffer) override
    {
        // Thrown before the inner stream moves. size(), tell() and seek() keep working, so the
        // failure first shows when data is asked for.
        if (m_fails)
            throw std::runtime_error("disk gone");
        return m_inner.read(buffer.first(std::min<std::size_t>(buffer.size(), 1000)));
    }

private:
    MemoryInputStream m_inner;
    bool m_fails;
};

// Copies the bytes of each field, so two logs can be compared after their loads have ended. The
// Endian argument is not recorded: equal logs mean the same fields in the same order with the same
// bytes, and say nothing of byte order.
struct FieldLog {
    std::vector<std::pair<MetadataField, std::vector<std::uint8_t>>> fields;
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian)
    {
        fields.emplace_back(field, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        return true;
    }
};

// Puts the scanlines end to end, top row first. A result without an image gives an empty vector,
// so check for the image before taking two equal results as equal pictures.
std::vector<std::uint8_t> pixelsOf(const ImageLoadResult& result)
{
    std::vector<std::uint8_t> pixels;
    if (!result.image)
        return pixels;
    result.image->getStorage<BufferImageStorage2D>(false)->readBuffer([&](const CountedRef<const ImageBuffer>& buffer) {
        for (int y = 0; y < buffer->height(); ++y) {
            const auto row = buffer->getScanline(y);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    });
    return pixels;
}

// No expected value is written down here: the in-process decoder sets it for each case and stream,
// and the worker has to match. A change to both paths alike therefore passes unnoticed.
TEST(RawWorker, AnswersAsTheDecoderDoesInProcess)
{
    test::DngRecipe withPreview;
    withPreview.previewWidth = 1200;
    withPreview.previewHeight = 800;
    test::DngRecipe bitmapThumbnail;
    bitmapThumbnail.previewWidth = 240;
    bitmapThumbnail.previewHeight = 160;
    bitmapThumbnail.bitmapPreview = true;
    const auto plain = test::writeDng({});
    const auto preview = test::writeDng(withPreview);
    const auto bitmap = test::writeDng(bitmapThumbnail);

    ImageLoadSettings half;
    half.sizeTarget = {300, 200};
    ImageLoadSettings cropped;
    cropped.cropRect = {{100, 60}, {420, 300}};
    ImageLoadSettings halfCropped = cropped;
    halfCropped.sizeTarget = {100, 100};
    ImageLoadSettings srgb;
    srgb.colorFormat = ColorFormat::sRGB;
    ImageLoadSettings thumbnails;
    thumbnails.minRepresentation = ImageRepresentation::thumbnail;
    thumbnails.maxRepresentation = ImageRepresentation::thumbnail;
    thumbnails.defaultColorProfile = [] { return createAdobeRGBProfile(); };
    ImageLoadSettings iccThumbnails = thumbnails;
    // The same Adobe RGB data as in the case before, but rebuilt from its ICC bytes, so the
    // profile object comes from createProfileFromICC instead of the ready-made constructor
    // function.
    iccThumbnails.defaultColorProfile = [] { return createProfileFromICC(createAdobeRGBProfile()->iccData(), false); };
    ImageLoadSettings previewCropped = previewRange();
    previewCropped.cropRect = {{100, 60}, {420, 300}};

    struct Case {
        const char* name;
        // A reference, so the files in the table must be named variables that outlive it; a
        // temporary vector here would be a trap for later cases.
        const std::vector<std::uint8_t>& file;
        ImageLoadSettings settings;
    };
    const Case cases[] = {
        {"full", plain, {}},
        {"half size", plain, half},
        {"a crop", plain, cropped},
        {"a crop at half size", plain, halfCropped},
        {"sRGB", plain, srgb},
        {"metadata only", plain, ImageLoadSettings::noImage()},
        {"the preview", preview, previewRange()},
        {"a crop of the preview", preview, previewCropped},
        {"a bitmap thumbnail in another default profile", bitmap, thumbnails},
        {"a bitmap thumbnail in a default profile of ICC data", bitmap, iccThumbnails},
    };
    for (const Case& c : cases) {
        // Kind 0 is a file in memory, kind 1 arrives in small reads, and kind 2 throws on the
        // first read, so failing input is compared as well.
        for (const int streamKind : {0, 1, 2}) {
            SCOPED_TRACE(fmt::format("{}, stream {}", c.name, streamKind));
            auto run = [&](auto load, FieldLog& fields, ImageLoadResult& result) {
                const std::span<const std::uint8_t> bytes(c.file.data(), c.file.size());
                // Both streams are built anew in each run, so the second loader starts at the
                // beginning and does not inherit the position where the first one stopped.
                MemoryInputStream memory(bytes);
                ChunkyStream chunky(bytes, streamKind == 2);
                // The cast gives both arms of the conditional a common type; the two stream
                // classes are otherwise unrelated to each other.
                ImageInputStream& stream = streamKind == 0 ? static_cast<ImageInputStream&>(memory) : chunky;
                MetadataSink sink(fields);
                return load(stream, "dng", sink, c.settings, result);
            };
            FieldLog expectedFields;
            ImageLoadResult expected;
            // With the throwing stream this is whatever the in-process decoder makes of the error,
            // and the worker path must report the same.
            const ImageIOStatus expectedStatus = run(&loadRawInProcess, expectedFields, expected);
            FieldLog fields;
            ImageLoadResult result;
            EXPECT_EQ(run(&LibRAWImageFormat::load, fields, result), expectedStatus);
            EXPECT_EQ(fields.fields, expectedFields.fields);
            EXPECT_EQ(result.uncroppedSize, expected.uncroppedSize);
            EXPECT_EQ(result.cropRect, expected.cropRect);
            // An assertion that ends the test, because the lines below dereference both images
            // once the expected one exists.
            ASSERT_EQ(bool(result.image), bool(expected.image));
            if (expected.image) {
                EXPECT_EQ(result.image->size(), expected.image->size());
                EXPECT_EQ(result.image->internalFormat(), expected.image->internalFormat());
                // Compared as a bool, so a failure reports only that the pixels differ, not where.
                EXPECT_TRUE(pixelsOf(result) == pixelsOf(expected));
            }
        }
    }
}

// Files on which LibRaw itself corrupts its memory or aborts.
TEST(RawWorker, FilesThatCrashLibRawAreFormatErrors)
{
    struct Case {
        const char* name;
        const char* hex;
    };
    const Case cases[] = {
        // A colour-filter pattern of 36 entries in a directory that runs past
        // the end of the file.
        {"pattern.dng",
         "49492a000800000041000080610000000000060006008e820100240000000a000000010000"
         "19a6dd0000010000000100003619270000050000000a8b2ef026d70700"},
        // A Hasselblad TIFF with a 63-character model to which the sensor name
        // is appended.
        {"model.3fr",
         "49492a000800000009000001040001000000c01500000101040001000000400e0000020103"
         "0001000000100000000301030001000000010000000601030001000000238000000f010200"
         "0b0000007a0000001001020040000000860000001101040001000000c60000001501030001"
         "000000010000000000000048617373656c626c61640000414141414141414141414141414141"
         "414141414141414141414141414141414141414141414141414141414141414141414141414141"
         "41414141412f4200"},
    };
    const test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = fromHex(c.hex);
        const std::string file = test::readNative(dir.write(c.name, std::string(written.begin(), written.end())));
        // Looks into the string above, which must stay alive and unchanged until both loads are
        // done.
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        // extension() keeps the dot, so ".3fr" becomes "3fr", the form the loader is given
        // elsewhere.
        const std::string extension = std::filesystem::path(c.name).extension().string().substr(1);

        test::LogCapture log;
        FieldCounter handler;
        ImageLoadResult result;
        EXPECT_EQ(load(bytes, handler, ImageLoadSettings::noImage(), result, extension), ImageIOStatus::formatError);
        EXPECT_FALSE(result.image);
        // Checked before the second load, so the line must come from the metadata-only one.
        EXPECT_TRUE(log.contains("Error decoding RAW image"));
        // Runs the same file again with pixels wanted and no fields taken, since a crash must be
        // caught on that path too.
        ImageLoadResult full;
        EXPECT_EQ(load(bytes, NullMetadataHandler::inst, previewRange(), full, extension), ImageIOStatus::formatError);
        EXPECT_FALSE(full.image);
    }
}

// Stands in for the worker: a shell script that does what the case needs.
class FakeWorker {
public:
    explicit FakeWorker(const std::string& script)
    {
        // The first line lets the system start the file as a program, with no shell named in the
        // settings.
        const auto path = m_dir.write("worker", "#!/bin/sh\n" + script + "\n");
        // Includes the execute permission, without which the script could not be started.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        RawWorkerSettings::setExecutable(path.string());
    }
    // Runs also when an assertion leaves the test early, so later tests do not inherit the script
    // or a short limit. m_dir is destroyed after this body, when the setting no longer names a
    // file in it.
    ~FakeWorker()
    {
        RawWorkerSettings::setExecutable({});
        RawWorkerSettings::setTimeLimit(std::chrono::milliseconds(120'000));
    }

private:
    test::TempDir m_dir;
};

// A printf command writing the bytes to the worker's socket.
std::string sendToServer(std::span<const std::uint8_t> bytes)
{
    // With %b, printf turns octal escapes into bytes, so zeros, quotes and newlines pass through
    // the shell as plain digits.
    std::string command = "printf '%b' '";
    // Three digits after the leading zero are always written: 0x2A is 052 in octal and becomes
    // \0052. A fixed width keeps a following byte from being read as part of the escape.
    for (std::uint8_t byte : bytes)
        command += fmt::format("\\0{:03o}", byte);
    // Descriptor 3 is the script's end of the socket. No newline is added to the command, so
    // callers join commands with one.
    return command + "' >&3";
}

template <class T>
void append(std::vector<std::uint8_t>& bytes, const T& value)
{
    const auto span = bytesOf(value);
    bytes.insert(bytes.end(), span.begin(), span.end());
}

// The length is given apart from the payload so that a header can announce something other than
// what follows, such as 0xFFFFFFFF bytes with none sent.
std::vector<std::uint8_t> message(MessageType type, std::span<const std::uint8_t> payload, std::uint32_t length)
{
    std::vector<std::uint8_t> bytes;
    append(bytes, MessageHeader{static_cast<std::uint32_t>(type), length});
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The honest form: the announced length is the size of the payload object. A test gets a wrong
// length by passing another type, such as a 32-bit number where a reserve message carries a 64-bit
// one.
template <class T>
std::vector<std::uint8_t> message(MessageType type, const T& payload)
{
    return message(type, bytesOf(payload), sizeof payload);
}

// Announces an image but sends no pixels after it, so even a valid format and size leave the
// answer incomplete.
std::vector<std::uint8_t> doneWithImage(std::uint32_t format, int width, int height)
{
    Done done{};
    done.hasImage = 1;
    done.pixelFormat = format;
    done.size[0] = width;
    done.size[1] = height;
    return message(MessageType::done, done);
}

TEST(RawWorker, AWorkerThatDiesHangsOrIsMissingGivesAnError)
{
    const auto& dng = test::writeDng({});
    struct Case {
        const char* name;
        std::string script;
        ImageIOStatus status;
    };
    // In the second case the length counts four bytes beyond the FieldHeader, and the second
    // printf sends them as "Make". The field is thus complete before the kill, and the load must
    // still fail. Only a worker that cannot be started gives error; one that starts and then fails
    // gives formatError.
    const Case cases[] = {
        {"killed before answering", "kill -KILL $$", ImageIOStatus::formatError},
        {"killed after a field",
         sendToServer(message(MessageType::field,
                              bytesOf(FieldHeader{static_cast<std::uint64_t>(metadata_fields::make),
                                                  static_cast<std::uint32_t>(Endian::littleEndian), 0}),
                              sizeof(FieldHeader) + 4))
             + "\nprintf 'Make' >&3\nkill -KILL $$",
         ImageIOStatus::formatError},
        {"exits without a result", "exit 0", ImageIOStatus::formatError},
        {"hangs", "exec sleep 30", ImageIOStatus::formatError},
        {"missing", "", ImageIOStatus::error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorker worker(c.script);
        // Has to come after the FakeWorker, whose constructor sets the path to its own script even
        // when that script is empty.
        if (c.script.empty())
            RawWorkerSettings::setExecutable("/nonexistent/quillo-raw-worker");
        // 300 ms against a sleep of 30 s, so the hanging worker is cut off by the limit. It is set
        // anew for each case because the FakeWorker's destructor resets it.
        RawWorkerSettings::setTimeLimit(std::chrono::milliseconds(300));
        FieldCounter handler;
        ImageLoadResult result;
        EXPECT_EQ(load(dng, handler, {}, result), c.status);
        EXPECT_FALSE(result.image);
    }
}

TEST(RawWorker, MalformedAnswersAreRefused)
{
    const auto& dng = test::writeDng({});
    const auto rgb48f = static_cast<std::uint32_t>(PixelFormat::rgb48f);
    Done badStatus{};
    badStatus.status = 7;
    Done hugeCrop{};
    hugeCrop.cropRect[2] = 1 << 30;
    const std::uint64_t estimate = 1000;
    // The first request is well formed, and the memory test below shows that one alone is granted;
    // the repetition is what makes this answer malformed.
    const std::vector<std::uint8_t> twice = [&] {
        auto bytes = message(MessageType::reserve, estimate);
        const auto second = message(MessageType::reserve, estimate);
        bytes.insert(bytes.end(), second.begin(), second.end());
        return bytes;
    }();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Entries with an empty payload and an explicit length send a header alone; maxLogLine + 1,
    // for example, announces one byte more than the cap. The others send as many bytes as they
    // announce, with content or a size that the message type does not allow.
    const Case cases[] = {
        {"an unknown message", message(MessageType(99), std::uint32_t(0))},
        {"a field longer than the cap", message(MessageType::field, {}, 0xFFFFFFFFu)},
        {"a field shorter than its header", message(MessageType::field, std::uint32_t(0))},
        {"a field of no known format",
         message(MessageType::field, FieldHeader{0xFFFFFFFFFFFFFFFFull, 1, 0})},
        {"a result of the wrong length", message(MessageType::done, std::uint64_t(0))},
        {"an unknown status", message(MessageType::done, badStatus)},
        {"a crop beyond any picture", message(MessageType::done, hugeCrop)},
        {"an unknown pixel format", doneWithImage(0x12345, 16, 16)},
        {"an image beyond the size limit", doneWithImage(rgb48f, 100000, 16)},
        {"an image without its pixels", doneWithImage(rgb48f, 16, 16)},
        {"an overlong failure text", message(MessageType::failure, {}, maxFailureText + 1)},
        {"a memory request of the wrong length", message(MessageType::reserve, std::uint32_t(0))},
        {"a second memory request", twice},
        {"a read although the file is in memory", message(MessageType::read, ReadRequest{0, 16, 0})},
        {"a log line without its level", message(MessageType::log, std::array<char, 5>{'h', 'e', 'l', 'l', 'o'})},
        {"a log line of no known level",
         message(MessageType::log, std::array<char, 12>{'[', 'l', 'o', 'u', 'd', ']', ' ', '[', 'x', ']', ' ', 'a'})},
        {"an overlong log line", message(MessageType::log, {}, maxLogLine + 1)},
        {"bytes after the result", [] {
             // An all-zero Done is a valid result by itself, as the log test below relies on, so
             // the four bytes after it are what spoils this answer.
             auto bytes = message(MessageType::done, Done{});
             bytes.insert(bytes.end(), {1, 0, 0, 0});
             return bytes;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The socket stays open until the server ends the worker.
        FakeWorker worker(sendToServer(c.bytes) + "\nexec sleep 30");
        test::LogCapture log;
        FieldCounter handler;
        ImageLoadResult result;
        EXPECT_EQ(load(dng, handler, {}, result), ImageIOStatus::formatError);
        EXPECT_FALSE(result.image);
        EXPECT_TRUE(log.contains("Error decoding RAW image"));
    }
}

TEST(RawWorker, ReadsOutsideTheFileAreRefused)
{
    const auto& dng = test::writeDng({});
    const std::pair<const char*, ReadRequest> cases[] = {
        {"beyond the end", ReadRequest{dng.size() + 1, 16, 0}},
        {"longer than the cap", ReadRequest{0, maxReadLength + 1, 0}},
    };
    for (const auto& [name, request] : cases) {
        SCOPED_TRACE(name);
        FakeWorker worker(sendToServer(message(MessageType::read, request)) + "\nexec sleep 30");
        ImageLoadResult result;
        EXPECT_EQ(load(dng, NullMetadataHandler::inst, ImageLoadSettings::noImage(), result),
                  ImageIOStatus::formatError);
    }
}

TEST(RawWorker, TheWorkersLogLinesReachTheServersLog)
{
    // Level and channel in brackets, then the text: the shape that the two badly formed log lines
    // above lack.
    const std::string line = "[info] [test.channel] from the worker";
    Done done{};
    FakeWorker worker(sendToServer(message(MessageType::log,
                                           std::span<const std::uint8_t>(
                                               reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
                                           static_cast<std::uint32_t>(line.size())))
                      + "\n" + sendToServer(message(MessageType::done, done)) + "\nexec sleep 30");
    test::LogCapture log;
    const auto& dng = test::writeDng({});
    ImageLoadResult result;
    EXPECT_EQ(load(dng, NullMetadataHandler::inst, {}, result), ImageIOStatus::ok);
    // The line must arrive whole, with its level and channel still in it.
    EXPECT_TRUE(log.contains(line));
}

TEST(RawWorker, FieldsAreRefusedWhenTheCallerTakesNone)
{
    // The field has a header and an empty value. The same message is accepted in the next test,
    // where a FieldCounter takes it; here the caller passes the null handler.
    const auto field = message(MessageType::field,
                               FieldHeader{static_cast<std::uint64_t>(metadata_fields::make),
                                           static_cast<std::uint32_t>(Endian::littleEndian), 0});
    FakeWorker worker(sendToServer(field) + "\nexec sleep 30");
    const auto& dng = test::writeDng({});
    ImageLoadResult result;
    EXPECT_EQ(load(dng, NullMetadataHandler::inst, {}, result), ImageIOStatus::formatError);
}

TEST(RawWorker, TheServerHoldsTheDevelopmentsMemoryWhileTheWorkerRuns)
{
    const std::uint64_t estimate = 12345;
    // Sent after the grant and before the result, so that FieldCounter samples the budget while
    // the reservation is held.
    const auto field = message(MessageType::field,
                               FieldHeader{static_cast<std::uint64_t>(metadata_fields::make),
                                           static_cast<std::uint32_t>(Endian::littleEndian), 0});
    Done done{};
    done.uncroppedSize[0] = 8;
    done.uncroppedSize[1] = 6;
    // The worker waits for the grant before it goes on.
    FakeWorker worker(sendToServer(message(MessageType::reserve, estimate)) + "\ndd bs=1 count=1 <&3 2>/dev/null\n"
                      + sendToServer(field) + "\n" + sendToServer(message(MessageType::done, done))
                      + "\nexec sleep 30");
    const auto& dng = test::writeDng({});
    // The budget is shared by the whole process, so the checks are relative to what was in use
    // before: with 0 in use, the field must see 12345 and the end must see 0 again.
    const std::uint64_t before = RawMemoryBudget::shared().inUse();
    FieldCounter handler;
    ImageLoadResult result;
    EXPECT_EQ(load(dng, handler, {}, result), ImageIOStatus::ok);
    EXPECT_EQ(handler.fields, 1);
    EXPECT_EQ(handler.budgetInUse, before + estimate);
    EXPECT_EQ(RawMemoryBudget::shared().inUse(), before);
    // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(result.uncroppedSize, (Vector2i{8, 6}));
}

} // namespace
} // namespace quillo
