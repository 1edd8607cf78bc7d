/*
 * Creates identifiers that sort by time and converts them to and from text. A new one comes from
 * the calling thread's own generator, which writes the clock's milliseconds into the first six
 * bytes and fills the other ten with random bits, or with the previous identifier plus one within
 * the same millisecond. The generator therefore depends on the last identifier it remembers.
 * Encoding and decoding are mirror images that regroup 128 bits into 5-bit digits and back, with a
 * checked and an unchecked way into the decoder.
 */
#include "filesystem/ULID.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/hash/KeyedHash.h"

namespace quillo {

namespace {

constexpr std::uint8_t invalidDigit = 255;

constexpr std::array<std::uint8_t, 256> makeDecodeTable()
{
    std::array<std::uint8_t, 256> table{};
    // Zero is a valid digit, so unlisted characters need a value above 31. Lower-case letters are
    // not in the alphabet and stay invalid.
    table.fill(invalidDigit);
    for (std::size_t i = 0; i < ULID::Encoding.size(); ++i)
        table[static_cast<unsigned char>(ULID::Encoding[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr std::array<std::uint8_t, 256> decodeTable = makeDecodeTable();

std::uint32_t unpredictableSeed()
{
    std::random_device device;
    std::seed_seq sequence{device(), device(), device(), device()};
    std::uint32_t seed;
    sequence.generate(&seed, &seed + 1);
    return seed;
}

ULIDGenerator& threadGenerator()
{
    // One generator per thread needs no lock, but identifiers made by different threads within one
    // millisecond have no defined order among themselves.
    thread_local ULIDGenerator generator(&ULIDGenerator::systemClock, unpredictableSeed());
    return generator;
}

} // namespace

ULID ULID::generate() { return threadGenerator().generate(); }

// Writes exactly 26 characters and no terminating zero. They have room for 130 bits, so the first
// carries just 3. The time fills the first 10 characters and the random part the other 16.
void ULID::encode(char (&out)[textLength]) const
{
    const auto& b = data;
    const char* e = Encoding.data();
    out[0] = e[b[0] >> 5];
    out[1] = e[b[0] & 31];
    out[2] = e[b[1] >> 3];
    // A digit that straddles two bytes: with b[1] = 0x07 and b[2] = 0xC0 it is 7 << 2 | 3 = 31,
    // written "Z".
    out[3] = e[(b[1] & 7) << 2 | b[2] >> 6];
    out[4] = e[(b[2] >> 1) & 31];
    out[5] = e[(b[2] & 1) << 4 | b[3] >> 4];
    out[6] = e[(b[3] & 15) << 1 | b[4] >> 7];
    out[7] = e[(b[4] >> 2) & 31];
    out[8] = e[(b[4] & 3) << 3 | b[5] >> 5];
    out[9] = e[b[5] & 31];
    out[10] = e[b[6] >> 3];
    out[11] = e[(b[6] & 7) << 2 | b[7] >> 6];
    out[12] = e[(b[7] >> 1) & 31];
    out[13] = e[(b[7] & 1) << 4 | b[8] >> 4];
    out[14] = e[(b[8] & 15) << 1 | b[9] >> 7];
    out[15] = e[(b[9] >> 2) & 31];
    out[16] = e[(b[9] & 3) << 3 | b[10] >> 5];
    out[17] = e[b[10] & 31];
    out[18] = e[b[11] >> 3];
    out[19] = e[(b[11] & 7) << 2 | b[12] >> 6];
    out[20] = e[(b[12] >> 1) & 31];
    out[21] = e[(b[12] & 1) << 4 | b[13] >> 4];
    out[22] = e[(b[13] & 15) << 1 | b[14] >> 7];
    out[23] = e[(b[14] >> 2) & 31];
    out[24] = e[(b[14] & 3) << 3 | b[15] >> 5];
    out[25] = e[b[15] & 31];
}

std::string ULID::toString() const
{
    char text[textLength];
    encode(text);
    return std::string(text, textLength);
}

namespace {

// The identifier of 26 characters, looked up in place: copying the digits
// to an array first is twice as slow. "seen" gathers the bits of every
// digit, so that one above 31 tells of a character outside the alphabet.
ULID decodeULIDText(const unsigned char* chars, unsigned& seen) noexcept
{
    const auto d = [chars](std::size_t i) -> unsigned { return decodeTable[chars[i]]; };
    ULID id;
    auto& b = id.data;
    // The casts drop the bits that belong to the neighbouring byte. A d(3) of 31 leaves 7 in b[1]
    // and 0xC0 in b[2]. A d(0) above 7 would lose its upper bits unnoticed, hence the range check
    // in fromString.
    b[0] = static_cast<std::uint8_t>(d(0) << 5 | d(1));
    b[1] = static_cast<std::uint8_t>(d(2) << 3 | d(3) >> 2);
    b[2] = static_cast<std::uint8_t>(d(3) << 6 | d(4) << 1 | d(5) >> 4);
    b[3] = static_cast<std::uint8_t>(d(5) << 4 | d(6) >> 1);
    b[4] = static_cast<std::uint8_t>(d(6) << 7 | d(7) << 2 | d(8) >> 3);
    b[5] = static_cast<std::uint8_t>(d(8) << 5 | d(9));
    b[6] = static_cast<std::uint8_t>(d(10) << 3 | d(11) >> 2);
    b[7] = static_cast<std::uint8_t>(d(11) << 6 | d(12) << 1 | d(13) >> 4);
    b[8] = static_cast<std::uint8_t>(d(13) << 4 | d(14) >> 1);
    b[9] = static_cast<std::uint8_t>(d(14) << 7 | d(15) << 2 | d(16) >> 3);
    b[10] = static_cast<std::uint8_t>(d(16) << 5 | d(17));
    b[11] = static_cast<std::uint8_t>(d(18) << 3 | d(19) >> 2);
    b[12] = static_cast<std::uint8_t>(d(19) << 6 | d(20) << 1 | d(21) >> 4);
    b[13] = static_cast<std::uint8_t>(d(21) << 4 | d(22) >> 1);
    b[14] = static_cast<std::uint8_t>(d(22) << 7 | d(23) << 2 | d(24) >> 3);
    b[15] = static_cast<std::uint8_t>(d(24) << 5 | d(25));
    seen = 0;
    for (std::size_t i = 0; i < ULID::textLength; ++i)
        seen |= d(i);
    return id;
}

} // namespace

ULID ULID::fromString(std::string_view text)
{
    // Has to come before decoding, which reads 26 characters without looking at the length.
    if (text.size() != textLength)
        throw std::runtime_error("ULID must have a length of 26 characters.");
    unsigned seen = 0;
    const ULID id = decodeULIDText(reinterpret_cast<const unsigned char*>(text.data()), seen);
    // Digits of the alphabet use five bits, so OR-ing them cannot exceed 31, while one invalid
    // character brings in 255.
    if (seen > 31)
        throw std::runtime_error("ULID contains a character outside the Crockford base-32 alphabet.");
    // The first character carries only the top 3 bits of 128.
    if (text[0] > '7')
        throw std::runtime_error("ULID is out of range: its first character must be 0 to 7.");
    return id;
}

ULID ULID::fromTrustedString(std::string_view text) noexcept
{
    unsigned seen = 0;
    return decodeULIDText(reinterpret_cast<const unsigned char*>(text.data()), seen);
}

std::uint64_t ULID::toHash() const
{
    // Ids come from catalogs and peers: an unkeyed mix lets anyone make any
    // number of ids with one hash.
    return keyedHash(ldata(0), ldata(1));
}

std::int64_t ULIDGenerator::systemClock()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return ULID::unix_base + std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(sinceEpoch).count();
}

ULIDGenerator::ULIDGenerator(Clock clock, std::uint32_t seed) : m_clock(clock), m_random(seed) {}

// Ten thousand ticks make a millisecond. The highest byte goes first, so that comparing bytes
// compares times: 256 ms gives data[4] = 1 and data[5] = 0.
void ULIDGenerator::writeTime(ULID& id) const
{
    const std::int64_t millis = (m_clock() - ULID::unix_base) / 10'000;
    const auto bits = static_cast<std::uint64_t>(millis);
    for (std::size_t i = 0; i < 6; ++i)
        id.data[i] = static_cast<std::uint8_t>(bits >> (8 * (5 - i)));
}

std::uint64_t ULIDGenerator::draw64()
{
    // Two statements fix which draw becomes the high half; in a single expression the order would
    // be unspecified, and a given seed could yield different identifiers.
    const std::uint64_t high = m_random();
    const std::uint64_t low = m_random();
    return high << 32 | low;
}

void ULIDGenerator::drawRandom(ULID& id)
{
    const std::uint64_t a = draw64();
    const std::uint64_t b = draw64();
    // Eight bytes come from a and two from b, whose remaining 48 bits are dropped.
    for (std::size_t i = 0; i < 8; ++i)
        id.data[6 + i] = static_cast<std::uint8_t>(a >> (8 * i));
    id.data[14] = static_cast<std::uint8_t>(b);
    id.data[15] = static_cast<std::uint8_t>(b >> 8);
}

ULID ULIDGenerator::generate()
{
    ULID id;
    writeTime(id);
    // Captures id by reference, so each call compares the time most recently written, also in the
    // waiting loop below.
    const auto sameMillisecond = [&] { return std::memcmp(id.data.data(), m_lastID.data.data(), 6) == 0; };
    // Any other time gets fresh random bits, even an earlier one after the clock was set back; the
    // result then sorts below the previous identifier.
    if (!sameMillisecond()) {
        drawRandom(id);
    } else {
        std::memcpy(id.data.data() + 6, m_lastID.data.data() + 6, 10);
        bool carry = true;
        // Adds one to the 80-bit number in bytes 6 to 15, starting at the last. A byte that wraps
        // to zero passes the carry on: 01 FF becomes 02 00. A carry left after byte 6 means that
        // the ten bytes were all FF.
        for (std::size_t i = 16; carry && i-- > 6;)
            carry = ++id.data[i] == 0;
        if (carry) {
            // The random part is exhausted for this millisecond: wait for the next.
            do {
                std::this_thread::yield();
                writeTime(id);
            } while (sameMillisecond());
            drawRandom(id);
        }
    }
    // The next call compares with this value and counts on from it, so it must be stored after the
    // random part is final.
    m_lastID = id;
    return id;
}

} // namespace quillo
