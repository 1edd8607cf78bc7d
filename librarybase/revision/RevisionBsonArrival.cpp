#include "librarybase/revision/RevisionBsonArrival.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <bson/bson.h>

#include "base/bson/BsonNesting.h"
#include "base/bson/BsonReader.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarybase/serialize/SerializedNodeQuickRead.h"
#include "librarybase/serialize/SerializedNodeWire.h"

namespace quillo {

namespace {

// Longer keys leave the quick path, so that a key is never searched again
// and again while it arrives.
constexpr std::size_t longestKey = 64;

constexpr std::uint8_t documentType = 0x03, arrayType = 0x04;

std::uint32_t lengthAt(std::span<const std::uint8_t> bytes, std::size_t at) { return bsonUint32At(bytes.data() + at); }

// The end of the key that starts at "at" (its NUL); "bytes.size()" while
// it has not all arrived, and "at + longestKey" for a key too long to follow.
std::size_t keyEnd(std::span<const std::uint8_t> bytes, std::size_t at)
{
    const std::size_t limit = std::min(bytes.size(), at + longestKey);
    const void* nul = at < limit ? std::memchr(bytes.data() + at, 0, limit - at) : nullptr;
    if (nul)
        return static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes.data());
    return limit == at + longestKey ? limit : bytes.size();
}

// What follows an element's key.
struct ValueLength {
    enum { known, needMore, unknown } state;
    std::uint64_t length = 0;
};

ValueLength valueLength(std::uint8_t type, std::span<const std::uint8_t> bytes, std::size_t at)
{
    const auto prefixed = [&](std::uint64_t extra) -> ValueLength {
        if (at + 4 > bytes.size())
            return {ValueLength::needMore};
        return {ValueLength::known, extra + lengthAt(bytes, at)};
    };
    switch (type) {
    case 0x06: case 0x0a: case 0x7f: case 0xff: return {ValueLength::known, 0}; // undefined, null, max and min key
    case 0x08: return {ValueLength::known, 1};                                    // boolean
    case 0x10: return {ValueLength::known, 4};                                    // int32
    case 0x01: case 0x09: case 0x11: case 0x12: return {ValueLength::known, 8};  // double, date, timestamp, int64
    case 0x07: return {ValueLength::known, 12};                                   // object id
    case 0x13: return {ValueLength::known, 16};                                   // decimal128
    case 0x02: case 0x0d: case 0x0e: return prefixed(4);                          // string, code, symbol
    case 0x03: case 0x04: case 0x0f: return prefixed(0);                          // document, array, code with scope
    case 0x05: return prefixed(5);                                                // binary
    default: return {ValueLength::unknown};                                       // left to the whole reader
    }
}

} // namespace

struct RevisionBsonArrival::Batch {
    std::vector<std::uint8_t> document; // the node elements, as one document; reused once read
    std::size_t count = 0; // node elements in it
    std::vector<SerializedNode> nodes;
    bool read = false;
};

void RevisionBsonArrival::readBatch(Batch& batch)
{
    // Our own writer's layout is read straight from the bytes; anything
    // else the checked way. The nodes lie one level deeper in the whole document.
    batch.nodes.reserve(batch.count);
    if (SerializedNodeQuickReader().read(batch.document, batch.nodes)) {
        batch.read = true;
        return;
    }
    try {
        batch.nodes = readSerializedNodeElements(batch.document, maxBsonNesting - 1);
        batch.read = true;
    } catch (...) {
        // The whole reader meets the same fault and tells it.
    }
}

RevisionBsonArrival::RevisionBsonArrival(std::size_t batchBytes, bool onWorkers)
    : m_batchBytes(std::max<std::size_t>(batchBytes, 1)), m_onWorkers(onWorkers)
{
}

RevisionBsonArrival::~RevisionBsonArrival() = default;

void RevisionBsonArrival::arrived(std::span<const std::uint8_t> bytes)
{
    if (m_stage == Stage::length) {
        if (bytes.size() < 4)
            return;
        m_stage = lengthAt(bytes, 0) < 5 ? Stage::left : Stage::elements;
        m_position = 4;
    }
    for (;;) {
        const Stage stage = m_stage;
        const std::size_t position = m_position;
        if (m_stage == Stage::elements)
            scanElements(bytes);
        else if (m_stage == Stage::nodes)
            scanNodes(bytes);
        if (m_stage == stage && m_position == position)
            return;
    }
}

std::optional<std::size_t> RevisionBsonArrival::keyAfterType(std::span<const std::uint8_t> bytes)
{
    const std::size_t end = keyEnd(bytes, m_position + 1);
    if (end == bytes.size())
        return std::nullopt;
    if (end == m_position + 1 + longestKey) {
        m_stage = Stage::left;
        return std::nullopt;
    }
    return end;
}

void RevisionBsonArrival::scanElements(std::span<const std::uint8_t> bytes)
{
    while (m_stage == Stage::elements && m_position < bytes.size()) {
        const std::uint8_t type = bytes[m_position];
        if (type == 0) {
            m_stage = Stage::end;
            return;
        }
        const std::optional<std::size_t> end = keyAfterType(bytes);
        if (!end)
            return;
        const std::string_view key(reinterpret_cast<const char*>(bytes.data()) + m_position + 1, *end - m_position - 1);
        const std::size_t value = *end + 1;
        if (key == "nodes" && type == arrayType) {
            if (value + 4 > bytes.size())
                return;
            const std::uint32_t length = lengthAt(bytes, value);
            if (m_sawNodes || length < 5) {
                m_stage = Stage::left;
                return;
            }
            m_sawNodes = true;
            m_nodesValue = value;
            m_nodesEnd = value + length - 1;
            m_position = m_batchStart = value + 4;
            m_stage = Stage::nodes;
            return;
        }
        const ValueLength length = valueLength(type, bytes, value);
        if (length.state == ValueLength::needMore)
            return;
        if (length.state == ValueLength::unknown) {
            m_stage = Stage::left;
            return;
        }
        m_position = value + length.length;
    }
}

