/*
 * Hashes a certificate's public key with SHA-256 and compares byte ranges without stopping at the
 * first difference.
 */
#include "base/net/KeyHash.h"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace quillo {

KeyHash certificateKeyHash(const x509_st* certificate)
{
    KeyHash hash{};
    if (!certificate)
        return hash;
    unsigned int length = 0;
    if (X509_pubkey_digest(certificate, EVP_sha256(), hash.data(), &length) != 1 || length != hash.size())
        throw std::runtime_error("Failed to compute public key hash.");
    return hash;
}

bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    // CRYPTO_memcmp takes one length for both ranges, so unequal sizes must be ruled out first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace quillo
