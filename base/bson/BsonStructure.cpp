/*
 * Walks a BSON document with a stack of iterators instead of recursion and returns a message for
 * the first fault found, or nothing. Each round of the loop advances the innermost open document
 * by one element, checks its key and text, and opens the document, array or code scope it holds.
 * Text goes through an eight-bytes-at-a-time ASCII test first, and through libbson's UTF-8 check
 * when that test fails.
 */
#include "base/bson/BsonStructure.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <bson/bson.h>
#include <fmt/format.h>

namespace quillo {

namespace {

// Plain ASCII, eight bytes at a time; a NUL passes only when allowed.
bool plainAscii(const char* text, std::size_t length, bool allowNul)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        // Subtracting 1 from a zero byte borrows and sets its high bit, while 0x41 becomes 0x40
        // and stays clear. A borrow can mark a byte wrongly only above a real zero, so the yes or
        // no answer holds.
        const std::uint64_t zeros = allowNul ? 0 : (word - ones) & ~word;
        if ((word | zeros) & highs) // a high bit set, or a zero byte where none may be
            return false;
    }
    for (; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || (c == 0 && !allowNul))
            return false;
    }
    return true;
}

// The document or array the element holds; null for other elements.
const std::uint8_t* childOf(const bson_iter_t* element, std::uint32_t& size)
{
    const std::uint8_t* child = nullptr;
    size = 0;
    if (BSON_ITER_HOLDS_DOCUMENT(element))
        bson_iter_document(element, &size, &child);
    else if (BSON_ITER_HOLDS_ARRAY(element))
        bson_iter_array(element, &size, &child);
    return child;
}

} // namespace

// Most texts are ASCII: libbson's check only for the others.
bool bsonValidText(const char* text, std::size_t length, bool allowNul)
{
    return text && (plainAscii(text, length, allowNul) || bson_utf8_validate(text, length, allowNul));
}

std::optional<std::string> bsonStructureFault(const std::uint8_t* data, std::size_t length, std::size_t limit)
{
    struct Level {
        bson_iter_t iterator;
        // Iterator offsets count from the start of their own document. With this pointer they
        // become offsets in the whole input: a child at byte 20 with its error at 7 is reported as
        // byte 27.
        const std::uint8_t* start;
    };
    const auto malformedAt = [&](const Level& level) {
        return fmt::format("Malformed BSON document at byte {}.",
                           static_cast<std::size_t>(level.start - data) + level.iterator.err_off);
    };
    std::vector<Level> open(1);
    if (!data || !bson_iter_init_from_data(&open.back().iterator, data, length))
        return std::string("Malformed BSON data");
    open.back().start = data;
    while (!open.empty()) {
        Level& level = open.back();
        bson_iter_t* element = &level.iterator;
        // False means either the end of this document or a broken element; err_off tells them
        // apart. After a normal end the parent goes on behind the element that held the child.
        if (!bson_iter_next(element)) {
            // An element that does not fit stops the walk there.
            if (element->err_off != 0)
                return malformedAt(level);
            open.pop_back();
            continue;
        }
        const std::size_t at = static_cast<std::size_t>(level.start - data) + element->off;
        if (!bsonValidText(bson_iter_key(element), bson_iter_key_len(element), false))
            return fmt::format("The BSON key at byte {} is not UTF-8 text.", at);
        std::uint32_t size = 0;
        const std::uint8_t* child = nullptr;
        if (BSON_ITER_HOLDS_UTF8(element)) {
            const char* text = bson_iter_utf8(element, &size);
            if (!bsonValidText(text, size, true))
                return fmt::format("The BSON string at byte {} is not UTF-8 text.", at);
        } else if (BSON_ITER_HOLDS_CODEWSCOPE(element)) {
            std::uint32_t codeLength = 0;
            const char* code = bson_iter_codewscope(element, &codeLength, &size, &child);
            if (!bsonValidText(code, codeLength, false) || !child)
                return fmt::format("Malformed BSON document at byte {}.", at);
        } else {
            child = childOf(element, size);
            if ((BSON_ITER_HOLDS_DOCUMENT(element) || BSON_ITER_HOLDS_ARRAY(element)) && !child)
                return fmt::format("Malformed BSON document at byte {}.", at);
        }
        if (!child)
            continue;
        // The outermost document counts as a level: with a limit of 3, two more may be open inside
        // it and a third is refused.
        if (open.size() >= limit)
            return fmt::format("The BSON document nests documents and arrays more than {} levels deep.", limit);
        Level inner;
        inner.start = child;
        if (!bson_iter_init_from_data(&inner.iterator, child, size))
            return fmt::format("Malformed BSON document at byte {}.", at);
        // Growing the stack may move its levels, so "level" and "element" must not be used after
        // this; the next round fetches them again.
        open.push_back(inner);
    }
    return std::nullopt;
}

} // namespace quillo
