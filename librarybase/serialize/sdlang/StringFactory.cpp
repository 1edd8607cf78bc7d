#include "librarybase/serialize/sdlang/StringFactory.h"

#include <cstdint>
#include <cstring>

namespace quillo {

std::size_t StringFactory::Hash::operator()(std::string_view text) const noexcept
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
    std::uint64_t tail = 0;
    if (i < text.size())
        std::memcpy(&tail, text.data() + i, text.size() - i);
    hash = (hash ^ tail) * 0x100000001b3ull;
    hash ^= hash >> 32;
    return static_cast<std::size_t>(hash * 0x9e3779b97f4a7c15ull);
}

Text StringFactory::intern(std::string_view text)
{
    if (const auto found = m_map.find(text); found != m_map.end())
        return found->second;
    Text copy(text);
    m_map.emplace(copy.view(), copy);
    return copy;
}

StringFactory& StringFactory::forThisThread()
{
    thread_local StringFactory factory;
    return factory;
}

} // namespace quillo
