#pragma once
// Interning of the names and texts that readers of serialised nodes produce:
// equal texts share one immutable copy. Nothing is ever removed.
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "librarybase/node/Text.h"

namespace quillo {

class StringFactory {
public:
    // The shared copy of the text; the first request makes it.
    Text intern(std::string_view text);

    std::size_t size() const { return m_map.size(); }

    // The factory of the calling thread, created empty on first use.
    static StringFactory& forThisThread();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept;
    };
    // Keys view the characters of their own value.
    std::unordered_map<std::string_view, Text, Hash, std::equal_to<>> m_map;
};

// The calling thread's interned copy of the text.
inline Text str(std::string_view text) { return StringFactory::forThisThread().intern(text); }

} // namespace quillo
