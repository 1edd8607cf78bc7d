/*
 * Checks two file checksums: a strong one, SHA-512/224 over the whole content, and a weak one, MD5
 * over the size and, for larger files, three samples. Expected values are fixed digests, the
 * output of the openssl command or a computation made here. The strong one is also tested as a
 * stream and in its text form. Work on files and streams runs inside a loop.
 */
#include "filesystem/checksum/Checksum.h"

#include <cstdio>
#include <fstream>
#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "filesystem/checksum/StrongChecksumStream.h"
#include "support/MessageOf.h"
#include "support/RandomBytes.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::runInLoop;
using test::TempDir;

using test::messageOf;
using test::randomBytes;

// The digest the openssl command line gives for a file.
std::string opensslDigest(const std::filesystem::path& file)
{
    // With -r the digest comes first on the line, followed by a blank and the file name, so the
    // text up to the first blank is the digest.
    std::string command = "openssl dgst -sha512-224 -r '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    char line[256] = {};
    // When the command prints nothing the result is empty, which the caller sees from the length.
    std::string output = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    return output.substr(0, output.find(' '));
}

TEST(StrongChecksum, KnownDigests)
{
    EXPECT_EQ(toHex(emptyStrongChecksum()), "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4");
    runInLoop([] {
        TempDir dir;
        struct Case {
            const char* content;
            const char* digest;
        };
        const Case cases[] = {
            {"", "6ed0dd02806fa89e25de060c19d3ac86cabb87d6a0ddd05c333b84f4"},
            {"abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
        };
        for (const auto& c : cases) {
            // The content is part of the file name, so the cases get files of their own: "f" and
            // "fabc".
            URL url = URL::fromNativePath(dir.write(std::string("f") + c.content, c.content));
            EXPECT_EQ(toHex(calculateChecksum(url)), c.digest) << c.content;
            // Both ways of calculating must give the same digest.
            EXPECT_EQ(toHex(calculateChecksumNoThread(url)), c.digest) << c.content;
        }
    });
}

TEST(StrongChecksum, MatchesOpenSSLOnALargeFile)
{
    runInLoop([] {
        TempDir dir;
        // Several copy chunks, not a multiple of any of them.
        auto file = dir.write("big", randomBytes(9 * 1024 * 1024 + 123, 7));
        std::string expected = opensslDigest(file);
        // 224 bits are 28 bytes or 56 hex digits. Stopping here tells a failed openssl command
        // from a wrong checksum.
        ASSERT_EQ(expected.size(), 56u);
        EXPECT_EQ(toHex(calculateChecksum(URL::fromNativePath(file))), expected);
    });
}

TEST(StrongChecksum, Failures)
{
    runInLoop([] {
        TempDir dir;
        URL missing = URL::fromNativePath(dir.path() / "missing");
        EXPECT_EQ(messageOf([&] { calculateChecksum(missing); }), "Failed to locate file " + missing.toString());
        // A folder does exist, but gets the same message as a path with nothing there.
        EXPECT_EQ(messageOf([&] { calculateChecksum(URL::fromNativePath(dir.path())); }),
                  "Failed to locate file " + URL::fromNativePath(dir.path()).toString());
    });
}

TEST(StrongChecksum, TextForm)
{
    const std::string lower = "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa";
    std::string upper = lower;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(toStrongChecksum(lower), toStrongChecksum(upper));
    EXPECT_EQ(toHex(toStrongChecksum(upper)), lower);
    EXPECT_EQ(messageOf([&] { toStrongChecksum(lower.substr(1)); }), "Checksum string has invalid length");
    EXPECT_EQ(messageOf([&] { toStrongChecksum(lower + "0"); }), "Checksum string has invalid length");
    // The length is right here, so the failure comes from the digit "g" and has another exception
    // type to show it.
    EXPECT_THROW(toStrongChecksum("g" + lower.substr(1)), std::invalid_argument);
}

TEST(StrongChecksumStream, SplitWritesGiveOneDigest)
{
    runInLoop([] {
        StrongChecksumStream whole = createStrongChecksumStream();
        // An empty write is allowed, takes no bytes and leaves the digest as it was.
        EXPECT_EQ(whole.write(std::string_view()), 0u);
        EXPECT_EQ(whole.write("abc"), 3u);
        whole.finalize();

        StrongChecksumStream split = createStrongChecksumStream();
        StrongChecksumStream copy = split; // copies share the digest
        split.write("a");
        copy.write("b");
        split.write("c");
        // Before finalize the checksum reads as a value-initialized one, even though bytes were
        // written.
        EXPECT_EQ(split.checksum(), StrongChecksum{});
        // Finalizing one copy finalizes both, as they share one state; a further call through
        // split would be a second finalize.
        copy.finalize();
        EXPECT_EQ(split.checksum(), whole.checksum());
        EXPECT_EQ(toHex(whole.checksum()), "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa");

        StrongChecksumStream empty = createStrongChecksumStream();
        empty.finalize();
        EXPECT_EQ(empty.checksum(), emptyStrongChecksum());
    });
}

TEST(StrongChecksumStreamDeathTest, SecondFinalizeIsAnInternalError)
{
    // The loop is started inside the statement, so loop and stream live in the child process that
    // dies, and the test process goes on.
    EXPECT_DEATH(runInLoop([] {
                     StrongChecksumStream stream = createStrongChecksumStream();
                     stream.finalize();
                     stream.finalize();
                 }),
                 "Strong checksum stream finalized twice");
}

TEST(WeakChecksum, KnownDigests)
{
    runInLoop([] {
        TempDir dir;
        struct Case {
            const char* content;
            const char* digest;
        };
        // The size is hashed too, so the digest for empty content is that of eight zero bytes and
        // not that of no input.
        const Case cases[] = {
            {"", "7dea362b3fac8e00956a4952a3d4f474"},
            {"abc", "0a0bf3f811f4e233ee4b1427c8ecf6d6"},
        };
        for (const auto& c : cases) {
            URL url = URL::fromNativePath(dir.write(std::string("f") + c.content, c.content));
            EXPECT_EQ(toHex(calculateWeakChecksum(url)), c.digest) << c.content;
        }
    });
}

TEST(WeakChecksum, SamplesAboveThreeBlocks)
{
    runInLoop([] {
        TempDir dir;
        auto weakOf = [&](const std::string& name, const std::string& content) {
            return calculateWeakChecksum(URL::fromNativePath(dir.write(name, content)));
        };
        // Up to 12,288 bytes everything counts.
        std::string whole = randomBytes(12288, 1);
        std::string wholeChanged = whole;
        // Flips one bit in the middle. At 12,288 bytes, three blocks of 4,096, no byte is left
        // out, so the checksum must change.
        wholeChanged[6000] ^= 1;
        EXPECT_NE(weakOf("w1", whole), weakOf("w2", wholeChanged));

        // 12,289 bytes: samples at 0, 4096 and 8193; only byte 8192 is left out.
        std::string sampled = randomBytes(12289, 2);
        std::string outside = sampled;
        // Half of 12,289 rounds down to 6144, so the middle sample runs from 6144 - 2048 = 4096 to
        // 8191. The last one starts at 12,289 - 4096 = 8193, which leaves byte 8192 between them.
        outside[8192] ^= 1;
        std::string inside = sampled;
        inside[8193] ^= 1;
        EXPECT_EQ(weakOf("s1", sampled), weakOf("s2", outside));
        EXPECT_NE(weakOf("s1", sampled), weakOf("s3", inside));

        // Same content up front, another size.
        std::string big = randomBytes(100000, 3);
        // The first and middle samples are the same for both, since 100,001 / 2 is also 50,000.
        // The size and the last sample tell them apart.
        EXPECT_NE(weakOf("b1", big), weakOf("b2", big + "z"));

        // MD5 of the size and the three samples, computed here.
        std::string content = randomBytes(50001, 4);
        std::uint64_t size = content.size();
        std::string input;
        // The size goes in first, as eight bytes with the lowest one first, whatever the byte
        // order of the machine.
        for (int i = 0; i < 8; ++i)
            input += static_cast<char>(size >> (8 * i));
        // For 50,001 bytes the samples start at 0, 25,000 - 2048 = 22,952 and 45,905.
        input += content.substr(0, 4096) + content.substr(size / 2 - 2048, 4096) + content.substr(size - 4096);
        WeakChecksum expected{};
        unsigned int length = 0;
        // MD5 writes 16 bytes straight into the result, so a WeakChecksum must have room for them.
        EVP_Digest(input.data(), input.size(), expected.data(), &length, EVP_md5(), nullptr);
        EXPECT_EQ(weakOf("c", content), expected);
    });
}

TEST(WeakChecksum, Failures)
{
    runInLoop([] {
        TempDir dir;
        URL folder = URL::fromNativePath(dir.path());
        // The message does not tell a folder from a path where nothing exists; both count as not
        // found.
        EXPECT_EQ(messageOf([&] { calculateWeakChecksum(folder); }),
                  "Could not find file for weak checksum computation at " + folder.toString());
        URL missing = URL::fromNativePath(dir.path() / "missing");
        EXPECT_EQ(messageOf([&] { calculateWeakChecksum(missing); }),
                  "Could not find file for weak checksum computation at " + missing.toString());
    });
}

} // namespace
} // namespace quillo
