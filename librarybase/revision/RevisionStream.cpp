/*
 * Turns a revision into one fixed sequence of bytes and hashes it with SHA-512 to get its id. The
 * add overloads build on put8 and addBytes, which fill one buffer that flush passes to a sink.
 * Small revisions are hashed directly; large ones go through blocks that a second thread hashes,
 * with the same bytes and so the same id. Changing the order, width or prefix of anything written
 * here changes the resulting ids.
 */
#include "librarybase/revision/RevisionStream.h"

#include <bit>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>
#include <cstring>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include <openssl/evp.h>

#include "base/math/CivilDate.h"
#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

// The count is reset only after the sink has returned, so a sink that throws leaves the bytes in
// the buffer.
void RevisionStreamWriter::flush()
{
    if (m_used) {
        m_sink.write(m_buffer.data(), m_used);
        m_used = 0;
    }
}

void RevisionStreamWriter::put8(std::uint64_t value)
{
    if (m_buffer.size() - m_used < 8)
        flush();
    // The stream is big-endian on every host: 258 goes out as six zero bytes, then 01 02.
    const std::uint64_t bigEndian = std::endian::native == std::endian::little ? __builtin_bswap64(value) : value;
    std::memcpy(m_buffer.data() + m_used, &bigEndian, 8);
    m_used += 8;
}

void RevisionStreamWriter::addBytes(const std::uint8_t* data, std::size_t size)
{
    // What is already buffered must reach the sink first, or the stream would be out of order. A
    // piece at least as large as the whole buffer then bypasses it: 40,000 bytes go straight to
    // the sink, while 20,000 are copied into the emptied buffer.
    if (size > m_buffer.size() - m_used) {
        flush();
        if (size >= m_buffer.size()) {
            m_sink.write(data, size);
            return;
        }
    }
    // An empty piece may come with a null pointer, which memcpy must not be given even for size 0.
    if (size) {
        std::memcpy(m_buffer.data() + m_used, data, size);
        m_used += size;
    }
}

// Takes a single byte, unlike the integers and counts.
void RevisionStreamWriter::add(bool value)
{
    const std::uint8_t byte = value ? 1 : 0;
    addBytes(&byte, 1);
}

void RevisionStreamWriter::add(std::uint64_t value) { put8(value); }

// Writes the bit pattern, not the numeric value, so 0.0 and -0.0 give different streams although
// they compare equal.
void RevisionStreamWriter::add(double value) { put8(std::bit_cast<std::uint64_t>(value)); }

