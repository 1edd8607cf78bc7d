/*
 * Computes a CRC-64 from tables built at compile time. Both update functions advance the same
 * m_state, so bytes and whole 64-bit values can be mixed in one sum, and the result depends on
 * their order. finish() only inverts the state, so a sum can be read and then continued.
 */
#include "base/containers/Crc64.h"

#include <array>

namespace quillo {
namespace {

constexpr std::uint64_t reflectedPolynomial = 0xD800000000000000ull;

using Table = std::array<std::uint64_t, 256>;

// tables[0] advances the state by one byte; tables[k] by one byte followed by
// k zero bytes, so eight bytes are folded in at once.
constexpr std::array<Table, 8> makeTables()
{
    std::array<Table, 8> tables{};
    for (std::uint64_t i = 0; i < 256; ++i) {
        std::uint64_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ reflectedPolynomial : crc >> 1;
        tables[0][i] = crc;
    }
    // Each table depends on the one before it, so k must ascend.
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i)
            tables[k][i] = tables[0][tables[k - 1][i] & 0xFF] ^ (tables[k - 1][i] >> 8);
    return tables;
}

constexpr auto tables = makeTables();
constexpr const Table& table = tables[0];

} // namespace

void Crc64Iso::update(std::span<const std::byte> bytes)
{
    std::uint64_t crc = m_state;
    for (std::byte b : bytes)
        crc = table[(crc ^ std::to_integer<std::uint64_t>(b)) & 0xFF] ^ (crc >> 8);
    m_state = crc;
}

// Gives the same state as update() over the eight bytes of value, lowest first, whatever the
// machine's byte order. The lowest byte has seven more behind it and therefore uses tables[7]; the
// highest has none and uses tables[0].
void Crc64Iso::updateLittleEndian(std::uint64_t value)
{
    const std::uint64_t x = m_state ^ value;
    m_state = tables[7][x & 0xFF] ^ tables[6][(x >> 8) & 0xFF] ^ tables[5][(x >> 16) & 0xFF] ^
              tables[4][(x >> 24) & 0xFF] ^ tables[3][(x >> 32) & 0xFF] ^ tables[2][(x >> 40) & 0xFF] ^
              tables[1][(x >> 48) & 0xFF] ^ tables[0][x >> 56];
}

std::uint64_t crc64Iso(std::span<const std::byte> bytes)
{
    Crc64Iso crc;
    crc.update(bytes);
    return crc.finish();
}

} // namespace quillo
