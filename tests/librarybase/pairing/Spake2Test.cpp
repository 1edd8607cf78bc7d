/*
 * Runs both sides of a password-based key exchange in one process and checks that they agree just
 * when they should. The tests build a Spake2 for each role, hand each side's share to the other's
 * finish, and compare the resulting keys and confirmations crosswise. Scalars passed to the
 * constructor make the shares reproducible for the published vectors; without them two runs give
 * different shares. The remaining tests cover shares that finish must refuse and the scalar
 * derived from a password.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/text/Hex.h"
#include "librarybase/pairing/Spake2.h"

namespace quillo::spake2_test {
namespace {

// Reads two digits per byte, high digit first: "04a5" gives 0 * 16 + 4 = 4 and 10 * 16 + 5 = 165.
// The bound i + 1 < size keeps the second digit in range, so an empty text gives no bytes and an
// odd last digit is dropped.
std::vector<std::uint8_t> bytesOf(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(hexDigitValue(hex[i]) * 16 + hexDigitValue(hex[i + 1])));
    return bytes;
}

Spake2Scalar scalarOf(std::string_view hex)
{
    auto bytes = bytesOf(hex);
    Spake2Scalar scalar{};
    // std::copy does not check the target's size, so the hex may hold no more bytes than a scalar.
    // A shorter text would leave zeros at the end, not at the front.
    std::copy(bytes.begin(), bytes.end(), scalar.begin());
    return scalar;
}

std::vector<std::uint8_t> textBytes(std::string_view text) { return {text.begin(), text.end()}; }

// The P-256 vectors of RFC 9382, Appendix B (no AAD).
struct Vector {
    const char* identityA;
    const char* identityB;
    const char* w;
    const char* x;
    const char* pA;
    const char* y;
    const char* pB;
    const char* ke;
    const char* cA;
    const char* cB;
};

const Vector vectors[] = {
    {"server", "client", "2ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f",
     "43dd0fd7215bdcb482879fca3220c6a968e66d70b1356cac18bb26c84a78d729",
     "04a56fa807caaa53a4d28dbb9853b9815c61a411118a6fe516a8798434751470f9010153ac33d0d5f2047ffdb1a3e42c9b4e6be662766e1eeb4116988ede5f912c",
     "dcb60106f276b02606d8ef0a328c02e4b629f84f89786af5befb0bc75b6e66be",
     "0406557e482bd03097ad0cbaa5df82115460d951e3451962f1eaf4367a420676d09857ccbc522686c83d1852abfa8ed6e4a1155cf8f1543ceca528afb591a1e0b7",
     "0e0672dc86f8e45565d338b0540abe69", "58ad4aa88e0b60d5061eb6b5dd93e80d9c4f00d127c65b3b35b1b5281fee38f0",
     "d3e2e547f1ae04f2dbdbf0fc4b79f8ecff2dff314b5d32fe9fcef2fb26dc459b"},
    {"", "client", "0548d8729f730589e579b0475a582c1608138ddf7054b73b5381c7e883e2efae",
     "403abbe3b1b4b9ba17e3032849759d723939a27a27b9d921c500edde18ed654b",
     "04a897b769e681c62ac1c2357319a3d363f610839c4477720d24cbe32f5fd85f44fb92ba966578c1b712be6962498834078262caa5b441ecfa9d4a9485720e918a",
     "903023b6598908936ea7c929bd761af6039577a9c3f9581064187c3049d87065",
     "04e0f816fd1c35e22065d5556215c097e799390d16661c386e0ecc84593974a61b881a8c82327687d0501862970c64565560cb5671f696048050ca66ca5f8cc7fc",
     "642f05c473c2cd79909f9a841e2f30a7", "47d29e6666af1b7dd450d571233085d7a9866e4d49d2645e2df975489521232b",
     "3313c5cefc361d27fb16847a91c2a73b766ffa90a4839122a9b70a2f6bd1d6df"},
};

TEST(Spake2, MatchesTheTestVectorsOfTheRfc)
{
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::string(v.identityA) + "/" + v.identityB);
        auto identityA = textBytes(v.identityA);
        auto identityB = textBytes(v.identityB);
        Spake2Scalar w = scalarOf(v.w);
        Spake2Scalar x = scalarOf(v.x);
        Spake2Scalar y = scalarOf(v.y);
        // Both sides get the identities in the same order, whatever their own role; swapping them
        // for b would change what it computes over.
        Spake2 a(Spake2::Role::a, w, identityA, identityB, {}, &x);
        Spake2 b(Spake2::Role::b, w, identityA, identityB, {}, &y);
        EXPECT_EQ(toHex(a.share()), v.pA);
        EXPECT_EQ(toHex(b.share()), v.pB);
        auto keysA = a.finish(b.share());
        auto keysB = b.finish(a.share());
        EXPECT_EQ(toHex(keysA.sharedKey), v.ke);
        EXPECT_EQ(toHex(keysB.sharedKey), v.ke);
        // The confirmations cross over: a's own is the one b expects from its peer, so cA and cB
        // change places between the two sides.
        EXPECT_EQ(toHex(keysA.ownConfirmation), v.cA);
        EXPECT_EQ(toHex(keysA.peerConfirmation), v.cB);
        EXPECT_EQ(toHex(keysB.ownConfirmation), v.cB);
        EXPECT_EQ(toHex(keysB.peerConfirmation), v.cA);
    }
    // The first vector's transcript ends with K and w.
    Spake2Scalar w = scalarOf(vectors[0].w), x = scalarOf(vectors[0].x);
    Spake2 a(Spake2::Role::a, w, textBytes("server"), textBytes("client"), {}, &x);
    // The end of the transcript depends on the peer's share, so finish has to run before the
    // transcript is read.
    a.finish(bytesOf(vectors[0].pB));
    // A length in eight little-endian bytes precedes each of the two values: 0x41 is 65 for the
    // uncompressed point starting with 04, and 0x20 is 32 for the scalar.
    EXPECT_TRUE(toHex(a.transcriptForTests())
                    .ends_with("41000000000000000412af7e89717850671913e6b469ace67bd90a4df8ce45c2af19010175e37eed69f7589799"
                               "6d539356e2fa6a406d528501f907e04d97515fbe83db277b715d3325"
                               "20000000000000002ee57912099d31560b3a44b1184b9b4866e904c49d12ac5042c97dca461b1a5f"));
}

TEST(Spake2, OnlyTheSamePasswordAndContextAgree)
{
    auto A = textBytes("initiator key"), B = textBytes("responder key"), aad = textBytes("pairing 1");
    auto agree = [&](std::string_view passwordA, std::string_view passwordB, std::span<const std::uint8_t> aadB) {
        Spake2 a(Spake2::Role::a, spake2PasswordScalar(passwordA), A, B, aad);
        Spake2 b(Spake2::Role::b, spake2PasswordScalar(passwordB), A, B, aadB);
        auto keysA = a.finish(b.share());
        auto keysB = b.finish(a.share());
        // A wrong password or context is not expected to make finish throw; the disagreement shows
        // in the confirmations, which are compared in both directions.
        return keysA.ownConfirmation == keysB.peerConfirmation && keysB.ownConfirmation == keysA.peerConfirmation;
    };
    EXPECT_TRUE(agree("ABCDE", "ABCDE", aad));
    EXPECT_FALSE(agree("ABCDE", "ABCDF", aad));
    // The temporary vector lives until the call returns, so the span that agree receives stays
    // valid throughout.
    EXPECT_FALSE(agree("ABCDE", "ABCDE", textBytes("pairing 2")));
    // Fresh scalars: two runs never send the same share.
    Spake2 one(Spake2::Role::a, spake2PasswordScalar("ABCDE"), A, B, aad);
    Spake2 two(Spake2::Role::a, spake2PasswordScalar("ABCDE"), A, B, aad);
    EXPECT_NE(one.share(), two.share());
}

TEST(Spake2, RefusesBadShares)
{
    auto A = textBytes("a"), B = textBytes("b");
    Spake2Scalar w = spake2PasswordScalar("ABCDE");
    Spake2 other(Spake2::Role::b, w, A, B, {});
    auto offCurve = std::vector<std::uint8_t>(other.share().begin(), other.share().end());
    // Byte 64 is the last of the Y coordinate (1 prefix byte, 32 of X, 32 of Y). Changing it while
    // X stays takes the point off the curve.
    offCurve[64] ^= 1;
    // The prefix and X alone, 1 + 32 = 33 bytes, with the prefix of the compressed form. X comes
    // from a good share, so it is the form that is refused here.
    auto compressed = std::vector<std::uint8_t>(other.share().begin(), other.share().begin() + 33);
    compressed[0] = 0x02;
    // w·N unmasks to the identity.
    Spake2 masker(Spake2::Role::a, w, A, B, {});
    std::vector<std::uint8_t> identityAfterUnmasking;
    {
        // The share of role b with the scalar 0 is w·N; a zero scalar is refused
        // for fresh runs but makes the attacker's point here.
        Spake2Scalar zero{};
        Spake2 attacker(Spake2::Role::b, w, A, B, {}, &zero);
        identityAfterUnmasking.assign(attacker.share().begin(), attacker.share().end());
    }
    // Parentheses make 65 zero bytes, while the braces make a single byte of value 4: a prefix
    // without coordinates.
    for (const auto& share : {offCurve, compressed, std::vector<std::uint8_t>(65, 0), std::vector<std::uint8_t>{4},
                              identityAfterUnmasking}) {
        // A new side for each share keeps one refusal from influencing the next.
        Spake2 a(Spake2::Role::a, w, A, B, {});
        EXPECT_THROW(a.finish(share), InvalidShareError);
    }
}

// The expected scalar is a constant because two sides of the same build would still agree with
// each other if the hash, prefix or byte order changed; this comparison would show it.
TEST(Spake2, PasswordScalarIsReducedSha512)
{
    // SHA-512 of the text mod n, worked out apart (the digest is above n).
    EXPECT_EQ(toHex(spake2PasswordScalar("quillo-pairing-code-1ABCDE")),
              "381e5a89fa8034d3b1be863d0ea1600a20ab6dde449482f76d4396e287476944");
}

} // namespace
} // namespace quillo::spake2_test
