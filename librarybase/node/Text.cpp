/*
 * Builds and frees the single heap block behind a non-empty Text: the header, then the characters
 * and a terminating zero in one allocation.
 */
#include "librarybase/node/Text.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace quillo {

Text::Block* Text::allocate(std::string_view text)
{
    if (text.empty())
        return nullptr;
    if (text.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("Text too long for a node field.");
    void* memory = ::operator new(sizeof(Block) + text.size() + 1);
    // The count starts at 1 for the Text being constructed.
    auto* block = new (memory) Block{{1}, static_cast<std::uint32_t>(text.size())};
    char* chars = reinterpret_cast<char*>(block + 1);
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    return block;
}

void Text::destroy(Block* block) noexcept
{
    // Placement new built the header, so its destructor runs by hand.
    block->~Block();
    ::operator delete(block);
}

} // namespace quillo
