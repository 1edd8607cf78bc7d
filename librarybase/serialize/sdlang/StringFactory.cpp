/*
 * Looks texts up in a power-of-two table kept at most half full, so linear probing from the hashed
 * slot ends at the stored copy or at an empty slot to fill.
 */
#include "librarybase/serialize/sdlang/StringFactory.h"

#include <cstring>
#include <utility>

namespace quillo {

std::uint64_t StringFactory::hashOf(std::string_view text) noexcept
{
    // FNV-1a over 8-byte words: names and short texts hash in a few steps.
    std::uint64_t hash = 0xcbf29ce484222325ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0x100000001b3ull;
        hash ^= hash >> 29;
    }
    // Zero padding makes the tails of "a" and "a\0" equal; the size in the seed tells them apart.
    std::uint64_t tail = 0;
    if (i < text.size())
        std::memcpy(&tail, text.data() + i, text.size() - i);
    hash = (hash ^ tail) * 0x100000001b3ull;
    hash ^= hash >> 32;
    hash *= 0x9e3779b97f4a7c15ull;
    return hash | 1; // never 0, the mark of an empty slot
}

Text StringFactory::intern(std::string_view text)
{
    // Runs before the lookup: with 512 texts in 1024 slots, even a repeated text doubles the
    // table.
    if ((m_count + 1) * 2 > m_slots.size())
        grow();
    const std::uint64_t hash = hashOf(text);
    const std::size_t mask = m_slots.size() - 1;
    // The shift drops bit 0, which hashOf forces to 1; keeping it would leave even start slots
    // unused.
    for (std::size_t i = static_cast<std::size_t>(hash >> 7) & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.hash == 0) {
            slot.hash = hash;
            slot.text = Text(text);
            ++m_count;
            return slot.text;
        }
        if (slot.hash == hash && slot.text.view() == text)
            return slot.text;
    }
}

void StringFactory::grow()
{
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(m_slots.empty() ? 1024 : m_slots.size() * 2));
    const std::size_t mask = m_slots.size() - 1;
    for (Slot& slot : old) {
        if (slot.hash == 0)
            continue;
        // Must match intern's start slot. Stored texts are distinct, so none are compared.
        std::size_t i = static_cast<std::size_t>(slot.hash >> 7) & mask;
        while (m_slots[i].hash != 0)
            i = (i + 1) & mask;
        m_slots[i] = std::move(slot);
    }
}

StringFactory& StringFactory::forThisThread()
{
    thread_local StringFactory factory;
    return factory;
}

} // namespace quillo
