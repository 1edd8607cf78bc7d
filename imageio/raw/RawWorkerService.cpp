/*
 * Decodes RAW files in the worker process, one request after another, until the socket closes or a
 * request cannot be read or served. The loop publishes its channel in the global pointer, through
 * which log lines, metadata fields, memory requests and results reach the server. A request is
 * read from the socket and decoded from a mapping or through the server; its pixels go into the
 * memory file that came along, and a done message ends the exchange. Running out of memory only
 * fails the request, while any other standard exception is reported as text and ends the worker.
 */
#include "imageio/raw/RawWorkerService.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/image/BufferImageStorage.h"
#include "core/log/Log.h"
#include "base/image/colour/ColorProfile.h"
#include "imageio/raw/RawDecoder.h"
#include "imageio/raw/RawPixels.h"
#include "imageio/raw/RawRemoteInputStream.h"
#include "imageio/raw/RawWorkerChannel.h"
#include "imageio/raw/RawWorkerProtocol.h"
#include "imageio/raw/UniqueDescriptor.h"

namespace quillo {
namespace {

using namespace raw_worker;

// The socket, for the callbacks below; set while the worker runs.
RawWorkerChannel* server = nullptr;

bool sendMessage(MessageType type, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {})
{
    return server->send(type, first, second);
}

// Called by the decoder as its development gate, and holds the decode up until the server answers.
// The arrival of the one byte is the grant. A broken connection throws, which ends the request and
// then the worker.
void askParentForMemory(std::uint64_t bytes)
{
    std::uint8_t granted = 0;
    if (!sendMessage(MessageType::reserve, bytesOf(bytes)) || !server->receive({&granted, 1}))
        throw std::runtime_error("LibRaw: the server did not grant the development's memory");
}

// Sends every field straight to the server, which hands it to the caller's handler.
struct FieldForwarder {
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
    {
        // An oversized value is turned down before anything is sent, so the connection stays in
        // step and the decode can go on. A lost connection throws instead, as there is nobody left
        // to decode for.
        if (bytes.size() > maxFieldValue)
            return false;
        const FieldHeader header{static_cast<std::uint64_t>(field), static_cast<std::uint32_t>(endian), 0};
        if (!sendMessage(MessageType::field, bytesOf(header), bytes))
            throw std::runtime_error("the server closed the connection");
        return true;
    }
};

// The worker's log lines go to the server's log.
class LogForwarder final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        // Cut by bytes to the protocol's limit. The result of the send is ignored here; a lost
        // connection shows at the next message whose result is checked.
        const std::string_view line(msg.payload.data(), std::min<std::size_t>(msg.payload.size(), maxLogLine));
        if (server)
            sendMessage(MessageType::log, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    }
    void flush_() override {}
};

void sendFailure(std::string_view text)
{
    text = text.substr(0, maxFailureText);
    sendMessage(MessageType::failure, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // The worker returns right after a failure, so the text must be out before that.
    server->flush();
}

// The file bytes, in the file itself or a memory file the server made,
// mapped while a request runs.
class MappedInput {
public:
    MappedInput(int fd, std::size_t size) : m_size(size)
    {
        // mmap refuses a length of zero, so an empty file keeps a null pointer and bytes() gives
        // an empty span.
        if (size == 0)
            return;
        // A file shorter than announced would fault on its missing pages.
        struct stat info {};
        // Only a regular file, which a memory file also is, has a st_size that can be compared
        // with the announced size.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || std::uint64_t(info.st_size) < size)
            throw std::runtime_error("the file is shorter than announced");
        m_bytes = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m_bytes == MAP_FAILED) {
            m_bytes = nullptr;
            throw std::runtime_error("cannot map the file bytes");
        }
    }
    ~MappedInput()
    {
        if (m_bytes)
            ::munmap(m_bytes, m_size);
    }
    MappedInput(const MappedInput&) = delete;
    MappedInput& operator=(const MappedInput&) = delete;

    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(m_bytes), m_size}; }

private:
    void* m_bytes = nullptr;
    std::size_t m_size;
};

