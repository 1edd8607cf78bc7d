/*
 * Packs the size prefix and the sampled file bytes into one buffer and hashes it with MD5 in a
 * single call. The constructor derives the ranges from the size, and the caller fills the buffer
 * of each range before digest. Bytes left unfilled would be hashed as they stand.
 */
#include "filesystem/checksum/WeakChecksumInput.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace quillo {
namespace {

// Fetched once: an implicit fetch per digest costs more than hashing a small file.
const EVP_MD* md5()
{
    static const EVP_MD* const fetched = [] {
        const EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
        return md ? md : EVP_md5();
    }();
    return fetched;
}

} // namespace

WeakChecksumInput::WeakChecksumInput(std::uint64_t fileSize) : m_fileSize(fileSize)
{
    // The cast keeps the low byte: a size of 300 gives 44, 1, then six zeros.
    for (std::size_t i = 0; i < sizeBytes; ++i)
        m_bytes[i] = static_cast<std::byte>(fileSize >> (8 * i));
    constexpr std::uint64_t sample = sampleSize;
    if (fileSize > 3 * sample) {
        // For 20000 bytes the ranges start at 0, 7952 and 15904; above 12288 bytes they can't
        // overlap.
        m_ranges = {Range{0, sampleSize}, Range{fileSize / 2 - sample / 2, sampleSize},
                    Range{fileSize - sample, sampleSize}};
        m_rangeCount = 3;
    } else if (fileSize > 0) {
        m_ranges[0] = Range{0, static_cast<std::size_t>(fileSize)};
        m_rangeCount = 1;
    }
}

std::span<std::byte> WeakChecksumInput::bufferOf(std::size_t index)
{
    // The index must be below the range count. With three samples, index 2 starts at 8 + 2 * 4096
    // = 8200.
    std::size_t start = sizeBytes;
    for (std::size_t i = 0; i < index; ++i)
        start += m_ranges[i].length;
    return std::span<std::byte>(m_bytes).subspan(start, m_ranges[index].length);
}

WeakChecksum WeakChecksumInput::digest() const
{
    std::size_t length = sizeBytes;
    for (const Range& range : ranges())
        length += range.length;
    WeakChecksum result{};
    unsigned int digestLength = 0;
    if (EVP_Digest(m_bytes.data(), length, result.data(), &digestLength, md5(), nullptr) != 1 ||
        digestLength != result.size())
        throw std::runtime_error("MD5 digest failed");
    return result;
}

} // namespace quillo
