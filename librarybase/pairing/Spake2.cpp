/*
 * Runs one side of a SPAKE2 exchange on P-256, by which two devices that know the same password
 * agree on a key. spake2PasswordScalar turns the password into a number, the constructor makes the
 * share to send, and finish combines the peer's share into the shared key and two confirmations.
 * An object serves one exchange: finish works once. Secrets stay in Secrets and the transcript
 * until the destructor wipes them.
 */
#include "librarybase/pairing/Spake2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/sha.h>

namespace quillo {

namespace {

// The P-256 constants of RFC 9382, compressed.
constexpr std::uint8_t pointM[33] = {0x02, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d,
                                     0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99, 0x3b, 0x64, 0xe1, 0x6e, 0xf3,
                                     0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f};
// Role a blinds its share with M and unmasks the peer's with N; role b does the reverse.
constexpr std::uint8_t pointN[33] = {0x03, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d,
                                     0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07, 0x19, 0xc6, 0x29, 0xd7, 0x01,
                                     0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("SPAKE2 failed: ") + what); }

// For OpenSSL calls that return 1 on success. Those that return a length are compared at the call
// instead.
void check(int ok, const char* what)
{
    if (ok != 1)
        fail(what);
}

// Clears the number before freeing it, as these hold the password and the scalar.
struct BnDeleter {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
struct PointDeleter {
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Point = std::unique_ptr<EC_POINT, PointDeleter>;
// The curve's parameters are public, so a plain free is enough.
struct GroupDeleter {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct CtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Reads the bytes as a big-endian number and flags it for OpenSSL's constant-time paths. An empty
// span gives zero, which the constructor uses to get a flagged number to fill.
Bn secretNumber(std::span<const std::uint8_t> bytes)
{
    Bn number(BN_secure_new());
    if (!number)
        fail("memory");
    BN_set_flags(number.get(), BN_FLG_CONSTTIME);
    if (!BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), number.get()))
        fail("number");
    return number;
}

// Eight bytes, lowest first: 65 becomes 41 00 00 00 00 00 00 00 in hex.
void appendLength(std::vector<std::uint8_t>& out, std::size_t length)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
}

// The length in front keeps neighbouring fields apart: "ab", "c" and "a", "bc" would otherwise
// give the same transcript.
void appendField(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes)
{
    appendLength(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

} // namespace

struct Spake2::Secrets {
    std::unique_ptr<EC_GROUP, GroupDeleter> group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)};
    std::unique_ptr<BN_CTX, CtxDeleter> context{BN_CTX_secure_new()};
    Bn password; // w
    Bn scalar;   // x or y
    Spake2Scalar passwordBytes{};
    bool finished = false;

    Point newPoint()
    {
        Point point(EC_POINT_new(group.get()));
        if (!point)
            fail("memory");
        return point;
    }

    Point constant(const std::uint8_t (&bytes)[33])
    {
        Point point = newPoint();
        check(EC_POINT_oct2point(group.get(), point.get(), bytes, sizeof bytes, context.get()), "constant");
        return point;
    }

    // scalar * point, with the constant-time ladder (one point, no generator term).
    Point multiply(const EC_POINT* point, const BIGNUM* factor)
    {
        Point result = newPoint();
        check(EC_POINT_mul(group.get(), result.get(), nullptr, point, factor, context.get()), "multiplication");
        return result;
    }

    Point multiplyGenerator(const BIGNUM* factor)
    {
        Point result = newPoint();
        check(EC_POINT_mul(group.get(), result.get(), factor, nullptr, nullptr, context.get()), "multiplication");
        return result;
    }

    // Writes 04, x and y. The point at infinity would encode to a single byte and so fails the
    // length comparison.
    Spake2Share encode(const EC_POINT* point)
    {
        Spake2Share bytes{};
        if (EC_POINT_point2oct(group.get(), point, POINT_CONVERSION_UNCOMPRESSED, bytes.data(), bytes.size(),
                               context.get()) != bytes.size())
            fail("encoding");
        return bytes;
    }
};

