/*
 * Turns raw tag bytes into typed values, with the result type chosen at compile time from the
 * field's format and array length. decodeField checks the byte length first, then readElement
 * takes each element apart and readNumber assembles its bytes in the given byte order. The two
 * helpers check no bounds, so whoever calls them directly must have done so.
 */
#pragma once
// Decoding the raw bytes of a native field into its value. The field is
// fixed when the program is built, so the result type follows its format and
// count: one element for count 1, otherwise a vector of elements; ascii
// fields give their characters as they are (terminator included) and
// undefined fields their bytes.
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "base/metadata/MetadataField.h"

namespace quillo {

// Kept as stored, neither divided nor reduced: 1/2 and 2/4 compare unequal, and the denominator
// may be 0.
template <class T>
struct Rational {
    T nom = 0;
    T denom = 0;

    friend constexpr bool operator==(const Rational&, const Rational&) = default;
};
using URational = Rational<std::uint32_t>;
using SRational = Rational<std::int32_t>;

namespace detail {

// Has no definition of its own, so a format without a specialization below fails to compile.
template <ExifFormat F>
struct ExifElement;
template <> struct ExifElement<ExifFormat::ubyte_> { using type = std::uint8_t; };
template <> struct ExifElement<ExifFormat::ascii> { using type = char; };
template <> struct ExifElement<ExifFormat::uint16> { using type = std::uint16_t; };
template <> struct ExifElement<ExifFormat::uint32> { using type = std::uint32_t; };
template <> struct ExifElement<ExifFormat::urational> { using type = URational; };
template <> struct ExifElement<ExifFormat::byte_> { using type = std::int8_t; };
template <> struct ExifElement<ExifFormat::undefined> { using type = std::uint8_t; };
template <> struct ExifElement<ExifFormat::int16> { using type = std::int16_t; };
template <> struct ExifElement<ExifFormat::int32> { using type = std::int32_t; };
template <> struct ExifElement<ExifFormat::rational> { using type = SRational; };
template <> struct ExifElement<ExifFormat::float_> { using type = float; };
template <> struct ExifElement<ExifFormat::double_> { using type = double; };

// Needs sizeof(T) readable bytes at p, but no alignment, since it goes byte by byte. The bytes 01
// 02 give 258 as big endian and 513 as little endian.
template <class T>
T readNumber(const std::uint8_t* p, Endian endian)
{
    using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                    std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    U raw = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        const std::size_t index = endian == Endian::bigEndian ? i : sizeof(T) - 1 - i;
        raw = static_cast<U>((raw << 8) | p[index]);
    }
    // Reinterprets the collected bits, so that 0xFFFF becomes -1 as int16 and floats keep their
    // exact pattern.
    return std::bit_cast<T>(raw);
}

template <class T>
T readElement(const std::uint8_t* p, Endian endian)
{
    if constexpr (std::is_same_v<T, URational> || std::is_same_v<T, SRational>) {
        using M = decltype(T::nom);
        // The numerator comes first in either byte order; only the bytes within each half are
        // swapped.
        return T{readNumber<M>(p, endian), readNumber<M>(p + 4, endian)};
    } else {
        return readNumber<T>(p, endian);
    }
}

} // namespace detail

template <MetadataField F>
using ExifElementType = typename detail::ExifElement<metadataFormat(F)>::type;

// Must choose by the same conditions as the branches in decodeField. Ascii is tested first, so
// even a one-character ascii field is a string.
template <MetadataField F>
using DecodedFieldType =
    std::conditional_t<metadataFormat(F) == ExifFormat::ascii, std::string,
                       std::conditional_t<metadataArrayLength(F) == 1, ExifElementType<F>,
                                          std::vector<ExifElementType<F>>>>;

template <MetadataField F>
DecodedFieldType<F> decodeField(std::span<const std::uint8_t> bytes, Endian endian)
{
    using Element = ExifElementType<F>;
    constexpr std::size_t size = metadataFormatSize(metadataFormat(F));
    static_assert(size > 0, "a field of format oecf has no value");
    constexpr std::size_t count = metadataArrayLength(F);
    // A length of 0 means the field has no fixed count; then neither check is compiled in and
    // input of any size is accepted.
    if constexpr (count == 1) {
        if (bytes.size() != size)
            throw std::runtime_error("Metadata size mismatch.");
    } else if constexpr (count > 1) {
        if (bytes.size() != count * size)
            throw std::runtime_error("Metadata array size mismatch.");
    }
    if constexpr (metadataFormat(F) == ExifFormat::ascii) {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    } else if constexpr (count == 1) {
        return detail::readElement<Element>(bytes.data(), endian);
    } else {
        // Rounds down for fields without a fixed count: 7 bytes of uint16 give 3 elements and the
        // last byte is dropped. Empty input gives an empty vector.
        const std::size_t n = bytes.size() / size;
        std::vector<Element> values;
        values.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            values.push_back(detail::readElement<Element>(bytes.data() + i * size, endian));
        return values;
    }
}

} // namespace quillo
