#pragma once
// Interning of the names and texts that readers of serialised nodes produce:
// equal texts share one immutable copy. Nothing is ever removed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "librarybase/node/Text.h"

namespace quillo {

class StringFactory {
public:
    // The shared copy of the text; the first request makes it.
    Text intern(std::string_view text);

    std::size_t size() const { return m_count; }

    // The factory of the calling thread, created empty on first use.
    static StringFactory& forThisThread();

private:
    // Open addressing with linear probing; an empty slot has hash 0 and no text.
    struct Slot {
        std::uint64_t hash = 0;
        Text text;
    };

    static std::uint64_t hashOf(std::string_view text) noexcept;
    void grow();

    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
};

// The calling thread's interned copy of the text.
inline Text str(std::string_view text) { return StringFactory::forThisThread().intern(text); }

} // namespace quillo
