/*
 * Computes strong checksums by streaming a file's whole content through a hasher, and weak ones
 * from a few sampled ranges. Weak requests split by storage: native files go to the native reader,
 * others are opened through the storage layer and read as a stream. The batch function does the
 * same split for many URLs, then merges both groups back into the caller's order. The digest of
 * empty content is kept as a shared constant, against which strong results are checked.
 */
#include "filesystem/checksum/Checksum.h"
#include "base/text/Hex.h"

#include <stdexcept>

#include <openssl/evp.h>

#include "base/storage/Storage.h"
#include "base/storage/StreamCopy.h"
#include "base/storage/VFS.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/NativeWeakChecksum.h"
#include "filesystem/checksum/StrongChecksumStream.h"
#include "filesystem/checksum/WeakChecksumInput.h"

namespace quillo {
namespace {

StrongChecksum digestOfNothing()
{
    StrongChecksum result{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The chain stops at the first failing step, a null context included. The context is freed
    // before the outcome is examined, so the throw below does not leak it.
    bool done = context && EVP_DigestInit_ex(context, EVP_sha512_224(), nullptr) == 1 &&
                EVP_DigestFinal_ex(context, result.data(), &length) == 1 && length == result.size();
    EVP_MD_CTX_free(context);
    if (!done)
        throw std::runtime_error("Failed to compute the SHA-512/224 digest of empty content");
    return result;
}

// Computed at process start; later readers find it ready.
[[maybe_unused]] const StrongChecksum& g_emptyStrongChecksum = emptyStrongChecksum();

} // namespace

const StrongChecksum& emptyStrongChecksum()
{
    // Being local to the function, the value is built on first use, so initializers of other
    // source files may call this at any point of startup. Concurrent first calls are serialized by
    // the language.
    static const StrongChecksum value = digestOfNothing();
    return value;
}

StrongChecksum toStrongChecksum(std::string_view text)
{
    StrongChecksum result{};
    // Guards the indexing below, which reads two characters per byte, 56 in total.
    if (text.size() != result.size() * 2)
        throw std::runtime_error("Checksum string has invalid length");
    for (std::size_t i = 0; i < result.size(); ++i) {
        int high = hexDigitValue(text[2 * i]);
        int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("Invalid hexadecimal digit in checksum string: " + std::string(text));
        // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
        result[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return result;
}

StrongChecksum calculateChecksumNoThread(const URL& url, IOPriority priority)
{
    FileStream input = readFileStream(url, priority);
    // Taken before reading, to be compared with the digest afterwards: content must hash to
    // something other than the empty digest, and no content to exactly that.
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
        // Replaces the exception's type and keeps its message, so callers cannot tell failures
        // apart by type.
        throw std::runtime_error(e.what());
    }
}

WeakChecksum calculateWeakChecksum(const URL& url, IOPriority priority)
{
    if (isNativeFileURL(url))
        return nativeWeakChecksum(url, priority);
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
        // A second failure while closing is swallowed, so that the caller receives the first one.
        // A close that throws after a successful digest passes through here as well.
        try {
            stream.close();
        } catch (...) {
        }
        throw;
    }
}

WeakChecksum calculateWeakChecksum(FileStream& stream)
{
    WeakChecksumInput input(stream.size());
    auto ranges = input.ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // A range at offset 0 is read from the current position, which is why the stream must
        // arrive at its start.
        if (ranges[i].offset != 0)
            stream.seek(ranges[i].offset);
        stream.readExactly(input.bufferOf(i));
    }
    return input.digest();
}

std::vector<WeakChecksumResult> calculateWeakChecksums(std::span<const URL> urls, IOPriority priority)
{
    std::vector<WeakChecksumResult> results(urls.size());
    std::vector<URL> native;
    // Runs parallel to native and holds each file's place in urls. For native, other, native it is
    // {0, 2}, so nativeResults[1] lands in results[2].
    std::vector<std::size_t> nativeIndexes;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        // On a worker thread each file runs in place, one after the other.
        if (isNativeFileURL(urls[i]) && !WorkerPool::onWorkerThread()) {
            native.push_back(urls[i]);
            nativeIndexes.push_back(i);
            continue;
        }
        try {
            results[i].checksum = calculateWeakChecksum(urls[i], priority);
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& e) {
            results[i].error = e.what();
        }
    }
    // Starts after the loop has finished the other files. An empty list returns at once, and
    // otherwise there is one result per URL in the same order, which the merge below relies on.
    std::vector<WeakChecksumResult> nativeResults = nativeWeakChecksums(std::move(native), priority);
    for (std::size_t i = 0; i < nativeResults.size(); ++i)
        results[nativeIndexes[i]] = std::move(nativeResults[i]);
    return results;
}

} // namespace quillo
