#pragma once
// GPS coordinates given as text: some writers store "48.8566",
// "48 51 23.76" or "52,00000,50,00000,34,01180" in the GPS tags instead of
// three rationals.
#include <cstdint>
#include <span>
#include <string_view>

namespace quillo {

struct CoordinateText {
    double parts[3] = {0, 0, 0}; // degrees, minutes, seconds
    bool negative = false;
    char reference = 0; // a letter given in the text
};

// Whether a coordinate's bytes are a text rather than three rationals:
// printable characters up to a terminator, nothing but zero bytes after it.
// Rationals of a coordinate always hold a zero byte before a non-zero one.
bool isCoordinateText(std::span<const std::uint8_t> data);

// Degrees, minutes and seconds as decimals or fractions, apart by blanks,
// commas, semicolons, "deg" or the degree, minute and second signs; a
// reference letter before or after them. Three decimals with decimal commas
// are read too. Throws for a text that is no coordinate.
CoordinateText readCoordinateText(std::string_view text);

// Whether the bytes are a text that reads as a coordinate.
bool isReadableCoordinateText(std::span<const std::uint8_t> data);

} // namespace quillo
