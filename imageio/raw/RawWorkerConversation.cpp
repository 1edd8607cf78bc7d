/*
 * Carries one request through a loop that reads a message header, picks a handler by its type and
 * lets that handler take the payload, so that the next header starts at the right byte. Incoming
 * bytes pass through a buffering reader that holds a single deadline for the whole conversation,
 * and replies go back on the same socket. Fields, log lines, reads and the memory request may
 * arrive in any order until a result or a failure text ends the loop. Bad messages and exceptions
 * from the metadata sink leave as different types, so the caller can tell them apart.
 */
#include "imageio/raw/RawWorkerConversation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "imageio/raw/RawLog.h"
#include "imageio/raw/RawMemoryBudget.h"

namespace quillo {
namespace {

using namespace raw_worker;
using Clock = std::chrono::steady_clock;

// The worker's messages, read in large pieces: a load sends many small ones.
class WorkerReader {
public:
    WorkerReader(int control, Clock::time_point deadline) : m_control(control), m_deadline(deadline) {}

    // Fills the whole span or throws, taking buffered bytes first. With 100 bytes buffered and
    // 20,000 wanted, the 100 are copied, and the remaining 19,900 exceed the 16,384 byte buffer,
    // so they are received straight into the caller's memory. Once fewer than 16,384 are missing,
    // the rest goes through the buffer.
    void receive(std::span<std::uint8_t> bytes)
    {
        while (!bytes.empty()) {
            if (m_begin == m_end) {
                if (bytes.size() >= m_buffer.size()) {
                    bytes = bytes.subspan(receiveSome(bytes));
                    continue;
                }
                m_begin = 0;
                m_end = receiveSome(m_buffer);
            }
            const std::size_t count = std::min(bytes.size(), m_end - m_begin);
            std::memcpy(bytes.data(), m_buffer.data() + m_begin, count);
            m_begin += count;
            bytes = bytes.subspan(count);
        }
    }

    // Bytes received and not yet taken.
    bool hasPending() const { return m_begin != m_end; }
    // Stays true after the first byte, even when the buffer is empty again.
    bool hasReceived() const { return m_received; }

    // The time the server waited for memory does not count.
    void extendDeadline(Clock::duration by) { m_deadline += by; }

private:
    // Waits for at least one byte and returns however many came, never zero. The time left is
    // worked out anew on each pass, so interrupted or empty waits do not stretch the deadline.
    std::size_t receiveSome(std::span<std::uint8_t> into)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (left.count() <= 0)
                throw RawWorkerFailure("the RAW worker took too long");
            pollfd waiting{m_control, POLLIN, 0};
            // One millisecond is added because the cast above rounds down. The cap keeps the value
            // within an int; a poll that ends at the cap returns 0 and the loop goes on, so 90
            // seconds left means a wait of 60 and then one of about 30.
            const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
            if (ready < 0 && errno != EINTR)
                throw RawWorkerFailure(fmt::format("cannot wait for the RAW worker: {}", std::strerror(errno)));
            if (ready <= 0)
                continue;
            // Must not block: if poll reported data that is not there after all, a blocking call
            // would wait past the deadline. EAGAIN leads back to poll instead.
            const ssize_t got = ::recv(m_control, into.data(), into.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // Zero means the peer closed the socket; other receive errors are treated the same
            // way.
            if (got <= 0)
                throw RawWorkerGone("the RAW worker ended without a result");
            m_received = true;
            return std::size_t(got);
        }
    }

    int m_control;
    Clock::time_point m_deadline;
    std::vector<std::uint8_t> m_buffer = std::vector<std::uint8_t>(16 << 10);
    // The unread bytes are those from m_begin up to m_end; equal values mean the buffer is empty.
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    bool m_received = false;
};

} // namespace