// The profile callback for ICC data refers to "icc" instead of copying it, so the settings must
// not outlive the received request.
ImageLoadSettings settingsOf(const Request& request, std::vector<std::uint8_t>& icc)
{
    ImageLoadSettings settings;
    settings.minRepresentation = static_cast<ImageRepresentation>(request.minRepresentation);
    settings.maxRepresentation = static_cast<ImageRepresentation>(request.maxRepresentation);
    settings.colorFormat = static_cast<ColorFormat>(request.colorFormat);
    settings.sizeTarget = {request.sizeTarget[0], request.sizeTarget[1]};
    settings.cropRect = {{request.cropRect[0], request.cropRect[1]}, {request.cropRect[2], request.cropRect[3]}};
    const bool premultiplied = request.iccPremultiplied != 0;
    // A built-in number wins over ICC bytes. With neither, defaultColorProfile stays unset; with
    // an unknown number the callback returns a null profile.
    if (const auto builtin = static_cast<BuiltinProfile>(request.builtinProfile); builtin != BuiltinProfile::none)
        settings.defaultColorProfile = [builtin] { return createBuiltinProfile(builtin); };
    else if (!icc.empty())
        settings.defaultColorProfile = [&icc, premultiplied] { return createProfileFromICC(icc, premultiplied); };
    return settings;
}

// The pixels, rows packed, into the output memory.
void writePixels(const ImageTile& tile, int output)
{
    CountedRef<const ImageBuffer> buffer;
    // The storage hands its buffer to a callback; the counted reference taken there keeps it alive
    // for the copying below.
    tile.getStorage<BufferImageStorage2D>(false)->readBuffer(
        [&](const CountedRef<const ImageBuffer>& b) { buffer = b; });
    if (!buffer)
        throw std::runtime_error("the image has no pixels in memory");
    const std::size_t rowBytes = std::size_t(buffer->width()) * pixelSize(buffer->pixelFormat());
    // Widened before multiplying, as the product may exceed an int. At 4 bytes a pixel, 6000 x
    // 4000 pixels make rows of 24000 bytes and a total of 96000000.
    const off_t total = off_t(rowBytes) * buffer->height();
    if (::ftruncate(output, total) != 0)
        throw std::runtime_error("cannot size the pixel memory");
    for (int y = 0; y < buffer->height(); ++y) {
        const auto row = buffer->getScanline(y);
        std::size_t written = 0;
        // pwrite may take only part of a row, so the rest follows from where it stopped. The
        // explicit offset puts row y at y * rowBytes and leaves the file position alone.
        while (written < rowBytes) {
            const ssize_t n = ::pwrite(output, row.data() + written, rowBytes - written,
                                       off_t(rowBytes) * y + off_t(written));
            if (n <= 0)
                throw std::runtime_error("cannot write the pixel memory");
            written += std::size_t(n);
        }
    }
}

// One request, whose preamble and memory files were read: false when the
// worker cannot go on.
struct ReceivedRequest {
    Request request{};
    std::vector<std::uint8_t> icc;
    std::vector<FileBlock> initial;
    // Filled only when request.inputInMemory is 1; otherwise the bytes come through the server.
    UniqueDescriptor input;
    UniqueDescriptor pixels;
};

// The next request; empty once the server closes the socket or sends
// something this worker cannot read.
std::optional<ReceivedRequest> receiveRequest()
{
    Preamble preamble{};
    int files[2];
    // The descriptors travel with the first bytes, so they have to be picked up together with the
    // preamble; a plain receive would lose them.
    const int count = receiveWithDescriptors(controlFd, {reinterpret_cast<std::uint8_t*>(&preamble), sizeof preamble}, files);
    if (count < 0)
        return std::nullopt;
    ReceivedRequest received;
    // Owned from here on, so that the early returns below close them.
    UniqueDescriptor first(files[0]);
    UniqueDescriptor second(files[1]);
    Request& request = received.request;
    // The order matters: the request is read only after magic and size match, and its lengths are
    // checked before memory is reserved for them. The flags are limited to 0 or 1 before they are
    // added, so the sum cannot wrap; with both set, exactly two descriptors must have come.
    if (preamble.magic != requestMagic || preamble.requestSize != sizeof(Request)
        || !receiveAll(controlFd, {reinterpret_cast<std::uint8_t*>(&request), sizeof request})
        || request.iccSize > maxICCSize || request.initialSize > maxInitialSize
        || request.inputInMemory > 1 || request.pixelMemory > 1
        || count != int(request.inputInMemory + request.pixelMemory))
        return std::nullopt;
    received.icc.resize(request.iccSize);
    std::vector<std::uint8_t> initial(request.initialSize);
    if (!receiveAll(controlFd, received.icc) || !receiveAll(controlFd, initial))
        return std::nullopt;
    auto blocks = decodeFileBlocks(initial, request.inputSize);
    if (!blocks)
        return std::nullopt;
    received.initial = std::move(*blocks);
    // Descriptors carry no label, only their order tells them apart. With a file in memory the
    // first is the input and the second, if present, the pixels; without one, the first can only
    // be the pixels.
    if (request.inputInMemory) {
        received.input = std::move(first);
        received.pixels = std::move(second);
    } else {
        received.pixels = std::move(first);
    }
    return received;
}

