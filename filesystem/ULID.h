#pragma once
// 16-byte identifiers: 48-bit big-endian milliseconds since 1970, then 80
// random bits. Written as 26 characters of Crockford base-32.
#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quillo {

struct ULID {
    static constexpr std::string_view Encoding = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static constexpr std::size_t textLength = 26;
    // Ticks (100 ns since 0001-01-01T00:00:00Z) of 1970-01-01T00:00:00Z.
    static constexpr std::int64_t unix_base = 621'355'968'000'000'000;

    alignas(8) std::array<std::uint8_t, 16> data{};

    // A new identifier, strictly above the previous one of this thread
    // while the clock does not go back.
    static ULID generate();

    void encode(char (&out)[textLength]) const;
    std::string toString() const;

    // Throws std::runtime_error for a text of another length than 26, for a
    // character outside the alphabet and for a first character above "7".
    static ULID fromString(std::string_view text);
    // No checks: the caller guarantees 26 characters of the alphabet.
    static ULID fromTrustedString(std::string_view text) noexcept;

    // The two halves as 64-bit words in machine byte order.
    std::uint64_t ldata(std::size_t index) const
    {
        std::uint64_t word;
        std::memcpy(&word, data.data() + index * 8, sizeof word);
        return word;
    }

    // A keyed hash of all sixteen bytes whose key is drawn per process: for
    // hash maps only, never stored or sent.
    std::uint64_t toHash() const;

    bool isEmpty() const { return ldata(0) == 0 && ldata(1) == 0; }

    friend bool operator==(const ULID& a, const ULID& b) { return a.ldata(0) == b.ldata(0) && a.ldata(1) == b.ldata(1); }
    friend std::strong_ordering operator<=>(const ULID& a, const ULID& b)
    {
        return std::memcmp(a.data.data(), b.data.data(), 16) <=> 0;
    }
};

// The generator behind ULID::generate, one per thread. Separate so that the
// clock and the random source can be chosen.
class ULIDGenerator {
public:
    using Clock = std::int64_t (*)(); // current UTC time in ticks

    static std::int64_t systemClock();

    ULIDGenerator(Clock clock, std::uint32_t seed);

    ULID generate();

    const ULID& lastID() const { return m_lastID; }
    void setLastID(const ULID& id) { m_lastID = id; }

private:
    void writeTime(ULID& id) const;
    void drawRandom(ULID& id);
    std::uint64_t draw64();

    Clock m_clock;
    std::mt19937 m_random;
    ULID m_lastID;
};

} // namespace quillo

template <>
struct std::hash<quillo::ULID> {
    std::size_t operator()(const quillo::ULID& id) const noexcept { return static_cast<std::size_t>(id.toHash()); }
};

template <>
struct fmt::formatter<quillo::ULID> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const quillo::ULID& id, Context& ctx) const
    {
        char text[quillo::ULID::textLength];
        id.encode(text);
        return fmt::formatter<std::string_view>::format(std::string_view(text, sizeof text), ctx);
    }
};
