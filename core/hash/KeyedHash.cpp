/*
 * Computes SipHash-1-3 over a byte range or two words, under a given key or one drawn once per
 * process. Both sipHash13 forms feed 64-bit words to a SipState and close with a word that carries
 * the length in its top byte. The keyedHash forms add nothing but the key from processHashKey,
 * whose first call draws it.
 */
#include "core/hash/KeyedHash.h"

#include <bit>
#include <cstring>
#include <random>

#include <sys/random.h>

namespace quillo {

namespace {

class SipState {
public:
    explicit SipState(const SipKey& key)
        : v0(key.k0 ^ 0x736f6d6570736575ull),
          v1(key.k1 ^ 0x646f72616e646f6dull),
          v2(key.k0 ^ 0x6c7967656e657261ull),
          v3(key.k1 ^ 0x7465646279746573ull)
    {}

    void absorb(std::uint64_t word)
    {
        // The word enters v3 before the round and v0 after it. The single round per word is the 1
        // in SipHash-1-3; the three in finish are the 3.
        v3 ^= word;
        round();
        v0 ^= word;
    }

    std::uint64_t finish()
    {
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    void round()
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    std::uint64_t v0, v1, v2, v3;
};

std::uint64_t loadWord(const unsigned char* bytes)
{
    std::uint64_t word;
    // memcpy allows any alignment. Words are little-endian by definition, hence the swap on
    // big-endian machines.
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    return word;
}

// The last size (0 to 7) bytes, without a call to memcpy for a variable size.
std::uint64_t loadTail(const unsigned char* bytes, std::size_t size)
{
    std::uint64_t word = 0;
    // The cases fall through to the lower bytes: size 3 gives bytes[2] << 16 | bytes[1] << 8 |
    // bytes[0], and size 0 leaves zero.
    switch (size) {
    case 7:
        word |= std::uint64_t{bytes[6]} << 48;
        [[fallthrough]];
    case 6:
        word |= std::uint64_t{bytes[5]} << 40;
        [[fallthrough]];
    case 5:
        word |= std::uint64_t{bytes[4]} << 32;
        [[fallthrough]];
    case 4:
        word |= std::uint64_t{bytes[3]} << 24;
        [[fallthrough]];
    case 3:
        word |= std::uint64_t{bytes[2]} << 16;
        [[fallthrough]];
    case 2:
        word |= std::uint64_t{bytes[1]} << 8;
        [[fallthrough]];
    case 1:
        word |= std::uint64_t{bytes[0]};
        break;
    default:
        break;
    }
    return word;
}

SipKey drawKey()
{
    SipKey key;
    std::uint64_t words[2];
    // A failed or short read falls back to random_device, whose 32-bit draws are paired into
    // words.
    if (getrandom(words, sizeof words, 0) == static_cast<ssize_t>(sizeof words)) {
        key.k0 = words[0];
        key.k1 = words[1];
    } else {
        std::random_device device;
        key.k0 = std::uint64_t{device()} << 32 | device();
        key.k1 = std::uint64_t{device()} << 32 | device();
    }
    return key;
}

} // namespace

std::uint64_t sipHash13(const SipKey& key, const void* data, std::size_t size) noexcept
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    SipState state(key);
    // Size 19 gives whole 16: two full words, then a last one with 3 tail bytes and 19 in its top
    // byte.
    const std::size_t whole = size & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8)
        state.absorb(loadWord(bytes + i));
    state.absorb(loadTail(bytes + whole, size - whole) | std::uint64_t{size} << 56);
    return state.finish();
}

std::uint64_t sipHash13(const SipKey& key, std::uint64_t low, std::uint64_t high) noexcept
{
    SipState state(key);
    state.absorb(low);
    state.absorb(high);
    state.absorb(std::uint64_t{16} << 56);
    return state.finish();
}

const SipKey& processHashKey() noexcept
{
    // A function-local static is initialised once even when threads race here, so they share one
    // key.
    static const SipKey key = drawKey();
    return key;
}

std::uint64_t keyedHash(const void* data, std::size_t size) noexcept { return sipHash13(processHashKey(), data, size); }

std::uint64_t keyedHash(std::uint64_t low, std::uint64_t high) noexcept
{
    return sipHash13(processHashKey(), low, high);
}

} // namespace quillo