Spake2::Spake2(Role role, const Spake2Scalar& password, std::span<const std::uint8_t> identityA,
               std::span<const std::uint8_t> identityB, std::span<const std::uint8_t> aad,
               const Spake2Scalar* fixedScalar)
    : m_role(role), m_secrets(std::make_unique<Secrets>()), m_identityA(identityA.begin(), identityA.end()),
      m_identityB(identityB.begin(), identityB.end()), m_aad(aad.begin(), aad.end())
{
    auto& s = *m_secrets;
    if (!s.group || !s.context)
        fail("memory");
    s.passwordBytes = password;
    s.password = secretNumber(password);
    const BIGNUM* order = EC_GROUP_get0_order(s.group.get());
    // A given scalar is used as it stands and makes the share repeatable.
    if (fixedScalar) {
        s.scalar = secretNumber(*fixedScalar);
    } else {
        s.scalar = secretNumber({});
        // The range includes zero, which is drawn again because the share would then be the
        // blinding point alone.
        do {
            check(BN_priv_rand_range(s.scalar.get(), order), "random scalar");
        } while (BN_is_zero(s.scalar.get()));
    }
    // pA = x·G + w·M, pB = y·G + w·N
    Point blind = s.multiply(s.constant(role == Role::a ? pointM : pointN).get(), s.password.get());
    Point share = s.multiplyGenerator(s.scalar.get());
    check(EC_POINT_add(s.group.get(), share.get(), share.get(), blind.get(), s.context.get()), "addition");
    m_share = s.encode(share.get());
}

// These are plain bytes that no deleter clears. The transcript needs it too, since it contains the
// password scalar and the shared point.
Spake2::~Spake2()
{
    if (m_secrets)
        OPENSSL_cleanse(m_secrets->passwordBytes.data(), m_secrets->passwordBytes.size());
    if (!m_transcript.empty())
        OPENSSL_cleanse(m_transcript.data(), m_transcript.size());
}

