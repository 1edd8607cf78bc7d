/*
 * Gives edit runs their diagnostic text and their hash. Both walk the items a run still shows and
 * hand each one to an overload for its type, so the templates stay independent of the item type.
 */
#include "librarybase/revision/Change.h"

#include <fmt/format.h>

#include "core/hash/HashCombine.h"

namespace quillo {

std::string_view changeKindName(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::insert:
        return "insert";
    case ChangeKind::remove:
        return "remove";
    case ChangeKind::match:
        return "match";
    }
    // Reached only by a value outside the enumerators, such as one cast from the number 7.
    return "invalid";
}

std::string itemText(const NodeID& item) { return item.toString(); }

std::string itemText(const NodeIDPair& item) { return fmt::format("({} {})", item.first, item.second); }

std::string itemText(const Text& item)
{
    std::string text = "\"";
    // Quotes and backslashes get a backslash, and bytes below 0x20 become escapes: byte 1 prints
    // as \x01. The unsigned cast matters where char is signed, since UTF-8 bytes from 0x80 up
    // would otherwise be negative and count as control characters.
    for (const char c : item.view()) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            switch (c) {
            case '\n':
                text += "\\n";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\r':
                text += "\\r";
                break;
            default:
                text += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
            }
        } else {
            text += c;
        }
    }
    text += '"';
    return text;
}

namespace {

std::size_t itemHash(const NodeID& item) { return static_cast<std::size_t>(item.toHash()); }
// The factor makes the order count, so (a b) and (b a) normally hash differently.
std::size_t itemHash(const NodeIDPair& item) { return static_cast<std::size_t>(item.first.toHash() * 31 + item.second.toHash()); }
std::size_t itemHash(const Text& item) { return std::hash<std::string_view>{}(item.view()); }

} // namespace

template <class T>
std::string Change<T>::toString() const
{
    std::string text(changeKindName(m_kind));
    // A run with neither count nor items falls through and prints as "match []".
    if (m_length > 0)
        return fmt::format("{} {}", text, m_length);
    text += " [";
    bool first = true;
    for (const T& item : items()) {
        if (!first)
            text += ' ';
        first = false;
        text += itemText(item);
    }
    text += ']';
    return text;
}

template <class T>
std::size_t Change<T>::toHash() const noexcept
{
    // Covers what operator== compares: kind, length and visible items. A run [a b c] with its
    // first item dropped thus hashes like a fresh [b c].
    std::size_t seed = combineHash(static_cast<std::size_t>(m_kind), static_cast<std::size_t>(m_length));
    for (const T& item : items())
        seed = combineHash(seed, itemHash(item));
    return seed;
}

template <class T>
std::string changeListText(const ChangeList<T>& changes)
{
    std::string text = "[";
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (i)
            text += ", ";
        text += changes[i].toString();
    }
    text += ']';
    return text;
}

// The member bodies live here and the header declares these instantiations extern. Another item
// type needs lines here plus its own itemText and itemHash.
template class Change<NodeID>;
template class Change<NodeIDPair>;
template class Change<Text>;
template std::string changeListText(const ChangeList<NodeID>&);
template std::string changeListText(const ChangeList<NodeIDPair>&);
template std::string changeListText(const ChangeList<Text>&);

} // namespace quillo