Done serve(ReceivedRequest& received, const RawWorkerHooks& hooks)
{
    const Request& request = received.request;
    // A level out of range is ignored, and the one set by an earlier request stays in force.
    if (request.logLevel <= static_cast<std::uint32_t>(LogLevel::none))
        setLogLevel(static_cast<LogLevel>(request.logLevel));
    // Declared before the input stream so that it is destroyed after it: the stream reads straight
    // from the mapping.
    std::optional<MappedInput> mapped;
    std::unique_ptr<ImageInputStream> input;
    if (request.inputInMemory) {
        mapped.emplace(received.input.get(), static_cast<std::size_t>(request.inputSize));
        input = std::make_unique<MemoryInputStream>(mapped->bytes());
    } else {
        input = std::make_unique<RawRemoteInputStream>(*server, request.inputSize, std::move(received.initial));
    }
    // A name that fills all 16 characters has no NUL, hence the bounded length.
    const std::string extension(request.extension, strnlen(request.extension, sizeof request.extension));
    if (hooks.beforeLoad)
        hooks.beforeLoad(extension);
    const ImageLoadSettings settings = settingsOf(request, received.icc);

    FieldForwarder forwarder;
    ImageLoadResult result;
    ImageIOStatus status;
    if (request.wantsMetadata) {
        MetadataSink sink(forwarder);
        status = loadRawInProcess(*input, extension, sink, settings, result);
    } else {
        MetadataSink sink(NullMetadataHandler::inst);
        status = loadRawInProcess(*input, extension, sink, settings, result);
    }
    Done done{};
    done.status = static_cast<std::uint32_t>(status);
    if (result.image) {
        // An image without a memory file to hold it cannot be delivered; the exception ends the
        // worker, not just this request.
        if (!received.pixels)
            throw std::runtime_error("no memory for the pixels");
        // The pixels must be complete before the done message is sent, since that is what tells
        // the server about the image.
        writePixels(*result.image, received.pixels.get());
        if (hooks.beforeResult)
            hooks.beforeResult(received.pixels.get());
        done.hasImage = 1;
        done.pixelFormat = static_cast<std::uint32_t>(result.image->internalFormat());
        done.size[0] = result.image->width();
        done.size[1] = result.image->height();
    }
    // Reported without an image too; hasImage, pixelFormat and size then stay zero.
    done.uncroppedSize[0] = result.uncroppedSize.x();
    done.uncroppedSize[1] = result.uncroppedSize.y();
    done.cropRect[0] = result.cropRect.mins.x();
    done.cropRect[1] = result.cropRect.mins.y();
    done.cropRect[2] = result.cropRect.maxs.x();
    done.cropRect[3] = result.cropRect.maxs.y();
    return done;
}

} // namespace

int runRawWorker(const RawWorkerHooks& hooks)
{
    RawWorkerChannel channel(controlFd);
    // Set before the log sink and the gate are installed, because both send through it.
    server = &channel;
    addLogSink(std::make_shared<LogForwarder>());
    setRawDevelopmentGate(&askParentForMemory);
    for (;;) {
        std::optional<ReceivedRequest> received = receiveRequest();
        // A closed socket and an unreadable request both end the worker with 0; after bad input
        // the start of the next request could not be found.
        if (!received)
            return 0;
        Done done{};
        try {
            done = serve(*received, hooks);
        } catch (const std::bad_alloc&) {
            done = Done{};
            done.status = static_cast<std::uint32_t>(ImageIOStatus::error);
        } catch (const std::exception& failure) {
            sendFailure(failure.what());
            return 1;
        }
        // The request's memory files go before the server hears of the end.
        received.reset();
        // Flushed before the loop waits for the next request; otherwise the server could wait for
        // this result while the worker waits for the server.
        if (!sendMessage(MessageType::done, bytesOf(done)) || !channel.flush())
            return 1;
    }
}

} // namespace quillo
