#include "imageio/raw/RawWorkerClient.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/image/colour/ColorProfile.h"
#include "imageio/raw/LibRAWImageFormat.h"
#include "imageio/raw/RawLog.h"
#include "imageio/raw/RawPixels.h"
#include "imageio/raw/RawTiffHints.h"
#include "imageio/raw/RawWorkerConversation.h"
#include "imageio/raw/RawWorkerPool.h"
#include "imageio/raw/RawWorkerProcess.h"
#include "imageio/raw/RawWorkerProtocol.h"
#include "imageio/raw/UniqueDescriptor.h"

namespace quillo {
namespace {

using namespace raw_worker;

constexpr std::string_view workerName = "quillo-raw-worker";
constexpr std::size_t copyChunk = 1 << 20;
constexpr std::int32_t maxCoordinate = 1 << 24;
// The blocks sent ahead with a request read through the server.
constexpr std::size_t initialReadSize = 4096;
// Loads tried on workers that died before answering, the last on a new one.
constexpr int maxAttempts = 10;

std::mutex settingsMutex;
std::string configuredExecutable;
std::chrono::milliseconds configuredTimeLimit{120'000};

std::string defaultExecutable()
{
    if (const char* path = std::getenv("QUILLO_RAW_WORKER"); path && *path)
        return path;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / workerName;
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
#ifdef QUILLO_RAW_WORKER_BUILD_PATH
    return QUILLO_RAW_WORKER_BUILD_PATH;
#else
    return std::string(workerName);
#endif
}

bool isPixelFormat(std::uint32_t value)
{
    switch (value) {
#define QUILLO_PIXEL_FORMAT_CASE(name, code) case code:
        QUILLO_PIXEL_FORMATS(QUILLO_PIXEL_FORMAT_CASE)
#undef QUILLO_PIXEL_FORMAT_CASE
        return value != static_cast<std::uint32_t>(PixelFormat::invalid);
    default:
        return false;
    }
}

bool isCoordinate(std::int32_t value) { return value >= -maxCoordinate && value <= maxCoordinate; }

// A memory file for the worker that cannot be had.
struct NoMemoryFile : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void writeAt(int file, std::span<const std::uint8_t> bytes, std::uint64_t offset)
{
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(file, bytes.data(), bytes.size(), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw NoMemoryFile(std::strerror(errno));
        bytes = bytes.subspan(std::size_t(n));
        offset += std::uint64_t(n);
    }
}

// A memory file for the worker. The memory files no longer need to sit
// above the worker's descriptors: they travel over the socket.
UniqueDescriptor createMemoryFile(const char* name, unsigned flags = 0)
{
    const int created = ::memfd_create(name, MFD_CLOEXEC | flags);
    if (created < 0)
        throw NoMemoryFile(std::strerror(errno));
    return UniqueDescriptor(created);
}

// The file's bytes in a memory file the worker maps. Read failures of the
// stream pass on; a memory file that cannot hold the bytes throws NoMemoryFile.
UniqueDescriptor copyToMemoryFile(ImageInputStream& stream, std::uint64_t size)
{
    UniqueDescriptor file = createMemoryFile("quillo-raw-input");
    if (::ftruncate(file.get(), off_t(size)) != 0)
        throw NoMemoryFile(std::strerror(errno));
    if (const auto bytes = stream.contiguousBytes(); bytes && bytes->size() == size) {
        writeAt(file.get(), *bytes, 0);
        return file;
    }
    std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(size, copyChunk));
    for (std::uint64_t done = 0; done < size;) {
        const std::span<std::uint8_t> part(chunk.data(), std::size_t(std::min<std::uint64_t>(size - done, chunk.size())));
        stream.readExactly(part);
        writeAt(file.get(), part, done);
        done += part.size();
    }
    return file;
}

// The local file the stream reads, opened anew read-only (so that the
// worker shares neither its position nor its flags), when it still has the
// stream's size; else an empty descriptor, and the bytes are copied.
UniqueDescriptor reopenStreamFile(const ImageInputStream& stream, std::uint64_t size)
{
    const int fd = stream.fileDescriptor();
    if (fd < 0)
        return UniqueDescriptor();
    const std::string path = fmt::format("/proc/self/fd/{}", fd);
    UniqueDescriptor reopened(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    if (!reopened || ::fstat(reopened.get(), &info) != 0 || !S_ISREG(info.st_mode)
        || std::uint64_t(info.st_size) != size)
        return UniqueDescriptor();
    return reopened;
}

Request makeRequest(std::string_view extension, const MetadataSink& metadata, const ImageLoadSettings& settings,
                    std::uint64_t size)
{
    Request request{};
    request.minRepresentation = static_cast<std::uint32_t>(settings.minRepresentation);
    request.maxRepresentation = static_cast<std::uint32_t>(settings.maxRepresentation);
    request.colorFormat = static_cast<std::uint32_t>(settings.colorFormat);
    request.sizeTarget[0] = settings.sizeTarget.x();
    request.sizeTarget[1] = settings.sizeTarget.y();
    request.cropRect[0] = settings.cropRect.mins.x();
    request.cropRect[1] = settings.cropRect.mins.y();
    request.cropRect[2] = settings.cropRect.maxs.x();
    request.cropRect[3] = settings.cropRect.maxs.y();
    request.wantsMetadata = metadata.wantsMetadata() ? 1 : 0;
    request.inputSize = size;
    std::memcpy(request.extension, extension.data(), std::min(extension.size(), sizeof request.extension - 1));
    return request;
}

// The caller's profile for pixels without one, which the worker needs for a
// bitmap preview: a built-in profile or ICC bytes.
std::vector<std::uint8_t> describeDefaultProfile(const ImageLoadSettings& settings, Request& request)
{
    const bool mayTakePreview =
        settings.isAllowed(ImageRepresentation::thumbnail) || settings.isAllowed(ImageRepresentation::preview);
    if (!settings.defaultColorProfile || !mayTakePreview)
        return {};
    const ColorProfile profile = settings.defaultColorProfile();
    if (!profile)
        return {};
    request.builtinProfile = static_cast<std::uint32_t>(builtinProfileOf(profile));
    if (request.builtinProfile != static_cast<std::uint32_t>(BuiltinProfile::none))
        return {};
    auto bytes = profile->iccData();
    if (bytes.size() > maxICCSize)
        throw std::runtime_error("the default colour profile is too large for the RAW worker");
    request.iccSize = static_cast<std::uint32_t>(bytes.size());
    request.iccPremultiplied = profile->premultipliedAlpha() ? 1 : 0;
    return bytes;
}

void takeResult(const Done& done, int pixels, ImageLoadResult& result)
{
    if (done.status > static_cast<std::uint32_t>(ImageIOStatus::error) || done.hasImage > 1)
        throw RawWorkerFailure("malformed result from the RAW worker");
    for (std::int32_t value : {done.uncroppedSize[0], done.uncroppedSize[1], done.cropRect[0], done.cropRect[1],
                               done.cropRect[2], done.cropRect[3]})
        if (!isCoordinate(value))
            throw RawWorkerFailure("malformed result from the RAW worker");
    if (done.hasImage) {
        const int width = done.size[0];
        const int height = done.size[1];
        if (!isPixelFormat(done.pixelFormat) || width <= 0 || height <= 0 || width > maxRawImageSide
            || height > maxRawImageSide)
            throw RawWorkerFailure("malformed image from the RAW worker");
        // The worker lives on: nothing may change the pixels while they are read.
        if (pixels < 0 || ::fcntl(pixels, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
            throw RawWorkerFailure("the RAW worker's pixels cannot be sealed");
        const auto format = static_cast<PixelFormat>(done.pixelFormat);
        const std::size_t rowBytes = std::size_t(width) * pixelSize(format);
        struct stat info {};
        if (rowBytes == 0 || ::fstat(pixels, &info) != 0
            || std::uint64_t(info.st_size) != std::uint64_t(rowBytes) * std::uint64_t(height))
            throw RawWorkerFailure("the RAW worker's pixels do not match the image size");
        // Sealed, the memory file can neither shrink nor change: its pages are
        // taken over as they are, without a copy.
        CountedRef<ByteArray> memory;
        try {
            memory = CountedRef<ByteArray>::create(ByteArray::MapFile{}, pixels, std::uint64_t(info.st_size));
        } catch (const std::runtime_error&) {
            throw RawWorkerFailure("cannot map the RAW worker's pixels");
        }
        auto buffer = CountedRef<ImageBuffer>::create(width, height, format, memory->data(), rowBytes, memory);
        result.image = CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags{});
    }
    result.uncroppedSize = {done.uncroppedSize[0], done.uncroppedSize[1]};
    result.cropRect = {{done.cropRect[0], done.cropRect[1]}, {done.cropRect[2], done.cropRect[3]}};
}

// The file as the worker will read it, made before a worker is lent.
struct PreparedInput {
    std::uint64_t size = 0;
    // The whole file, when a development may follow: the file itself when
    // the stream reads a local one, else a memory file of its bytes.
    UniqueDescriptor memory;
    // Else its first bytes and the directories they point to, encoded; the
    // rest is read on the worker's request.
    std::vector<std::uint8_t> initial;
    bool wantsPixels = false;
};

// The first bytes and the blocks of the directories they point to: the
// worker asks for nothing before its parser leaves them. A failed read is
// left to the decoder, which answers it as it does in-process.
std::vector<FileBlock> readAhead(ImageInputStream& stream, std::uint64_t size)
{
    std::vector<FileBlock> blocks(1);
    blocks[0].bytes.resize(std::size_t(std::min<std::uint64_t>(size, initialReadSize)));
    try {
        stream.readExactly(blocks[0].bytes);
        for (const std::uint64_t offset : tiffDirectoryHints(blocks[0].bytes, size)) {
            const std::uint64_t start = offset - offset % initialReadSize;
            if (std::any_of(blocks.begin(), blocks.end(), [&](const FileBlock& block) { return block.offset == start; }))
                continue;
            FileBlock& block = blocks.emplace_back();
            block.offset = start;
            block.bytes.resize(std::size_t(std::min<std::uint64_t>(size - start, initialReadSize)));
            stream.seek(start);
            stream.readExactly(block.bytes);
        }
    } catch (const std::exception&) {
        blocks.pop_back();
    }
    return blocks;
}

PreparedInput prepareInput(ImageInputStream& stream, const ImageLoadSettings& settings)
{
    PreparedInput input;
    stream.seek(0);
    input.size = stream.size();
    input.wantsPixels = settings.isAllowed(ImageRepresentation::thumbnail)
        || settings.isAllowed(ImageRepresentation::preview) || settings.isAllowed(ImageRepresentation::full);
    if (input.size <= LibRAWImageFormat::maxInMemorySize && settings.isAllowed(ImageRepresentation::full)) {
        input.memory = reopenStreamFile(stream, input.size);
        if (!input.memory)
            input.memory = copyToMemoryFile(stream, input.size);
    } else
        input.initial = encodeFileBlocks(readAhead(stream, input.size));
    return input;
}

// One request to the lent worker. A used worker whose socket closes before
// it sent anything for the request may have died before taking it: then
// "retryable" stays as it came, else it is cleared.
ImageIOStatus runRequest(RawWorkerPool::Lease& lease, PreparedInput& input, ImageInputStream& stream,
                         std::string_view extension, MetadataSink& metadata, const ImageLoadSettings& settings,
                         ImageLoadResult& result, bool& retryable)
{
    RawWorkerProcess& worker = lease.worker();
    const int control = worker.control();
    const bool inMemory = bool(input.memory);
    const UniqueDescriptor pixels =
        input.wantsPixels ? createMemoryFile("quillo-raw-pixels", MFD_ALLOW_SEALING) : UniqueDescriptor();

    Request request = makeRequest(extension, metadata, settings, input.size);
    const std::vector<std::uint8_t> icc = describeDefaultProfile(settings, request);
    request.inputInMemory = inMemory ? 1 : 0;
    request.pixelMemory = pixels ? 1 : 0;
    request.logLevel = static_cast<std::uint32_t>(logLevel());
    request.initialSize = static_cast<std::uint32_t>(input.initial.size());
    std::vector<int> files;
    for (const UniqueDescriptor* file : {static_cast<const UniqueDescriptor*>(&input.memory), &pixels})
        if (*file)
            files.push_back(file->get());
    const Preamble preamble{requestMagic, sizeof(Request)};
    worker.countRequest();
    if (!sendParts(control, {bytesOf(preamble), bytesOf(request), icc, input.initial}, files))
        throw RawWorkerGone("the RAW worker ended before taking the request");

    RawWorkerConversation conversation(control, metadata, inMemory ? nullptr : &stream, input.size, lease.timeLimit());
    try {
        const Done done = conversation.run();
        retryable = false;
        if (conversation.sentMore())
            throw RawWorkerFailure("the RAW worker sent more after its result");
        ImageLoadResult taken;
        takeResult(done, pixels.get(), taken);
        result = std::move(taken);
        lease.keep();
        return static_cast<ImageIOStatus>(done.status);
    } catch (const RawWorkerGone&) {
        retryable = retryable && !conversation.heardAnything();
        throw;
    } catch (...) {
        retryable = false;
        throw;
    }
}

} // namespace

std::string RawWorkerSettings::executable()
{
    {
        std::lock_guard lock(settingsMutex);
        if (!configuredExecutable.empty())
            return configuredExecutable;
    }
    static const std::string found = defaultExecutable();
    return found;
}

void RawWorkerSettings::setExecutable(std::string path)
{
    std::lock_guard lock(settingsMutex);
    configuredExecutable = std::move(path);
}

std::chrono::milliseconds RawWorkerSettings::timeLimit()
{
    std::lock_guard lock(settingsMutex);
    return configuredTimeLimit;
}

void RawWorkerSettings::setTimeLimit(std::chrono::milliseconds limit)
{
    std::lock_guard lock(settingsMutex);
    configuredTimeLimit = limit;
}

ImageIOStatus loadRawIsolated(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result)
{
    return loadRawIsolated(RawWorkerPool::shared(), stream, extension, metadata, settings, result);
}

ImageIOStatus loadRawIsolated(RawWorkerPool& pool, ImageInputStream& stream, std::string_view extension,
                              MetadataSink& metadata, const ImageLoadSettings& settings, ImageLoadResult& result)
{
    PreparedInput input;
    try {
        input = prepareInput(stream, settings);
    } catch (const NoMemoryFile& failure) {
        rawLog.error("Failed to allocate {} bytes for a RAW file: {}", input.size, failure.what());
        return ImageIOStatus::error;
    } catch (const std::exception& failure) {
        rawLog.failure(LogLevel::debug, "Failed to read RAW file", failure);
        return ImageIOStatus::ioError;
    }

    for (int attempt = 1;; ++attempt) {
        std::optional<RawWorkerPool::Lease> lease;
        bool retryable = true;
        try {
            lease.emplace(pool.lend());
            // A worker may die while idle, just as it is handed a request.
            retryable = lease->worker().served() > 0 && attempt < maxAttempts;
            return runRequest(*lease, input, stream, extension, metadata, settings, result, retryable);
        } catch (const RawHandlerFailure& failure) {
            lease.reset();
            std::rethrow_exception(failure.failure);
        } catch (const RawWorkerFailure& failure) {
            const std::string ending = lease ? lease->end() : std::string();
            const std::string description = fmt::format(
                "{}{}", failure.what(), ending.empty() ? std::string() : fmt::format(" (worker ended with {})", ending));
            if (retryable) {
                rawLog.debug("A RAW worker ended before answering: {}; trying another", description);
                continue;
            }
            rawLog.debug("Error decoding RAW image: {}", description);
            return ImageIOStatus::formatError;
        } catch (const std::bad_alloc&) {
            rawLog.error("Out of memory while decoding a RAW image");
            return ImageIOStatus::error;
        } catch (const std::runtime_error& failure) {
            rawLog.error("Failed to run the RAW worker: {}", failure.what());
            return ImageIOStatus::error;
        }
    }
}

} // namespace quillo
