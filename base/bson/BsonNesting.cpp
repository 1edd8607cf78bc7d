#include "base/bson/BsonNesting.h"

#include <stdexcept>
#include <vector>

#include <bson/bson.h>
#include <fmt/format.h>

namespace quillo {

void checkBsonNesting(const std::uint8_t* data, std::size_t length, std::size_t limit)
{
    // One iterator per open level; libbson's iterators check every length
    // against the bytes that hold it. Each sits in a struct: a vector of
    // bson_iter_t would lose the alignment libbson declares on the typedef.
    struct Level {
        bson_iter_t iterator;
    };
    std::vector<Level> open(1);
    if (!data || !bson_iter_init_from_data(&open.back().iterator, data, length))
        return;
    while (!open.empty()) {
        bson_iter_t* iterator = &open.back().iterator;
        if (!bson_iter_next(iterator)) {
            open.pop_back();
            continue;
        }
        bson_iter_t inner;
        bool nested = false;
        switch (bson_iter_type(iterator)) {
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY:
            nested = bson_iter_recurse(iterator, &inner);
            break;
        case BSON_TYPE_CODEWSCOPE: {
            std::uint32_t codeLength = 0;
            std::uint32_t scopeLength = 0;
            const std::uint8_t* scope = nullptr;
            bson_iter_codewscope(iterator, &codeLength, &scopeLength, &scope);
            nested = scope && bson_iter_init_from_data(&inner, scope, scopeLength);
            break;
        }
        default:
            break;
        }
        if (!nested)
            continue;
        if (open.size() >= limit)
            throw std::runtime_error(
                fmt::format("The BSON document nests documents and arrays more than {} levels deep.", limit));
        open.push_back(Level{inner});
    }
}

} // namespace quillo
