#pragma once
// Hashing for hash maps whose keys come from outside (files, catalogs,
// peers): SipHash-1-3 under a key drawn at random once per process, so that
// nobody can craft keys that all land in one bucket. The values differ from
// process to process: never store or send them, and never let anything
// written depend on the order of a map hashed with them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillo {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// SipHash-1-3 of size bytes.
std::uint64_t sipHash13(const SipKey& key, const void* data, std::size_t size) noexcept;
// SipHash-1-3 of 16 bytes given as two little-endian words: the same value
// as the byte form of those 16 bytes, without the loop.
std::uint64_t sipHash13(const SipKey& key, std::uint64_t low, std::uint64_t high) noexcept;

// The process's key, drawn from the system's random source on first use.
const SipKey& processHashKey() noexcept;

// Under the process's key.
std::uint64_t keyedHash(const void* data, std::size_t size) noexcept;
std::uint64_t keyedHash(std::uint64_t low, std::uint64_t high) noexcept;
inline std::uint64_t keyedHash(std::string_view text) noexcept { return keyedHash(text.data(), text.size()); }

// The hasher for maps keyed by outside texts or byte strings. Transparent:
// with std::equal_to<> a map of std::string finds by std::string_view.
struct KeyedHash {
    using is_transparent = void;

    std::size_t operator()(std::string_view text) const noexcept { return static_cast<std::size_t>(keyedHash(text)); }
    template <std::size_t N>
    std::size_t operator()(const std::array<std::uint8_t, N>& bytes) const noexcept
    {
        return static_cast<std::size_t>(keyedHash(bytes.data(), N));
    }
};

} // namespace quillo
