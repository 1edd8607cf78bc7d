/*
 * Finds, replaces and hashes the named fields of a serialized node. findField and setField both
 * search from the front by exact bytes, so with repeated names they agree on the first one.
 * setField leaves the shared array alone: it edits a vector copy and then puts a new array in its
 * place.
 */
#include "librarybase/serialize/SerializedNode.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/hash/HashCombine.h"

namespace quillo {

std::string SerializedNodeField::toString() const { return fmt::format("{}: {}", name.view(), value.toString()); }

std::size_t SerializedNodeField::toHash() const noexcept
{
    return combineHash(std::hash<std::string_view>{}(name.view()), value.toHash());
}

bool fieldNameLess(std::string_view a, std::string_view b) noexcept
{
    // std::string_view compares chars through char_traits<char>, which orders
    // them as unsigned char.
    return a < b;
}

const SerializedValue* SerializedNode::findField(std::string_view name) const noexcept
{
    // A linear search, since arrays read from JSON or BSON keep their stored order and need not be
    // sorted.
    for (const SerializedNodeField& field : fields)
        if (field.name.view() == name)
            return &field.value;
    return nullptr;
}

void SerializedNode::throwUnknownField(std::string_view name)
{
    throw std::runtime_error("Unknown field: " + std::string(name));
}

void SerializedNode::setField(std::string_view name, SerializedValue value)
{
    std::vector<SerializedNodeField> updated(fields.begin(), fields.end());
    const auto same = std::find_if(updated.begin(), updated.end(),
                                   [&](const SerializedNodeField& field) { return field.name.view() == name; });
    if (same != updated.end()) {
        same->value = std::move(value);
    } else {
        // With fields a and c, setting b stops at c and goes in before it; setting d finds
        // nothing, and end() appends it.
        const auto after = std::find_if(updated.begin(), updated.end(), [&](const SerializedNodeField& field) {
            return fieldNameLess(name, field.name.view());
        });
        updated.insert(after, SerializedNodeField{Text(name), std::move(value)});
    }
    // The old array goes with its last owner, so a pointer findField returned earlier must not be
    // used after this.
    fields = SharedArray<SerializedNodeField>(std::move(updated));
}

std::size_t SerializedNode::toHash() const noexcept
{
    // Takes in the same members that operator== compares, so equal nodes hash alike.
    std::size_t seed = std::hash<std::string_view>{}(type.view());
    seed = combineHash(seed, std::hash<std::int32_t>{}(version_));
    seed = combineHash(seed, static_cast<std::size_t>(id.toHash()));
    for (const SerializedNodeField& field : fields)
        seed = combineHash(seed, field.toHash());
    return seed;
}

} // namespace quillo
