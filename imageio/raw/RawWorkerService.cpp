#include "imageio/raw/RawWorkerService.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/image/BufferImageStorage.h"
#include "core/log/Log.h"
#include "base/image/colour/ColorProfile.h"
#include "imageio/raw/RawDecoder.h"
#include "imageio/raw/RawPixels.h"
#include "imageio/raw/RawRemoteInputStream.h"
#include "imageio/raw/RawWorkerProtocol.h"

namespace quillo {
namespace {

using namespace raw_worker;

bool sendMessage(MessageType type, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second = {})
{
    const MessageHeader header{static_cast<std::uint32_t>(type),
                               static_cast<std::uint32_t>(first.size() + second.size())};
    return sendAll(controlFd, bytesOf(header)) && sendAll(controlFd, first) && sendAll(controlFd, second);
}

void askParentForMemory(std::uint64_t bytes)
{
    std::uint8_t granted = 0;
    if (!sendMessage(MessageType::reserve, bytesOf(bytes)) || !receiveAll(controlFd, {&granted, 1}))
        throw std::runtime_error("LibRaw: the server did not grant the development's memory");
}

// Sends every field straight to the server, which hands it to the caller's handler.
struct FieldForwarder {
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
    {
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
        const std::string_view line(msg.payload.data(), std::min<std::size_t>(msg.payload.size(), maxLogLine));
        sendMessage(MessageType::log, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    }
    void flush_() override {}
};

void sendFailure(std::string_view text)
{
    text = text.substr(0, maxFailureText);
    sendMessage(MessageType::failure, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

ImageLoadSettings settingsOf(const Request& request, std::vector<std::uint8_t>& icc)
{
    ImageLoadSettings settings;
    settings.minRepresentation = static_cast<ImageRepresentation>(request.minRepresentation);
    settings.maxRepresentation = static_cast<ImageRepresentation>(request.maxRepresentation);
    settings.colorFormat = static_cast<ColorFormat>(request.colorFormat);
    settings.sizeTarget = {request.sizeTarget[0], request.sizeTarget[1]};
    settings.cropRect = {{request.cropRect[0], request.cropRect[1]}, {request.cropRect[2], request.cropRect[3]}};
    const bool premultiplied = request.iccPremultiplied != 0;
    if (const auto builtin = static_cast<BuiltinProfile>(request.builtinProfile); builtin != BuiltinProfile::none)
        settings.defaultColorProfile = [builtin] { return createBuiltinProfile(builtin); };
    else if (!icc.empty())
        settings.defaultColorProfile = [&icc, premultiplied] { return createProfileFromICC(icc, premultiplied); };
    return settings;
}

// The pixels, rows packed, into the output memory.
void writePixels(const ImageTile& tile)
{
    CountedRef<const ImageBuffer> buffer;
    tile.getStorage<BufferImageStorage2D>(false)->readBuffer(
        [&](const CountedRef<const ImageBuffer>& b) { buffer = b; });
    if (!buffer)
        throw std::runtime_error("the image has no pixels in memory");
    const std::size_t rowBytes = std::size_t(buffer->width()) * pixelSize(buffer->pixelFormat());
    const off_t total = off_t(rowBytes) * buffer->height();
    if (::ftruncate(outputFd, total) != 0)
        throw std::runtime_error("cannot size the pixel memory");
    for (int y = 0; y < buffer->height(); ++y) {
        const auto row = buffer->getScanline(y);
        std::size_t written = 0;
        while (written < rowBytes) {
            const ssize_t n = ::pwrite(outputFd, row.data() + written, rowBytes - written,
                                       off_t(rowBytes) * y + off_t(written));
            if (n <= 0)
                throw std::runtime_error("cannot write the pixel memory");
            written += std::size_t(n);
        }
    }
}

} // namespace

int runRawWorker()
{
    Preamble preamble{};
    if (!receiveAll(controlFd, {reinterpret_cast<std::uint8_t*>(&preamble), sizeof preamble})
        || preamble.magic != requestMagic || preamble.requestSize != sizeof(Request))
        return 2;
    Request request{};
    if (!receiveAll(controlFd, {reinterpret_cast<std::uint8_t*>(&request), sizeof request})
        || request.iccSize > maxICCSize)
        return 2;
    std::vector<std::uint8_t> icc(request.iccSize);
    if (!receiveAll(controlFd, icc))
        return 2;
    if (request.logLevel <= static_cast<std::uint32_t>(LogLevel::none))
        setLogLevel(static_cast<LogLevel>(request.logLevel));
    addLogSink(std::make_shared<LogForwarder>());
    try {
        setRawDevelopmentGate(&askParentForMemory);
        std::unique_ptr<ImageInputStream> input;
        if (request.inputInMemory) {
            const std::size_t size = static_cast<std::size_t>(request.inputSize);
            void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, inputFd, 0) : nullptr;
            if (mapped == MAP_FAILED)
                throw std::runtime_error("cannot map the file bytes");
            input = std::make_unique<MemoryInputStream>(
                std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(mapped), size));
        } else {
            input = std::make_unique<RawRemoteInputStream>(controlFd, request.inputSize);
        }
        ImageInputStream& stream = *input;
        const std::string extension(request.extension, strnlen(request.extension, sizeof request.extension));
        const ImageLoadSettings settings = settingsOf(request, icc);

        FieldForwarder forwarder;
        ImageLoadResult result;
        ImageIOStatus status;
        if (request.wantsMetadata) {
            MetadataSink sink(forwarder);
            status = loadRawInProcess(stream, extension, sink, settings, result);
        } else {
            MetadataSink sink(NullMetadataHandler::inst);
            status = loadRawInProcess(stream, extension, sink, settings, result);
        }
        Done done{};
        done.status = static_cast<std::uint32_t>(status);
        if (result.image) {
            writePixels(*result.image);
            done.hasImage = 1;
            done.pixelFormat = static_cast<std::uint32_t>(result.image->internalFormat());
            done.size[0] = result.image->width();
            done.size[1] = result.image->height();
        }
        done.uncroppedSize[0] = result.uncroppedSize.x();
        done.uncroppedSize[1] = result.uncroppedSize.y();
        done.cropRect[0] = result.cropRect.mins.x();
        done.cropRect[1] = result.cropRect.mins.y();
        done.cropRect[2] = result.cropRect.maxs.x();
        done.cropRect[3] = result.cropRect.maxs.y();
        return sendMessage(MessageType::done, bytesOf(done)) ? 0 : 1;
    } catch (const std::bad_alloc&) {
        Done done{};
        done.status = static_cast<std::uint32_t>(ImageIOStatus::error);
        return sendMessage(MessageType::done, bytesOf(done)) ? 0 : 1;
    } catch (const std::exception& failure) {
        sendFailure(failure.what());
        return 1;
    }
}

} // namespace quillo