// The length in front keeps neighbouring texts apart: "ab", "c" and "a", "bc" would otherwise give
// the same bytes.
void RevisionStreamWriter::add(std::string_view text)
{
    put8(text.size());
    addBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Parent ids have a fixed size and need no length of their own, only their count. Parents and
// headers are taken in stored order, so reordering them changes the id.
void RevisionStreamWriter::add(const RevisionInfo& info)
{
    put8(info.parents.size());
    for (const RevisionID& parent : info.parents)
        addBytes(parent.bytes.data(), parent.bytes.size());
    put8(info.headers.size());
    for (const RevisionHeader& header : info.headers) {
        add(header.name.view());
        add(header.value.view());
    }
}

void RevisionStreamWriter::add(const SerializedNode& node)
{
    add(node.type.view());
    // Widening to a signed 64-bit value first keeps the sign: version -1 is written as eight FF
    // bytes.
    put8(static_cast<std::uint64_t>(static_cast<std::int64_t>(node.version_)));
    addBytes(node.id.id.data.data(), 16);
    put8(node.fields.size());
    for (const SerializedNodeField& field : node.fields) {
        add(field.name.view());
        add(field.value);
    }
}

namespace {

// STR(kind name) of every kind, ready to copy.
struct KindPrefixes {
    std::array<std::string, SerializedValue::kindCount> bytes;
    KindPrefixes()
    {
        // Relies on the kinds being numbered from 0 to kindCount - 1, as the number is also the
        // index. A name of 5 letters gives a 13-byte prefix: seven zero bytes, 05, then the
        // letters.
        for (int kind = 0; kind < SerializedValue::kindCount; ++kind) {
            const std::string_view name = kindName(static_cast<SerializedValue::Kind>(kind));
            std::string& prefix = bytes[static_cast<std::size_t>(kind)];
            for (int shift = 56; shift >= 0; shift -= 8)
                prefix += static_cast<char>(static_cast<std::uint64_t>(name.size()) >> shift);
            prefix += name;
        }
    }
};

const KindPrefixes& kindPrefixes()
{
    // Built on first use; the language makes this initialisation happen once even when several
    // threads arrive together.
    static const KindPrefixes prefixes;
    return prefixes;
}

} // namespace

// The kind name goes before the payload, so values of different kinds with equal payload bytes
// still hash differently. A value without payload consists of its prefix alone.
void RevisionStreamWriter::add(const SerializedValue& value)
{
    const std::string& prefix = kindPrefixes().bytes[static_cast<std::size_t>(value.kind())];
    addBytes(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size());
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, bool>) {
                add(payload);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                put8(static_cast<std::uint64_t>(payload));
            } else if constexpr (std::is_same_v<T, double>) {
                add(payload);
            } else if constexpr (std::is_same_v<T, Text>) {
                add(payload.view());
            } else if constexpr (std::is_same_v<T, SerializedValue::Bytes>) {
                put8(payload.size());
                addBytes(payload.begin(), payload.size());
            } else if constexpr (std::is_same_v<T, LocalDateTime>) {
                put8(static_cast<std::uint64_t>(payload.stdTime));
                put8(static_cast<std::uint64_t>(payload.utcOffset));
            } else if constexpr (std::is_same_v<T, DateTime>) {
                // Reduced to one tick count, with no offset written. A day count of 1 at 01:00:30
                // gives 86,400 + 3,600 + 30 = 90,030 seconds, then multiplied by the ticks per
                // second.
                const std::int64_t days = daysFromCivil(payload.year, payload.month, payload.day);
                const std::int64_t seconds = days * 86'400 + payload.hour * 3'600 + payload.minute * 60 + payload.second;
                put8(static_cast<std::uint64_t>(seconds * LocalDateTime::ticksPerSecond));
            } else if constexpr (std::is_same_v<T, NodeID>) {
                addBytes(payload.id.data.data(), 16);
            } else if constexpr (std::is_same_v<T, SerializedValue::NodeList>) {
                put8(payload.size());
                for (const NodeID& id : payload)
                    addBytes(id.id.data.data(), 16);
            } else if constexpr (std::is_same_v<T, SerializedValue::NodePairList>) {
                put8(payload.size());
                for (const NodeIDPair& pair : payload) {
                    addBytes(pair.first.id.data.data(), 16);
                    addBytes(pair.second.id.data.data(), 16);
                }
            } else {
                // A payload type added to the variant without a branch here stops the build
                // instead of being hashed in the wrong form.
                static_assert(std::is_same_v<T, SerializedValue::StringList>);
                put8(payload.size());
                for (const Text& text : payload)
                    add(text.view());
            }
        },
        value.payload());
}

Sha512Sink::Sha512Sink() : m_context(EVP_MD_CTX_new())
{
    if (!m_context || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_sha512(), nullptr) != 1) {
        // The destructor does not run when the constructor throws, so the context is released
        // here; OpenSSL accepts null for this call.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
        throw std::runtime_error("Cannot start a SHA-512 digest.");
    }
}

Sha512Sink::~Sha512Sink() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void Sha512Sink::write(const std::uint8_t* data, std::size_t size)
{
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data, size) != 1)
        throw std::runtime_error("SHA-512 digest update failed.");
}

// Closes the digest, so it is called once, after the last write.
RevisionID Sha512Sink::finish()
{
    RevisionID id;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), id.bytes.data(), &length) != 1
        || length != RevisionID::size)
        throw std::runtime_error("SHA-512 digest failed.");
    return id;
}

