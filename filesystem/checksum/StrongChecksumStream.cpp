/*
 * Feeds written chunks through an OpenSSL SHA-512/224 context held in a shared state, one worker
 * job per chunk, and copies the finished digest into that state. A stream runs from initialize
 * through its writes to finalize. These calls must follow one another, since they advance a single
 * context in byte order.
 */
#include "filesystem/checksum/StrongChecksumStream.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/evp.h>

#include "core/Assert.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {

struct StrongChecksumStream::State {
    EVP_MD_CTX* context = nullptr;
    StrongChecksum checksum{};
    bool finalized = false;

    State()
    {
        context = EVP_MD_CTX_new();
        // A throwing constructor gets no destructor call, so the context is freed here; freeing
        // null does nothing.
        if (!context || EVP_DigestInit_ex(context, EVP_sha512_224(), nullptr) != 1) {
            EVP_MD_CTX_free(context);
            throw std::runtime_error("Failed to start SHA-512/224 digest");
        }
    }
    ~State() { EVP_MD_CTX_free(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

void StrongChecksumStream::initialize() { m_state = std::make_shared<State>(); }

std::size_t StrongChecksumStream::write(std::span<const std::byte> bytes)
{
    // Returns before the state check, so an empty write is accepted even without a digest or after
    // finalize.
    if (bytes.empty())
        return 0;
    QUILLO_ASSERT(m_state && !m_state->finalized, "Write to a strong checksum stream that is not running");
    EVP_MD_CTX* context = m_state->context;
    bool updated = runInWorker([context, bytes] { return EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1; });
    if (!updated)
        throw std::runtime_error("Did not receive data confirmation from hasher task");
    return bytes.size();
}

void StrongChecksumStream::finalize()
{
    QUILLO_ASSERT(m_state && !m_state->finalized, "Strong checksum stream finalized twice");
    // Set before the worker job, so a failed finish also bars further writes and a second
    // finalize.
    m_state->finalized = true;
    unsigned int length = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_MD_CTX* context = m_state->context;
    bool finished = runInWorker([&] { return EVP_DigestFinal_ex(context, digest, &length) == 1; });
    if (!finished || length != m_state->checksum.size())
        throw std::runtime_error("Did not receive checksum.");
    std::copy_n(digest, length, m_state->checksum.begin());
    // An all-zero value stands for "no checksum yet" in checksum(), so it can't pass as a result.
    if (std::all_of(m_state->checksum.begin(), m_state->checksum.end(), [](std::uint8_t b) { return b == 0; }))
        throw std::runtime_error("Did not receive result checksum");
}

const StrongChecksum& StrongChecksumStream::checksum() const
{
    static const StrongChecksum zero{};
    return m_state ? m_state->checksum : zero;
}

StrongChecksumStream createStrongChecksumStream()
{
    StrongChecksumStream stream;
    stream.initialize();
    return stream;
}

} // namespace quillo
