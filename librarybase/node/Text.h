#pragma once
// Immutable shared UTF-8 text of node fields. A Text is one pointer to a
// counted block holding the characters; copying it copies the pointer, so
// getters hand texts out without copying characters. The empty text holds
// no block. Counts are atomic: a copy may travel to another thread.
#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quillo {

class Text {
public:
    Text() noexcept = default;
    Text(std::string_view text) : m_block(allocate(text)) {}
    Text(const char* text) : Text(std::string_view(text)) {}
    Text(const std::string& text) : Text(std::string_view(text)) {}

    Text(const Text& other) noexcept : m_block(other.m_block)
    {
        if (m_block)
            m_block->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Text(Text&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    Text& operator=(const Text& other) noexcept
    {
        Text copy(other);
        std::swap(m_block, copy.m_block);
        return *this;
    }
    Text& operator=(Text&& other) noexcept
    {
        std::swap(m_block, other.m_block);
        return *this;
    }
    ~Text() { release(m_block); }

    std::string_view view() const noexcept
    {
        return m_block ? std::string_view(characters(m_block), m_block->size) : std::string_view();
    }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    // Zero-terminated.
    const char* c_str() const noexcept { return m_block ? characters(m_block) : ""; }
    std::size_t size() const noexcept { return m_block ? m_block->size : 0; }
    bool empty() const noexcept { return m_block == nullptr; }

    // Both texts share one block of characters.
    bool sharesWith(const Text& other) const noexcept { return m_block == other.m_block; }

    friend bool operator==(const Text& a, const Text& b) noexcept
    {
        return a.m_block == b.m_block || a.view() == b.view();
    }
    friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == std::string_view(b); }
    friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept { return a.view() <=> b.view(); }
    friend std::strong_ordering operator<=>(const Text& a, std::string_view b) noexcept { return a.view() <=> b; }

private:
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
    };

    static const char* characters(const Block* block) noexcept { return reinterpret_cast<const char*>(block + 1); }
    // Null for the empty text; throws std::length_error beyond 4 GiB.
    static Block* allocate(std::string_view text);
    static void release(Block* block) noexcept
    {
        if (block && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(block);
    }
    static void destroy(Block* block) noexcept;

    Block* m_block = nullptr;
};

// A URL-style path: "/"-separated percent-encoded segments, absolute when it
// starts with "/", empty for no path. Stored like any text; its own type lets
// readers of node fields validate it.
class NodePath : public Text {
public:
    using Text::Text;
    NodePath() noexcept = default;
    explicit NodePath(const Text& text) : Text(text) {}

    bool absolute() const noexcept { return !empty() && view().front() == '/'; }
};

} // namespace quillo

template <>
struct std::hash<quillo::Text> {
    std::size_t operator()(const quillo::Text& text) const noexcept { return std::hash<std::string_view>{}(text.view()); }
};

template <>
struct std::hash<quillo::NodePath> : std::hash<quillo::Text> {};

template <>
struct fmt::formatter<quillo::Text> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const quillo::Text& text, Context& ctx) const
    {
        return fmt::formatter<std::string_view>::format(text.view(), ctx);
    }
};

template <>
struct fmt::formatter<quillo::NodePath> : fmt::formatter<quillo::Text> {};
