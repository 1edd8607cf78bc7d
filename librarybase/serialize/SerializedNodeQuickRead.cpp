#include "librarybase/serialize/SerializedNodeQuickRead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <bson/bson.h>

#include "base/bson/BsonReader.h"
#include "base/bson/BsonStructure.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/serialize/SerializedNodeWire.h"

namespace quillo {

// The elements of one document or array, up to its closing 0. Anything
// unexpected throws Unusual.
struct SerializedNodeQuickReader::Elements {
    struct Unusual {};

    enum Type : std::uint8_t {
        float64 = 0x01,
        string = 0x02,
        document = 0x03,
        array = 0x04,
        boolean = 0x08,
        null = 0x0a,
        int32 = 0x10,
        int64 = 0x12,
    };

    const std::uint8_t* at;
    const std::uint8_t* end; // the closing 0

    [[noreturn]] static void unusual() { throw Unusual{}; }
    static void need(bool usual)
    {
        if (!usual)
            unusual();
    }

    bool done() const { return at == end; }
    std::size_t left() const { return static_cast<std::size_t>(end - at); }

    const std::uint8_t* take(std::size_t count)
    {
        need(left() >= count);
        const std::uint8_t* taken = at;
        at += count;
        return taken;
    }

    // The elements of a whole document of exactly these bytes.
    static Elements whole(std::span<const std::uint8_t> bytes)
    {
        need(bytes.size() >= 5 && bsonUint32At(bytes.data()) == bytes.size() && bytes.back() == 0);
        return {bytes.data() + 4, bytes.data() + bytes.size() - 1};
    }

    // The next element's type, its key being exactly "key".
    template <std::size_t N>
    void expect(Type type, const char (&key)[N])
    {
        const std::uint8_t* element = take(1 + N);
        need(element[0] == type && std::memcmp(element + 1, key, N) == 0); // the key's NUL included
    }

    // The next element's type and key; keys other than plain ASCII are left
    // to the checked path.
    std::uint8_t next(std::string_view& key)
    {
        const std::uint8_t type = *take(1);
        // Keys are short: a loop beats a call of memchr.
        const std::uint8_t* start = at;
        for (; at != end && *at != 0; ++at)
            need(*at < 0x80);
        need(at != end);
        key = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(at - start));
        ++at;
        return type;
    }

    // The next element of an array: its key is not read.
    std::uint8_t next()
    {
        std::string_view key;
        return next(key);
    }

    // A document or array value.
    Elements child()
    {
        const std::uint8_t* start = take(4);
        const std::uint32_t length = bsonUint32At(start);
        need(length >= 5 && length - 4 <= left());
        at = start + length;
        need(at[-1] == 0);
        return {start + 4, at - 1};
    }

    // A string's characters, not yet checked to be UTF-8.
    std::string_view uncheckedText()
    {
        const std::uint32_t length = bsonUint32At(take(4));
        const char* characters = reinterpret_cast<const char*>(take(length));
        need(length >= 1 && characters[length - 1] == 0);
        return {characters, length - 1};
    }

    std::string_view text()
    {
        const std::string_view characters = uncheckedText();
        need(bsonValidText(characters.data(), characters.size(), true));
        return characters;
    }

    std::int64_t integer(std::uint8_t type)
    {
        if (type == int32)
            return static_cast<std::int32_t>(bsonUint32At(take(4)));
        need(type == int64);
        std::uint64_t value;
        std::memcpy(&value, take(8), 8);
        return static_cast<std::int64_t>(BSON_UINT64_FROM_LE(value));
    }

    double floating()
    {
        double value;
        std::memcpy(&value, take(8), 8);
        return BSON_DOUBLE_FROM_LE(value);
    }

    NodeID nodeID(std::uint8_t type)
    {
        need(type == string);
        // Its alphabet is plain ASCII: an ID it reads is UTF-8.
        return NodeID::fromString(uncheckedText());
    }
};

bool SerializedNodeQuickReader::read(std::span<const std::uint8_t> document, std::vector<SerializedNode>& nodes)
{
    const std::size_t before = nodes.size();
    try {
        Elements elements = Elements::whole(document);
        while (!elements.done()) {
            Elements::need(elements.next() == Elements::document);
            Elements node = elements.child();
            nodes.push_back(readNode(node));
        }
        return true;
    } catch (...) {
        // Unusual bytes, a refused ID or date, or no memory: the checked path
        // reads them and tells what is wrong.
        nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(before), nodes.end());
        return false;
    }
}