Spake2::Keys Spake2::finish(std::span<const std::uint8_t> peerShare)
{
    auto& s = *m_secrets;
    if (s.finished)
        fail("the exchange is over");
    // Set before the share is examined, so a refused share also uses up the exchange and another
    // password guess needs a new object.
    s.finished = true;
    // Only the uncompressed form passes; a 33-byte compressed point or the one-byte infinity is
    // refused.
    if (peerShare.size() != 65 || peerShare[0] != 0x04)
        throw InvalidShareError();
    Point peer = s.newPoint();
    if (EC_POINT_oct2point(s.group.get(), peer.get(), peerShare.data(), peerShare.size(), s.context.get()) != 1 ||
        EC_POINT_is_on_curve(s.group.get(), peer.get(), s.context.get()) != 1)
        throw InvalidShareError();

    // Unmask: peer − w·N (for a) or peer − w·M (for b), then K = scalar · that.
    Point mask = s.multiply(s.constant(m_role == Role::a ? pointN : pointM).get(), s.password.get());
    // Subtraction is done as inversion and addition.
    check(EC_POINT_invert(s.group.get(), mask.get(), s.context.get()), "inversion");
    check(EC_POINT_add(s.group.get(), peer.get(), peer.get(), mask.get(), s.context.get()), "addition");
    // Happens when the peer sends just the mask; the shared point would then be infinity whatever
    // our scalar is.
    if (EC_POINT_is_at_infinity(s.group.get(), peer.get()))
        throw InvalidShareError();
    // Both sides reach the same point: x·(pB − w·N) = x·y·G = y·(pA − w·M).
    Point shared = s.multiply(peer.get(), s.scalar.get());
    if (EC_POINT_is_at_infinity(s.group.get(), shared.get()))
        throw InvalidShareError();
    Spake2Share k = s.encode(shared.get());

    Spake2Share received{};
    std::copy(peerShare.begin(), peerShare.end(), received.begin());
    // Ordered by role, not by own and received, so that both sides hash identical bytes.
    const Spake2Share& shareA = m_role == Role::a ? m_share : received;
    const Spake2Share& shareB = m_role == Role::b ? m_share : received;
    std::vector<std::uint8_t> tt;
    appendField(tt, m_identityA);
    appendField(tt, m_identityB);
    appendField(tt, shareA);
    appendField(tt, shareB);
    appendField(tt, k);
    appendField(tt, s.passwordBytes);
    OPENSSL_cleanse(k.data(), k.size());

    // Ke ‖ Ka = SHA-256(TT); KcA ‖ KcB = HKDF(Ka, info "ConfirmationKeys" ‖ AAD)
    std::uint8_t digest[32];
    SHA256(tt.data(), tt.size(), digest);
    Keys keys;
    // The first half of the digest is the shared key; the second half only feeds HKDF.
    std::copy(digest, digest + 16, keys.sharedKey.begin());
    // The AAD enters here and not the transcript, so sides with different AAD get the same shared
    // key but confirmations that do not match.
    std::vector<std::uint8_t> info{'C', 'o', 'n', 'f', 'i', 'r', 'm', 'a', 't', 'i', 'o', 'n', 'K', 'e', 'y', 's'};
    info.insert(info.end(), m_aad.begin(), m_aad.end());
    std::uint8_t confirmationKeys[32];
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* kdfContext = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference, and freeing null does nothing.
    EVP_KDF_free(kdf);
    if (!kdfContext)
        fail("HKDF");
    char digestName[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, digest + 16, 16),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The result is checked only after the context is freed and the digest wiped, because check
    // throws.
    int derived = EVP_KDF_derive(kdfContext, confirmationKeys, sizeof confirmationKeys, params);
    EVP_KDF_CTX_free(kdfContext);
    OPENSSL_cleanse(digest, sizeof digest);
    check(derived, "HKDF");

    Spake2Confirmation confirmationA{};
    Spake2Confirmation confirmationB{};
    unsigned int length = 0;
    bool macs = HMAC(EVP_sha256(), confirmationKeys, 16, tt.data(), tt.size(), confirmationA.data(), &length) &&
                HMAC(EVP_sha256(), confirmationKeys + 16, 16, tt.data(), tt.size(), confirmationB.data(), &length);
    OPENSSL_cleanse(confirmationKeys, sizeof confirmationKeys);
    if (!macs)
        fail("HMAC");
    // The own value is for sending, the other for comparing with what the peer sends. A wrong
    // password raises no error here; it shows only in that comparison.
    keys.ownConfirmation = m_role == Role::a ? confirmationA : confirmationB;
    keys.peerConfirmation = m_role == Role::a ? confirmationB : confirmationA;
    m_transcript = std::move(tt);
    return keys;
}

// Hashes to 512 bits before reducing by the 256-bit group order, which leaves the result
// practically even over the range. Both sides must pass the same bytes, as nothing is trimmed or
// normalised.
Spake2Scalar spake2PasswordScalar(std::string_view password)
{
    std::uint8_t digest[64];
    SHA512(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest);
    std::unique_ptr<EC_GROUP, GroupDeleter> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    std::unique_ptr<BN_CTX, CtxDeleter> context(BN_CTX_secure_new());
    Bn number = secretNumber(digest);
    OPENSSL_cleanse(digest, sizeof digest);
    Bn reduced(BN_secure_new());
    if (!group || !context || !reduced)
        fail("memory");
    check(BN_nnmod(reduced.get(), number.get(), EC_GROUP_get0_order(group.get()), context.get()), "reduction");
    Spake2Scalar bytes{};
    // Pads with leading zeros, so a small result still fills the whole array.
    if (BN_bn2binpad(reduced.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        fail("encoding");
    return bytes;
}

} // namespace quillo
