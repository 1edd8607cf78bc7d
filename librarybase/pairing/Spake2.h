#pragma once
// SPAKE2 over P-256 with SHA-256, HKDF and HMAC (RFC 9382), on OpenSSL's
// EC API with constant-time scalar multiplication. Secrets are cleared when
// the object goes; nothing here is ever logged.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quillo {

using Spake2Share = std::array<std::uint8_t, 65>;        // uncompressed SEC1 point
using Spake2Confirmation = std::array<std::uint8_t, 32>; // HMAC-SHA256
using Spake2Scalar = std::array<std::uint8_t, 32>;       // big-endian, below the group order

// A received share that is malformed, off the curve or the identity once unmasked.
class InvalidShareError : public std::runtime_error {
public:
    InvalidShareError() : std::runtime_error("Invalid key share") {}
};

class Spake2 {
public:
    enum class Role { a, b };

    struct Keys {
        std::array<std::uint8_t, 16> sharedKey{};  // Ke
        Spake2Confirmation ownConfirmation{};      // to send
        Spake2Confirmation peerConfirmation{};     // to expect
    };

    // "password" is w; the random scalar is drawn from [1, n-1] unless given
    // (test vectors only).
    Spake2(Role role, const Spake2Scalar& password, std::span<const std::uint8_t> identityA,
           std::span<const std::uint8_t> identityB, std::span<const std::uint8_t> aad,
           const Spake2Scalar* fixedScalar = nullptr);
    ~Spake2();
    Spake2(const Spake2&) = delete;
    Spake2& operator=(const Spake2&) = delete;

    // pA for role a, pB for role b.
    const Spake2Share& share() const { return m_share; }

    // Computes K, the transcript and the keys from the other side's share.
    // Throws InvalidShareError. Callable once.
    Keys finish(std::span<const std::uint8_t> peerShare);

    // The shared point K and transcript TT of the last finish (test vectors only).
    const std::vector<std::uint8_t>& transcriptForTests() const { return m_transcript; }

private:
    struct Secrets;
    Role m_role;
    std::unique_ptr<Secrets> m_secrets;
    std::vector<std::uint8_t> m_identityA;
    std::vector<std::uint8_t> m_identityB;
    std::vector<std::uint8_t> m_aad;
    Spake2Share m_share{};
    std::vector<std::uint8_t> m_transcript;
};

// SHA-512 of the text, read as a big-endian number and reduced modulo the
// P-256 group order.
Spake2Scalar spake2PasswordScalar(std::string_view password);

} // namespace quillo