void RevisionBsonArrival::scanNodes(std::span<const std::uint8_t> bytes)
{
    while (m_position < bytes.size()) {
        if (m_position == m_nodesEnd) {
            if (bytes[m_position] != 0) {
                m_stage = Stage::left;
                return;
            }
            if (m_batchStart < m_position)
                startBatch(bytes, m_position);
            ++m_position;
            m_stage = Stage::elements;
            return;
        }
        if (bytes[m_position] != documentType) {
            m_stage = Stage::left;
            return;
        }
        const std::optional<std::size_t> end = keyAfterType(bytes);
        if (!end)
            return;
        if (*end + 1 + 4 > bytes.size())
            return;
        const std::uint32_t length = lengthAt(bytes, *end + 1);
        const std::size_t next = *end + 1 + length;
        if (length < 5 || next > m_nodesEnd) {
            m_stage = Stage::left;
            return;
        }
        if (next > bytes.size())
            return;
        m_position = next;
        ++m_batchNodes;
        if (m_position - m_batchStart >= m_batchBytes)
            startBatch(bytes, m_position);
    }
}

void RevisionBsonArrival::startBatch(std::span<const std::uint8_t> bytes, std::size_t end)
{
    // The buffers of batches read by now serve again: fresh ones would cost
    // a page fault per page, each time.
    while (m_joined < m_tasks.size() && !m_tasks[m_joined].running()) {
        m_spare.push_back(std::move(m_batches[m_joined]->document));
        ++m_joined;
    }
    auto batch = std::make_shared<Batch>();
    if (!m_spare.empty()) {
        batch->document = std::move(m_spare.back());
        m_spare.pop_back();
    }
    const std::size_t elements = end - m_batchStart;
    const auto length = static_cast<std::uint32_t>(4 + elements + 1);
    batch->document.resize(length);
    const std::uint32_t little = BSON_UINT32_TO_LE(length);
    std::memcpy(batch->document.data(), &little, 4);
    std::memcpy(batch->document.data() + 4, bytes.data() + m_batchStart, elements);
    batch->document.back() = 0;
    batch->count = m_batchNodes;
    m_batchStart = end;
    m_batchNodes = 0;
    m_batches.push_back(batch);
    if (!m_onWorkers) {
        readBatch(*batch);
        m_spare.push_back(std::move(batch->document));
        return;
    }
    m_tasks.push_back(runTask([batch] {
        try {
            runInWorker([&] { readBatch(*batch); });
        } catch (...) {
            // readBatch keeps its failures; nothing else is expected here.
        }
    }));
    // Only so many batches wait for the pool; the rest waits with the bytes.
    const std::size_t inFlight = std::max<std::size_t>(1, WorkerPool::shared().threadCount());
    while (m_tasks.size() - m_joined > inFlight) {
        m_tasks[m_joined].join();
        m_spare.push_back(std::move(m_batches[m_joined]->document));
        ++m_joined;
    }
}

std::optional<LibraryRevision> RevisionBsonArrival::finish(std::span<const std::uint8_t> document)
{
    arrived(document);
    for (; m_joined < m_tasks.size(); ++m_joined)
        m_tasks[m_joined].join();
    if (m_stage != Stage::end || !m_sawNodes)
        return std::nullopt;
    std::size_t count = 0;
    for (const auto& batch : m_batches) {
        if (!batch->read)
            return std::nullopt;
        count += batch->nodes.size();
    }
    // The document with an empty nodes array checks and reads everything
    // else, as the whole reader would.
    const std::size_t removed = m_nodesEnd + 1 - m_nodesValue - 5;
    const std::uint32_t declared = lengthAt(document, 0);
    if (declared < removed)
        return std::nullopt;
    std::vector<std::uint8_t> rest;
    rest.reserve(document.size() - removed);
    const std::uint32_t restLength = BSON_UINT32_TO_LE(static_cast<std::uint32_t>(declared - removed));
    rest.insert(rest.end(), reinterpret_cast<const std::uint8_t*>(&restLength),
                reinterpret_cast<const std::uint8_t*>(&restLength) + 4);
    rest.insert(rest.end(), document.begin() + 4, document.begin() + static_cast<std::ptrdiff_t>(m_nodesValue));
    rest.insert(rest.end(), {5, 0, 0, 0, 0});
    rest.insert(rest.end(), document.begin() + static_cast<std::ptrdiff_t>(m_nodesEnd + 1), document.end());
    LibraryRevision revision;
    try {
        revision = revisionFromBson(rest);
    } catch (...) {
        return std::nullopt;
    }
    if (!revision.nodes.empty())
        return std::nullopt;
    // Moved straight into the revision's block: no vector of them all first.
    const auto nodes = std::make_shared<SerializedNode[]>(count);
    SerializedNode* next = nodes.get();
    for (const auto& batch : m_batches)
        next = std::move(batch->nodes.begin(), batch->nodes.end(), next);
    revision.nodes = SharedArray<SerializedNode>(nodes, count);
    return revision;
}

} // namespace quillo