SerializedNode SerializedNodeQuickReader::readNode(Elements& node)
{
    SerializedNode read;
    node.expect(Elements::string, "type");
    read.type = shared(node.uncheckedText());
    node.expect(Elements::int32, "version");
    read.version_ = static_cast<std::int32_t>(node.integer(Elements::int32));
    node.expect(Elements::string, "id");
    read.id = node.nodeID(Elements::string);
    node.expect(Elements::array, "fields");
    Elements fields = node.child();
    Elements::need(node.done());
    m_fields.clear();
    while (!fields.done()) {
        Elements::need(fields.next() == Elements::document);
        Elements field = fields.child();
        field.expect(Elements::string, "name");
        Text name = shared(field.uncheckedText());
        field.expect(Elements::document, "value");
        Elements value = field.child();
        Elements::need(field.done());
        m_fields.push_back({std::move(name), readValue(value)});
    }
    read.fields = SharedArray<SerializedNodeField>(std::move(m_fields));
    m_fields.clear();
    return read;
}

SerializedValue SerializedNodeQuickReader::readValue(Elements& value)
{
    using Kind = SerializedValue::Kind;
    std::string_view key;
    const std::uint8_t type = value.next(key);
    int index = 0;
    while (index < SerializedValue::kindCount && kindName(static_cast<Kind>(index)) != key)
        ++index;
    const auto items = [&](auto&& item) {
        Elements::need(type == Elements::array);
        Elements array = value.child();
        while (!array.done())
            item(array.next(), array);
    };
    SerializedValue read;
    switch (static_cast<Kind>(index)) {
    case Kind::null_:
        Elements::need(type == Elements::null);
        break;
    case Kind::boolean: {
        Elements::need(type == Elements::boolean);
        const std::uint8_t byte = *value.take(1);
        Elements::need(byte <= 1);
        read = SerializedValue(byte == 1);
        break;
    }
    case Kind::integer:
        read = SerializedValue(value.integer(type));
        break;
    case Kind::floating:
        read = SerializedValue(type == Elements::float64 ? value.floating()
                                                         : static_cast<double>(value.integer(type)));
        break;
    case Kind::text:
        Elements::need(type == Elements::string);
        read = SerializedValue(Text(value.text()));
        break;
    case Kind::bytes:
        m_bytes.clear();
        items([&](std::uint8_t itemType, Elements& array) {
            const std::int64_t byte = array.integer(itemType);
            Elements::need(byte >= 0 && byte <= 255);
            m_bytes.push_back(static_cast<std::uint8_t>(byte));
        });
        read = SerializedValue(SerializedValue::Bytes(std::span<const std::uint8_t>(m_bytes)));
        break;
    case Kind::time: {
        Elements::need(type == Elements::document);
        Elements time = value.child();
        time.expect(Elements::int64, "stdTime");
        const std::int64_t stdTime = time.integer(Elements::int64);
        time.expect(Elements::int64, "utcOffset");
        const LocalDateTime local(stdTime, time.integer(Elements::int64));
        Elements::need(time.done() && local.offsetInRange());
        read = SerializedValue(local);
        break;
    }
    case Kind::dateTime:
        Elements::need(type == Elements::string);
        read = SerializedValue(parseDateTimeText(value.text()));
        break;
    case Kind::node:
        read = SerializedValue(value.nodeID(type));
        break;
    case Kind::nodeList:
        Elements::need(type == Elements::array);
        read = SerializedValue(readNodeList(value.child()));
        break;
    case Kind::nodePairList:
        m_pairs.clear();
        items([&](std::uint8_t itemType, Elements& array) {
            Elements::need(itemType == Elements::array);
            Elements pair = array.child();
            const NodeID first = pair.nodeID(pair.next());
            const NodeID second = pair.nodeID(pair.next());
            Elements::need(pair.done());
            m_pairs.emplace_back(first, second);
        });
        read = SerializedValue(SerializedValue::NodePairList(std::span<const NodeIDPair>(m_pairs)));
        break;
    case Kind::stringList:
        m_texts.clear();
        items([&](std::uint8_t itemType, Elements& array) {
            Elements::need(itemType == Elements::string);
            m_texts.emplace_back(array.text());
        });
        read = SerializedValue(SerializedValue::StringList(std::move(m_texts)));
        m_texts.clear();
        break;
    default:
        Elements::unusual();
    }
    Elements::need(value.done());
    return read;
}