// Reads the worker's messages until its result.
class RawWorkerConversation::Impl {
public:
    // The time limit starts here, not in run(). The sink and the file are not copied and must
    // outlive this object.
    Impl(int control, MetadataSink& metadata, ImageInputStream* file, std::uint64_t fileSize,
         std::chrono::milliseconds timeLimit)
        : m_control(control), m_reader(control, Clock::now() + timeLimit), m_metadata(metadata), m_file(file),
          m_fileSize(fileSize)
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
                // The bytes are copied straight over the struct, so the announced length has to
                // match its size exactly.
                if (header.length != sizeof done)
                    throw RawWorkerFailure("malformed result from the RAW worker");
                receive({reinterpret_cast<std::uint8_t*>(&done), sizeof done});
                return done;
            }
            case MessageType::failure: {
                if (header.length > maxFailureText)
                    throw RawWorkerFailure("overlong failure text from the RAW worker");
                std::string text(header.length, '\0');
                receive({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
                throw RawWorkerFailure(text);
            }
            default:
                throw RawWorkerFailure(fmt::format("unknown message {} from the RAW worker", header.type));
            }
        }
    }

    // Whether the worker sent more after its result.
    bool sentMore() const { return m_reader.hasPending(); }
    // Whether the worker sent anything at all.
    bool heardAnything() const { return m_reader.hasReceived(); }