namespace {

// Hashes on a thread of its own while the caller goes on writing the
// stream, so building the bytes and hashing them overlap.
class PipelinedSha512Sink final : public ByteSink {
public:
    PipelinedSha512Sink()
    {
        for (auto& block : m_blocks)
            block.reserve(blockSize);
        // Block 0 is the one being filled from the start, so only 1 to 3 are free. From here on an
        // index is in one place at a time: current, full, free or held by the hashing thread.
        for (std::size_t i = 1; i < m_blocks.size(); ++i)
            m_free.push_back(i);
        // Started last, because the loop uses the mutex, the queues and the blocks at once.
        m_thread = std::thread([this] { hashLoop(); });
    }
    // Also covers a write that throws before finish: destroying a thread that is still joinable
    // would end the process.
    ~PipelinedSha512Sink() { stop(); }
    PipelinedSha512Sink(const PipelinedSha512Sink&) = delete;
    PipelinedSha512Sink& operator=(const PipelinedSha512Sink&) = delete;

    void write(const std::uint8_t* data, std::size_t size) override
    {
        while (size) {
            std::vector<std::uint8_t>& block = m_blocks[m_current];
            // Never lets a block grow past its reserved size. A write of 300 KiB into an empty
            // block fills it with 256 KiB, hands it over and puts 44 KiB into the next.
            const std::size_t part = std::min(size, blockSize - block.size());
            block.insert(block.end(), data, data + part);
            data += part;
            size -= part;
            if (block.size() == blockSize)
                handOver();
        }
    }

    RevisionID finish()
    {
        if (!m_blocks[m_current].empty())
            handOver();
        // The join must come before the failure and the digest are touched, since the hashing
        // thread uses both without the lock.
        stop();
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_sha.finish();
    }

private:
    static constexpr std::size_t blockSize = 256 * 1024;

    // Waits when no block is free, so a fast writer is held to four blocks, 1 MiB, of waiting
    // data.
    void handOver()
    {
        std::unique_lock lock(m_mutex);
        m_full.push_back(m_current);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_free.empty(); });
        m_current = m_free.front();
        m_free.pop_front();
    }

    // Can run twice, from finish and again from the destructor; the second call finds nothing to
    // join.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void hashLoop()
    {
        for (;;) {
            std::size_t index;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return !m_full.empty() || m_done; });
                // Being done ends the loop only once the queue is empty, so blocks handed over
                // before stop are still hashed.
                if (m_full.empty())
                    return;
                index = m_full.front();
                m_full.pop_front();
            }
            std::vector<std::uint8_t>& block = m_blocks[index];
            // After a failure, blocks are still taken and given back unhashed; otherwise handOver
            // would wait forever for a free one.
            if (!m_failure) {
                try {
                    m_sha.write(block.data(), block.size());
                } catch (...) {
                    m_failure = std::current_exception();
                }
            }
            // Emptied before it is listed as free, because the writer may take it immediately
            // afterwards. Clearing keeps the capacity for the next filling.
            block.clear();
            std::lock_guard lock(m_mutex);
            m_free.push_back(index);
            m_changed.notify_all();
        }
    }

    Sha512Sink m_sha;
    std::array<std::vector<std::uint8_t>, 4> m_blocks;
    std::size_t m_current = 0;
    std::deque<std::size_t> m_full;
    std::deque<std::size_t> m_free;
    bool m_done = false;
    std::exception_ptr m_failure; // written by the hashing thread, read after it joined
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

// Below this many nodes a second thread is not worth starting.
constexpr std::size_t pipelineNodeCount = 4096;

// The sink is a template parameter because ByteSink has no finish. Without the flush, the last
// bytes still in the writer's buffer would be left out of the hash.
template <class Sink>
RevisionID hashRevision(Sink& sink, const RevisionInfo& info, std::span<const SerializedNode> nodes)
{
    RevisionStreamWriter writer(sink);
    writer.add(info);
    writer.add(static_cast<std::uint64_t>(nodes.size()));
    for (const SerializedNode& node : nodes)
        writer.add(node);
    writer.flush();
    return sink.finish();
}

} // namespace

RevisionID computeRevisionID(const RevisionInfo& info, std::span<const SerializedNode> nodes)
{
    if (nodes.size() >= pipelineNodeCount) {
        PipelinedSha512Sink sink;
        return hashRevision(sink, info, nodes);
    }
    Sha512Sink sink;
    return hashRevision(sink, info, nodes);
}

} // namespace quillo