// Where the items of an ID list lie as our writer lays it out: item i takes
// 33 bytes and the digits of its key "i", so a chunk's place is known
// without reading the items before it.
struct SerializedNodeQuickReader::IDListLayout {
    static constexpr std::size_t chunk = 4096; // items one worker reads at a time
    static constexpr std::size_t smallestItem = 34;

    static std::size_t offsetOf(std::size_t item)
    {
        std::size_t digits = 0;
        for (std::size_t width = 1, low = 0, high = 10; low < item; ++width, low = high, high *= 10)
            digits += width * (std::min(item, high) - low);
        return 33 * item + digits;
    }

    // The count of items that take exactly "length" bytes; nothing when no count does.
    static std::optional<std::size_t> countOf(std::size_t length)
    {
        std::size_t low = 0, high = length / smallestItem + 1;
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (offsetOf(middle) < length)
                low = middle + 1;
            else
                high = middle;
        }
        return offsetOf(low) == length ? std::optional(low) : std::nullopt;
    }
};

// The chunks of one list, taken in turn by the reading thread and by
// helpers on the pool. A helper that starts late finds none left; the
// reading thread waits only for chunks being read.
struct SerializedNodeQuickReader::IDListChunks {
    const std::uint8_t* items;
    std::size_t count;
    std::size_t chunks;
    std::shared_ptr<NodeID[]> ids;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable allRead;
    std::size_t read = 0;

    void work()
    {
        for (std::size_t chunk; (chunk = next.fetch_add(1)) < chunks;) {
            try {
                readChunk(chunk);
            } catch (...) {
                failed = true;
            }
            const std::lock_guard lock(mutex);
            if (++read == chunks)
                allRead.notify_all();
        }
    }

    // Its items, each read as the list's reader reads it, ending exactly
    // where the next chunk begins: so the chunks read what one pass would.
    void readChunk(std::size_t chunk)
    {
        const std::size_t first = chunk * IDListLayout::chunk;
        const std::size_t last = std::min(count, first + IDListLayout::chunk);
        Elements list{items + IDListLayout::offsetOf(first), items + IDListLayout::offsetOf(last)};
        for (std::size_t i = first; i < last; ++i)
            ids[i] = list.nodeID(list.next());
        Elements::need(list.done());
    }
};

std::optional<SerializedValue::NodeList> SerializedNodeQuickReader::readNodeListInChunks(const Elements& list)
{
    WorkerPool& pool = WorkerPool::shared();
    const std::optional<std::size_t> count = IDListLayout::countOf(list.left());
    if (!count || *count < 2 * IDListLayout::chunk || pool.threadCount() < 2)
        return std::nullopt;
    const auto chunks = std::make_shared<IDListChunks>();
    chunks->items = list.at;
    chunks->count = *count;
    chunks->chunks = (*count + IDListLayout::chunk - 1) / IDListLayout::chunk;
    chunks->ids = std::make_shared<NodeID[]>(*count);
    const std::size_t helpers = std::min<std::size_t>(pool.threadCount(), chunks->chunks) - 1;
    try {
        for (std::size_t i = 0; i < helpers; ++i)
            pool.post([chunks] { chunks->work(); });
    } catch (...) {
        // Fewer helpers: this thread reads what they leave.
    }
    // Returns only when no chunk is being read: helpers read the caller's bytes.
    chunks->work();
    std::unique_lock lock(chunks->mutex);
    chunks->allRead.wait(lock, [&] { return chunks->read == chunks->chunks; });
    if (chunks->failed)
        return std::nullopt;
    return SerializedValue::NodeList(chunks->ids, chunks->count);
}

SerializedValue::NodeList SerializedNodeQuickReader::readNodeList(Elements list)
{
    if (list.left() >= 2 * IDListLayout::chunk * IDListLayout::smallestItem)
        if (std::optional<SerializedValue::NodeList> ids = readNodeListInChunks(list))
            return std::move(*ids);
    // Read in one pass: short, laid out otherwise, or failing somewhere.
    m_ids.clear();
    m_ids.reserve(list.left() / IDListLayout::smallestItem + 1);
    while (!list.done())
        m_ids.push_back(list.nodeID(list.next()));
    return SerializedValue::NodeList(std::span<const NodeID>(m_ids));
}

Text SerializedNodeQuickReader::shared(std::string_view text)
{
    // A text seen before was UTF-8 then.
    for (const Text& known : m_shared)
        if (known.view() == text)
            return known;
    Elements::need(bsonValidText(text.data(), text.size(), true));
    constexpr std::size_t most = 64;
    if (m_shared.size() == most)
        return Text(text);
    return m_shared.emplace_back(text);
}

} // namespace quillo