private:
    void receive(std::span<std::uint8_t> bytes) { m_reader.receive(bytes); }

    void takeField(std::uint32_t length)
    {
        FieldHeader header{};
        // The header size is compared before it is subtracted, as the unsigned difference would
        // wrap for a shorter length. A field sent to a sink that wants no metadata also counts as
        // malformed.
        if (!m_metadata.wantsMetadata() || length < sizeof header || length - sizeof header > maxFieldValue)
            throw RawWorkerFailure("malformed metadata field from the RAW worker");
        receive({reinterpret_cast<std::uint8_t*>(&header), sizeof header});
        m_value.resize(length - sizeof header);
        receive(m_value);
        // The number from the message may match no known field, so it is judged by what the
        // lookups return for it, before the sink sees it.
        const auto field = static_cast<MetadataField>(header.field);
        const auto format = static_cast<unsigned>(metadataFormat(field));
        if (header.endian > 1 || format < 1 || format > 13
            || static_cast<unsigned>(metadataGroup(field)) > static_cast<unsigned>(MetadataGroup::makerNotesSony)
            || metadataRuntimeType(field) > MetadataRuntimeType::rawBytes)
            throw RawWorkerFailure("malformed metadata field from the RAW worker");
        // The sink may throw any type. Wrapping it keeps the original exception and stops it from
        // being taken for a worker failure.
        try {
            m_metadata.set(field, m_value, static_cast<Endian>(header.endian));
        } catch (...) {
            throw RawHandlerFailure{std::current_exception()};
        }
    }

    // "[level] [channel] message", as the worker's log wrote it.
    void passOnLogLine(std::uint32_t length)
    {
        if (length > maxLogLine)
            throw RawWorkerFailure("overlong log line from the RAW worker");
        std::string line(length, '\0');
        receive({reinterpret_cast<std::uint8_t*>(line.data()), line.size()});
        std::string_view rest = line;
        // Takes one bracketed part off the front of rest. From "[a] [b] opened" the first call
        // finds "] " at index 2, returns "a" and leaves "[b] opened". The views point into line,
        // which must stay unchanged while they are used.
        auto bracketed = [&]() -> std::string_view {
            const std::size_t end = rest.find("] ");
            if (rest.empty() || rest.front() != '[' || end == std::string_view::npos)
                throw RawWorkerFailure("malformed log line from the RAW worker");
            const std::string_view inside = rest.substr(1, end - 1);
            rest.remove_prefix(end + 2);
            return inside;
        };
        const std::string_view levelName = bracketed();
        const std::string_view channel = bracketed();
        // The level is found by comparing names, so the text must equal logLevelName() exactly.
        // The name of LogLevel::none is not tried and is refused as malformed.
        for (int level = 0; level < static_cast<int>(LogLevel::none); ++level)
            if (logLevelName(static_cast<LogLevel>(level)) == levelName) {
                writeLog(static_cast<LogLevel>(level), channel, rest);
                return;
            }
        throw RawWorkerFailure("malformed log line from the RAW worker");
    }

    // Answers with a reply header followed by the bytes. A failed read does not end the
    // conversation: the worker is told through ok and no data follows.
    void serveRead(std::uint32_t length)
    {
        ReadRequest request{};
        if (!m_file || length != sizeof request)
            throw RawWorkerFailure("malformed read request from the RAW worker");
        receive({reinterpret_cast<std::uint8_t*>(&request), sizeof request});
        if (request.offset > m_fileSize || request.length > maxReadLength)
            throw RawWorkerFailure("malformed read request from the RAW worker");
        // Reads past the end are shortened: in a file of 1,000 bytes, offset 900 with length 500
        // yields 100 bytes, and offset 1,000 yields none. The offset check above keeps the
        // subtraction from wrapping.
        m_value.resize(std::size_t(std::min<std::uint64_t>(request.length, m_fileSize - request.offset)));
        ReadReply reply{1, 0};
        try {
            // The reply length is set only after the full read succeeded, so a failure partway
            // sends none of the partly filled buffer.
            m_file->seek(request.offset);
            m_file->readExactly(m_value);
            reply.length = static_cast<std::uint32_t>(m_value.size());
        } catch (const std::exception& failure) {
            rawLog.failure(LogLevel::debug, "Failed to read RAW file", failure);
            reply.ok = 0;
        }
        if (!sendParts(m_control, {bytesOf(reply), std::span<const std::uint8_t>(m_value.data(), reply.length)}))
            throw RawWorkerFailure("the RAW worker ended while reading");
    }

    void grantMemory(std::uint32_t length)
    {
        std::uint64_t bytes = 0;
        // A request made while a reservation is already held is refused.
        if (length != sizeof bytes || m_reservation)
            throw RawWorkerFailure("malformed memory request from the RAW worker");
        receive({reinterpret_cast<std::uint8_t*>(&bytes), sizeof bytes});
        const auto waitStart = Clock::now();
        m_reservation = RawMemoryBudget::shared().reserve(bytes);
        // If the limit is 10 seconds and the worker asks at second 2 and is granted at second 32,
        // the deadline moves from 10 to 40 and 8 seconds remain.
        m_reader.extendDeadline(Clock::now() - waitStart);
        const std::uint8_t granted = 1;
        if (!sendAll(m_control, {&granted, 1}))
            throw RawWorkerFailure("the RAW worker ended while waiting for memory");
    }

    int m_control;
    WorkerReader m_reader;
    MetadataSink& m_metadata;
    ImageInputStream* m_file;
    std::uint64_t m_fileSize;
    // Shared by metadata fields and file reads to reuse its capacity; each use resizes it first.
    std::vector<std::uint8_t> m_value;
    // A member rather than a local, so that it is held beyond grantMemory() while the worker uses
    // the memory.
    RawMemoryBudget::Reservation m_reservation;
};

RawWorkerConversation::RawWorkerConversation(int control, MetadataSink& metadata, ImageInputStream* file,
                                             std::uint64_t fileSize, std::chrono::milliseconds timeLimit)
    : m_impl(std::make_unique<Impl>(control, metadata, file, fileSize, timeLimit))
{
}

// Defined here because unique_ptr needs the complete Impl to destroy it.
RawWorkerConversation::~RawWorkerConversation() = default;

Done RawWorkerConversation::run() { return m_impl->run(); }

bool RawWorkerConversation::sentMore() const { return m_impl->sentMore(); }

bool RawWorkerConversation::heardAnything() const { return m_impl->heardAnything(); }

} // namespace quillo
