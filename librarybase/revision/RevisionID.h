#pragma once
// The id of a revision: 64 bytes of SHA-512. All zero means "no revision".
// Its text form is 128 hexadecimal digits, upper case when written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quillo {

struct RevisionID {
    static constexpr std::size_t size = 64;
    static constexpr std::size_t textLength = 2 * size;

    std::array<std::uint8_t, size> bytes{};

    bool isZero() const noexcept;
    // 128 upper-case digits, high nibble first.
    std::string toHexString() const;
    // Accepts either case. Throws for another length than 128 and for a
    // character that is not a hexadecimal digit.
    static RevisionID fromHexString(std::string_view text);

    std::size_t toHash() const noexcept;

    friend bool operator==(const RevisionID&, const RevisionID&) = default;
    friend auto operator<=>(const RevisionID&, const RevisionID&) = default;
};

} // namespace quillo

template <>
struct std::hash<quillo::RevisionID> {
    std::size_t operator()(const quillo::RevisionID& id) const noexcept { return id.toHash(); }
};
