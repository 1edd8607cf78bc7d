#include "librarybase/serialize/SerializedNodeQuickRead.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <bson/bson.h>

#include "base/bson/BsonStructure.h"
#include "librarybase/serialize/SerializedNodeWire.h"

namespace quillo {

std::vector<SerializedNode> readSerializedNodeElements(std::span<const std::uint8_t> document, std::size_t nesting)
{
    if (const std::optional<std::string> fault = bsonStructureFault(document.data(), document.size(), nesting))
        throw std::runtime_error(*fault);
    bson_iter_t element;
    if (!bson_iter_init_from_data(&element, document.data(), document.size()))
        throw std::runtime_error("Malformed BSON data");
    std::vector<SerializedNode> nodes;
    while (bson_iter_next(&element))
        nodes.push_back(readSerializedNode(&element));
    return nodes;
}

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

    static std::uint32_t uint32At(const std::uint8_t* bytes)
    {
        std::uint32_t value;
        std::memcpy(&value, bytes, 4);
        return BSON_UINT32_FROM_LE(value);
    }

    // The elements of a whole document of exactly these bytes.
    static Elements whole(std::span<const std::uint8_t> bytes)
    {
        need(bytes.size() >= 5 && uint32At(bytes.data()) == bytes.size() && bytes.back() == 0);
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
        const std::uint32_t length = uint32At(start);
        need(length >= 5 && length - 4 <= left());
        at = start + length;
        need(at[-1] == 0);
        return {start + 4, at - 1};
    }

    // A string's characters, not yet checked to be UTF-8.
    std::string_view uncheckedText()
    {
        const std::uint32_t length = uint32At(take(4));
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
            return static_cast<std::int32_t>(uint32At(take(4)));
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
        m_ids.clear();
        items([&](std::uint8_t itemType, Elements& array) {
            if (m_ids.empty()) // an ID's element takes at least 34 bytes
                m_ids.reserve(array.left() / 34 + 1);
            m_ids.push_back(array.nodeID(itemType));
        });
        read = SerializedValue(SerializedValue::NodeList(std::span<const NodeID>(m_ids)));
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
