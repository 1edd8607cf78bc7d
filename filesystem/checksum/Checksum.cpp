#include "filesystem/checksum/Checksum.h"
#include "base/text/Hex.h"

#include <stdexcept>

#include <openssl/evp.h>

#include "base/storage/Storage.h"
#include "base/storage/StreamCopy.h"
#include "base/storage/VFS.h"
#include "filesystem/checksum/StrongChecksumStream.h"

namespace quillo {
namespace {

StrongChecksum digestOfNothing()
{
    StrongChecksum result{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool done = context && EVP_DigestInit_ex(context, EVP_sha512_224(), nullptr) == 1 &&
                EVP_DigestFinal_ex(context, result.data(), &length) == 1 && length == result.size();
    EVP_MD_CTX_free(context);
    if (!done)
        throw std::runtime_error("Failed to compute the SHA-512/224 digest of empty content");
    return result;
}

// Computed at process start; later readers find it ready.
[[maybe_unused]] const StrongChecksum& g_emptyStrongChecksum = emptyStrongChecksum();

class MD5 {
public:
    MD5() : m_context(EVP_MD_CTX_new())
    {
        if (!m_context || EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1)
            throw std::runtime_error("Failed to start MD5 digest");
    }
    ~MD5() { EVP_MD_CTX_free(m_context); }
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    void update(const void* data, std::size_t size)
    {
        if (EVP_DigestUpdate(m_context, data, size) != 1)
            throw std::runtime_error("MD5 digest failed");
    }
    WeakChecksum finish()
    {
        WeakChecksum result{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context, result.data(), &length) != 1 || length != result.size())
            throw std::runtime_error("MD5 digest failed");
        return result;
    }

private:
    EVP_MD_CTX* m_context;
};

} // namespace

const StrongChecksum& emptyStrongChecksum()
{
    static const StrongChecksum value = digestOfNothing();
    return value;
}

StrongChecksum toStrongChecksum(std::string_view text)
{
    StrongChecksum result{};
    if (text.size() != result.size() * 2)
        throw std::runtime_error("Checksum string has invalid length");
    for (std::size_t i = 0; i < result.size(); ++i) {
        int high = hexDigitValue(text[2 * i]);
        int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("Invalid hexadecimal digit in checksum string: " + std::string(text));
        result[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return result;
}

StrongChecksum calculateChecksumNoThread(const URL& url, IOPriority priority)
{
    FileStream input = readFileStream(url, priority);
    bool empty = input.empty();
    StrongChecksumStream hasher = createStrongChecksumStream();
    copyStreamConcurrent(input, [&hasher](std::span<const std::byte> chunk) { hasher.write(chunk); });
    input.close();
    hasher.finalize();
    const StrongChecksum& result = hasher.checksum();
    // Only a file that changed while it was read gets here.
    if (empty != (result == emptyStrongChecksum()))
        throw std::runtime_error("calculateChecksumNoThread resulted in invalid checksum");
    return result;
}

StrongChecksum calculateChecksum(const URL& url, IOPriority priority)
{
    try {
        return calculateChecksumNoThread(url, priority);
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

WeakChecksum calculateWeakChecksum(const URL& url, IOPriority priority)
{
    StorageNode node = lookupFileNode(url);
    if (!node)
        throw std::runtime_error("Could not find file for weak checksum computation at " + url.toString());
    FileStream stream = node.open(FileMode::read, priority);
    if (!stream.isOpen())
        throw std::runtime_error("Could not open file for weak checksum computation at " + url.toString());
    try {
        WeakChecksum result = calculateWeakChecksum(stream);
        stream.close();
        return result;
    } catch (...) {
        try {
            stream.close();
        } catch (...) {
        }
        throw;
    }
}

WeakChecksum calculateWeakChecksum(FileStream& stream)
{
    constexpr std::uint64_t sample = 4096;
    std::uint64_t size = stream.size();
    MD5 digest;
    std::uint8_t sizeBytes[8];
    for (int i = 0; i < 8; ++i)
        sizeBytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
    digest.update(sizeBytes, sizeof sizeBytes);
    if (size > 3 * sample) {
        std::byte buffer[sample];
        const std::uint64_t offsets[] = {0, size / 2 - sample / 2, size - sample};
        for (std::uint64_t offset : offsets) {
            if (offset != 0)
                stream.seek(offset);
            stream.readExactly(buffer);
            digest.update(buffer, sample);
        }
    } else {
        std::byte buffer[3 * sample];
        std::span<std::byte> content(buffer, static_cast<std::size_t>(size));
        stream.readExactly(content);
        digest.update(buffer, content.size());
    }
    return digest.finish();
}

} // namespace quillo
