#pragma once
// The identity of a TLS peer: SHA-256 over the contents of its certificate's
// subjectPublicKey bit string.
#include <array>
#include <cstdint>
#include <span>

#include "core/bytes/AllZero.h"

struct x509_st;

namespace quillo {

using KeyHash = std::array<std::uint8_t, 32>;

// All zero when there is no certificate. Throws when the digest fails.
KeyHash certificateKeyHash(const x509_st* certificate);

// Compares in time independent of the contents.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

} // namespace quillo
