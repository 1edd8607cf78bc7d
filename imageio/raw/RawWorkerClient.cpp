#include "imageio/raw/RawWorkerClient.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/image/colour/ColorProfile.h"
#include "imageio/raw/LibRAWImageFormat.h"
#include "imageio/raw/RawLog.h"
#include "imageio/raw/RawMemoryBudget.h"
#include "imageio/raw/RawPixels.h"
#include "imageio/raw/RawWorkerProtocol.h"

extern char** environ;

namespace quillo {
namespace {

using namespace raw_worker;
using Clock = std::chrono::steady_clock;

constexpr std::string_view workerName = "quillo-raw-worker";
constexpr std::size_t copyChunk = 1 << 20;
constexpr std::int32_t maxCoordinate = 1 << 24;

std::mutex settingsMutex;
std::string configuredExecutable;
std::chrono::milliseconds configuredTimeLimit{120'000};

// A failure of the worker or its answer: the load is a formatError.
struct WorkerFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure of the caller's handler: it leaves the load as it is.
struct HandlerFailure {
    std::exception_ptr failure;
};

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Above the worker's fixed descriptors, so that placing them in the child
// never overwrites one another.
Descriptor raised(int fd, const char* what)
{
    if (fd < 0)
        throw std::runtime_error(fmt::format("cannot create the {}: {}", what, std::strerror(errno)));
    Descriptor original(fd);
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (high < 0)
        throw std::runtime_error(fmt::format("cannot move the {}: {}", what, std::strerror(errno)));
    return Descriptor(high);
}

// The worker process; killed and reaped when it goes.
class WorkerProcess {
public:
    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess() { stop(); }

    void start(const std::string& executable, int control, int input, int output)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, control, controlFd);
        posix_spawn_file_actions_adddup2(&actions, input, inputFd);
        posix_spawn_file_actions_adddup2(&actions, output, outputFd);
        posix_spawn_file_actions_addclosefrom_np(&actions, outputFd + 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
        const int error = ::posix_spawn(&m_pid, executable.c_str(), &actions, &attributes, argv, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            m_pid = -1;
            throw std::runtime_error(
                fmt::format("cannot start the RAW worker {}: {}", executable, std::strerror(error)));
        }
    }

    // Kills the worker if it still runs; how it ended.
    std::string stop()
    {
        if (m_pid <= 0)
            return {};
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (WIFSIGNALED(status))
            return fmt::format("signal {}", WTERMSIG(status));
        return fmt::format("exit code {}", WEXITSTATUS(status));
    }

private:
    pid_t m_pid = -1;
};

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

// The file's bytes in a memory file the worker maps. Read failures of the
// stream pass on; a memory file that cannot hold the bytes throws NoMemoryFile.
Descriptor createMemoryFile(const char* name)
{
    const int created = ::memfd_create(name, MFD_CLOEXEC);
    if (created < 0)
        throw NoMemoryFile(std::strerror(errno));
    return raised(created, "memory file");
}

Descriptor copyToMemoryFile(ImageInputStream& stream, std::uint64_t size)
{
    Descriptor file = createMemoryFile("quillo-raw-input");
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

// Reads the worker's messages until its result.
class WorkerConversation {
public:
    // "file" is the stream the worker reads through the server, if any.
    WorkerConversation(int control, MetadataSink& metadata, ImageInputStream* file, std::uint64_t fileSize,
                       std::chrono::milliseconds timeLimit)
        : m_control(control), m_metadata(metadata), m_file(file), m_fileSize(fileSize),
          m_deadline(Clock::now() + timeLimit)
    {
    }

    // The result, or a failure text of the worker.
    Done run()
    {
        for (;;) {
            MessageHeader header{};
            receive({reinterpret_cast<std::uint8_t*>(&header), sizeof header});
            switch (static_cast<MessageType>(header.type)) {
            case MessageType::field:
                takeField(header.length);
                break;
            case MessageType::reserve:
                grantMemory(header.length);
                break;
            case MessageType::read:
                serveRead(header.length);
                break;
            case MessageType::log:
                passOnLogLine(header.length);
                break;
            case MessageType::done: {
                Done done{};
                if (header.length != sizeof done)
                    throw WorkerFailure("malformed result from the RAW worker");
                receive({reinterpret_cast<std::uint8_t*>(&done), sizeof done});
                return done;
            }
            case MessageType::failure: {
                if (header.length > maxFailureText)
                    throw WorkerFailure("overlong failure text from the RAW worker");
                std::string text(header.length, '\0');
                receive({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
                throw WorkerFailure(text);
            }
            default:
                throw WorkerFailure(fmt::format("unknown message {} from the RAW worker", header.type));
            }
        }
    }

private:
    void receive(std::span<std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (left.count() <= 0)
                throw WorkerFailure("the RAW worker took too long");
            pollfd waiting{m_control, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR)
                throw WorkerFailure(fmt::format("cannot wait for the RAW worker: {}", std::strerror(errno)));
            if (ready <= 0)
                continue;
            const ssize_t got = ::recv(m_control, bytes.data(), bytes.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                throw WorkerFailure("the RAW worker ended without a result");
            bytes = bytes.subspan(std::size_t(got));
        }
    }

    void takeField(std::uint32_t length)
    {
        FieldHeader header{};
        if (!m_metadata.wantsMetadata() || length < sizeof header || length - sizeof header > maxFieldValue)
            throw WorkerFailure("malformed metadata field from the RAW worker");
        receive({reinterpret_cast<std::uint8_t*>(&header), sizeof header});
        m_value.resize(length - sizeof header);
        receive(m_value);
        const auto field = static_cast<MetadataField>(header.field);
        const auto format = static_cast<unsigned>(metadataFormat(field));
        if (header.endian > 1 || format < 1 || format > 13
            || static_cast<unsigned>(metadataGroup(field)) > static_cast<unsigned>(MetadataGroup::makerNotesSony)
            || metadataRuntimeType(field) > MetadataRuntimeType::rawBytes)
            throw WorkerFailure("malformed metadata field from the RAW worker");
        try {
            m_metadata.set(field, m_value, static_cast<Endian>(header.endian));
        } catch (...) {
            throw HandlerFailure{std::current_exception()};
        }
    }

    // "[level] [channel] message", as the worker's log wrote it.
    void passOnLogLine(std::uint32_t length)
    {
        if (length > maxLogLine)
            throw WorkerFailure("overlong log line from the RAW worker");
        std::string line(length, '\0');
        receive({reinterpret_cast<std::uint8_t*>(line.data()), line.size()});
        std::string_view rest = line;
        auto bracketed = [&]() -> std::string_view {
            const std::size_t end = rest.find("] ");
            if (rest.empty() || rest.front() != '[' || end == std::string_view::npos)
                throw WorkerFailure("malformed log line from the RAW worker");
            const std::string_view inside = rest.substr(1, end - 1);
            rest.remove_prefix(end + 2);
            return inside;
        };
        const std::string_view levelName = bracketed();
        const std::string_view channel = bracketed();
        for (int level = 0; level < static_cast<int>(LogLevel::none); ++level)
            if (logLevelName(static_cast<LogLevel>(level)) == levelName) {
                writeLog(static_cast<LogLevel>(level), channel, rest);
                return;
            }
        throw WorkerFailure("malformed log line from the RAW worker");
    }

    void serveRead(std::uint32_t length)
    {
        ReadRequest request{};
        if (!m_file || length != sizeof request)
            throw WorkerFailure("malformed read request from the RAW worker");
        receive({reinterpret_cast<std::uint8_t*>(&request), sizeof request});
        if (request.offset > m_fileSize || request.length > maxReadLength)
            throw WorkerFailure("malformed read request from the RAW worker");
        m_value.resize(std::size_t(std::min<std::uint64_t>(request.length, m_fileSize - request.offset)));
        ReadReply reply{1, 0};
        try {
            m_file->seek(request.offset);
            m_file->readExactly(m_value);
            reply.length = static_cast<std::uint32_t>(m_value.size());
        } catch (const std::exception& failure) {
            rawLog.failure(LogLevel::debug, "Failed to read RAW file", failure);
            reply.ok = 0;
        }
        if (!sendAll(m_control, bytesOf(reply))
            || !sendAll(m_control, std::span<const std::uint8_t>(m_value.data(), reply.length)))
            throw WorkerFailure("the RAW worker ended while reading");
    }

    void grantMemory(std::uint32_t length)
    {
        std::uint64_t bytes = 0;
        if (length != sizeof bytes || m_reservation)
            throw WorkerFailure("malformed memory request from the RAW worker");
        receive({reinterpret_cast<std::uint8_t*>(&bytes), sizeof bytes});
        const auto waitStart = Clock::now();
        m_reservation = RawMemoryBudget::shared().reserve(bytes);
        m_deadline += Clock::now() - waitStart;
        const std::uint8_t granted = 1;
        if (!sendAll(m_control, {&granted, 1}))
            throw WorkerFailure("the RAW worker ended while waiting for memory");
    }

    int m_control;
    MetadataSink& m_metadata;
    ImageInputStream* m_file;
    std::uint64_t m_fileSize;
    Clock::time_point m_deadline;
    std::vector<std::uint8_t> m_value;
    RawMemoryBudget::Reservation m_reservation;
};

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
        throw WorkerFailure("malformed result from the RAW worker");
    for (std::int32_t value : {done.uncroppedSize[0], done.uncroppedSize[1], done.cropRect[0], done.cropRect[1],
                               done.cropRect[2], done.cropRect[3]})
        if (!isCoordinate(value))
            throw WorkerFailure("malformed result from the RAW worker");
    if (done.hasImage) {
        const int width = done.size[0];
        const int height = done.size[1];
        if (!isPixelFormat(done.pixelFormat) || width <= 0 || height <= 0 || width > maxRawImageSide
            || height > maxRawImageSide)
            throw WorkerFailure("malformed image from the RAW worker");
        const auto format = static_cast<PixelFormat>(done.pixelFormat);
        const std::size_t rowBytes = std::size_t(width) * pixelSize(format);
        struct stat info {};
        if (rowBytes == 0 || ::fstat(pixels, &info) != 0
            || std::uint64_t(info.st_size) != std::uint64_t(rowBytes) * std::uint64_t(height))
            throw WorkerFailure("the RAW worker's pixels do not match the image size");
        auto buffer = CountedRef<ImageBuffer>::create(width, height, format);
        for (int y = 0; y < height; ++y) {
            const auto row = buffer->getScanline(y);
            const ssize_t n = ::pread(pixels, row.data(), rowBytes, off_t(rowBytes) * y);
            if (n != ssize_t(rowBytes))
                throw WorkerFailure("cannot read the RAW worker's pixels");
        }
        result.image = CountedRef<ImageTile>::create(std::move(buffer), ImageRenderFlags{});
    }
    result.uncroppedSize = {done.uncroppedSize[0], done.uncroppedSize[1]};
    result.cropRect = {{done.cropRect[0], done.cropRect[1]}, {done.cropRect[2], done.cropRect[3]}};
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
    Descriptor input;
    std::uint64_t size = 0;
    bool inMemory = false;
    try {
        stream.seek(0);
        size = stream.size();
        // As the decoder reads the file: whole when a development may follow,
        // else only the parts it asks for, through this stream.
        inMemory = size <= LibRAWImageFormat::maxInMemorySize && settings.isAllowed(ImageRepresentation::full);
        input = inMemory ? copyToMemoryFile(stream, size) : createMemoryFile("quillo-raw-input");
    } catch (const NoMemoryFile& failure) {
        rawLog.error("Failed to allocate {} bytes for a RAW file: {}", size, failure.what());
        return ImageIOStatus::error;
    } catch (const std::exception& failure) {
        rawLog.failure(LogLevel::debug, "Failed to read RAW file", failure);
        return ImageIOStatus::ioError;
    }

    WorkerProcess worker;
    try {
        Descriptor pixels = createMemoryFile("quillo-raw-pixels");
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error(fmt::format("cannot create a socket pair: {}", std::strerror(errno)));
        Descriptor control = raised(ends[0], "socket");
        Descriptor childEnd = raised(ends[1], "socket");
        worker.start(RawWorkerSettings::executable(), childEnd.get(), input.get(), pixels.get());
        childEnd.reset();
        input.reset();

        Request request = makeRequest(extension, metadata, settings, size);
        const std::vector<std::uint8_t> icc = describeDefaultProfile(settings, request);
        request.inputInMemory = inMemory ? 1 : 0;
        request.logLevel = static_cast<std::uint32_t>(logLevel());
        const Preamble preamble{requestMagic, sizeof(Request)};
        if (!sendAll(control.get(), bytesOf(preamble)) || !sendAll(control.get(), bytesOf(request))
            || !sendAll(control.get(), icc))
            throw WorkerFailure("the RAW worker ended before taking the request");

        WorkerConversation conversation(control.get(), metadata, inMemory ? nullptr : &stream, size,
                                        RawWorkerSettings::timeLimit());
        const Done done = conversation.run();
        // Nothing may change the pixel memory while it is read.
        worker.stop();
        ImageLoadResult taken;
        takeResult(done, pixels.get(), taken);
        result = std::move(taken);
        return static_cast<ImageIOStatus>(done.status);
    } catch (const HandlerFailure& failure) {
        worker.stop();
        std::rethrow_exception(failure.failure);
    } catch (const WorkerFailure& failure) {
        const std::string ending = worker.stop();
        rawLog.debug("Error decoding RAW image: {}{}", failure.what(),
                     ending.empty() ? std::string() : fmt::format(" (worker ended with {})", ending));
        return ImageIOStatus::formatError;
    } catch (const std::bad_alloc&) {
        rawLog.error("Out of memory while decoding a RAW image");
        return ImageIOStatus::error;
    } catch (const std::runtime_error& failure) {
        rawLog.error("Failed to run the RAW worker: {}", failure.what());
        return ImageIOStatus::error;
    }
}

} // namespace quillo
