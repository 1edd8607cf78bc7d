#pragma once
// A limit on how deeply the documents and arrays of a BSON document from
// outside nest, checked without recursion before anything walks it
// recursively (libbson's own validation does).
#include <cstddef>
#include <cstdint>

namespace quillo {

// Every record we store nests far less; the top document is level 1.
constexpr std::size_t maxBsonNesting = 64;

// Throws std::runtime_error when the documents and arrays in the BSON bytes
// (code scopes included) nest deeper than the limit. What cannot be read is
// skipped: validating the structure is left to the caller.
void checkBsonNesting(const std::uint8_t* data, std::size_t length, std::size_t limit = maxBsonNesting);

} // namespace quillo
