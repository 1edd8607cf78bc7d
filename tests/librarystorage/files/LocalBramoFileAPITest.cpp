/*
 * Checks how a device serves its own disk to peers: which paths it refuses, what it tells about
 * files and folders, how it reads ranges, waits for changes and identifies callers. The tests call
 * the interface directly on a temporary tree whose "share" folder is shared, with links and
 * neighbours that lead out of it. Failures are compared as a status and a message, where -1 stands
 * for an exception without a status. A refused path has to fail the same way in lookup, listing
 * and reading.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "base/net/Http.h"
#include "base/storage/FileStream.h"
#include "librarystorage/files/FileAPIFixture.h"
#include "librarystorage/files/LocalBramoFileAPI.h"
#include "support/MessageOf.h"

namespace quillo::files::test {
namespace {

using namespace std::chrono_literals;
using quillo::test::messageOf;
using quillo::test::runInLoop;
using quillo::test::runOnVirtualTime;

constexpr std::uint64_t whole = BramoFileAPI::wholeFile;

// Sorted because the order in which a file system lists a folder is not defined. The dot of
// ".hidden" sorts before the letters.
std::vector<std::string> namesOf(const std::vector<FileInfo>& entries)
{
    std::vector<std::string> names;
    for (const FileInfo& entry : entries)
        names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LocalBramoFileAPI, RefusedPathForms)
{
    SharedTree tree;
    // The cases append raw text to this encoded path, so malformed escapes and dot segments reach
    // the interface just as a peer would send them.
    const std::string share = tree.pathOf("share");
    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    const std::string absolute = "Path is not absolute.";
    const std::string empty = "Path has an empty segment.";
    const std::string dots = "Path has a \".\" or \"..\" segment.";
    const std::string separator = "Path segment holds an encoded separator or NUL.";
    const std::string notAllowed = "Not allowed to access this resource.";
    // The 400 cases are wrong in form, and the 403 cases are well formed but end up outside the
    // share. Dots are looked for after decoding, so "%2e%2e" counts as "..". A missing file
    // outside gets the same 403 as an existing one, so the answer does not reveal which it is.
    // "share2" would pass a plain comparison of leading characters, and "out-folder/missing.txt"
    // shows that links are followed even when the last name does not exist.
    const Case cases[] = {
        {"", 400, absolute},
        {"share/digits.txt", 400, absolute},
        {share + "//digits.txt", 400, empty},
        {share + "/sub//inner.txt", 400, empty},
        {share + "/./digits.txt", 400, dots},
        {share + "/sub/../digits.txt", 400, dots},
        {share + "/..", 400, dots},
        {share + "/%2e%2e/outside/secret.txt", 400, dots},
        {share + "/%2E/digits.txt", 400, dots},
        {share + "/.%2e/outside", 400, dots},
        {share + "/sub%2F..%2F..%2Foutside%2Fsecret.txt", 400, separator},
        {share + "/%2fetc", 400, separator},
        {share + "/digits.txt%00", 400, separator},
        {share + "/digits%zz", 400, "Invalid percent encoding sequence in internet path."},
        {share + "/digits%2", 400, "Unterminated percent encoding sequence in internet path."},
        {share + "/two words", 400, "Invalid character in internet path."},
        {"/", 403, notAllowed},
        {tree.pathOf(""), 403, notAllowed},
        {tree.pathOf("outside/secret.txt"), 403, notAllowed},
        {tree.pathOf("outside/missing.txt"), 403, notAllowed},
        {tree.pathOf("share2/x.txt"), 403, notAllowed},
        {share + "/out-link", 403, notAllowed},
        {share + "/out-folder", 403, notAllowed},
        {share + "/out-folder/secret.txt", 403, notAllowed},
        {share + "/out-folder/missing.txt", 403, notAllowed},
    };
    runInLoop([&] {
        LocalBramoFileAPI api(sharedPairingStore(), {tree.share()});
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            const InternetPath path{c.path};
            const std::pair<int, std::string> expected{c.status, c.message};
            EXPECT_EQ(refusalOf([&] { api.getFileInfo(path); }), expected);
            EXPECT_EQ(refusalOf([&] { api.listDirectory(path); }), expected);
            // The refusal comes from readFile itself, before a stream exists to be read.
            EXPECT_EQ(refusalOf([&] { api.readFile(path, 0, whole); }), expected);
        }
    });
}

TEST(LocalBramoFileAPI, WithoutSharedFoldersNothingIsServed)
{
    SharedTree tree;
    runInLoop([&] {
        // An empty list of folders shares nothing, not everything: files that exist and the root
        // get the same 403.
        LocalBramoFileAPI api(sharedPairingStore(), {});
        const std::pair<int, std::string> refused{403, "Not allowed to access this resource."};
        EXPECT_EQ(refusalOf([&] { api.getFileInfo(tree.at("share/digits.txt")); }), refused);
        EXPECT_EQ(refusalOf([&] { api.listDirectory(tree.at("share")); }), refused);
        EXPECT_EQ(refusalOf([&] { api.readFile(tree.at("share/digits.txt"), 0, whole); }), refused);
        EXPECT_EQ(refusalOf([&] { api.getFileInfo(InternetPath{"/"}); }), refused);
    });
}

TEST(LocalBramoFileAPI, FileInformation)
{
    SharedTree tree;
    runInLoop([&] {
        LocalBramoFileAPI api(sharedPairingStore(), {tree.share()});
        // The directory is compared as text because its closing slash matters: as paths,
        // "/t/share/" and "/t/share" are unequal too.
        const std::string shareFolder = tree.share().string() + "/";

        FileInfo digits = api.getFileInfo(tree.at("share/digits.txt"));
        EXPECT_EQ(digits.name, "digits.txt");
        EXPECT_EQ(digits.directory.string(), shareFolder);
        EXPECT_EQ(digits.size, 10u);
        EXPECT_TRUE(digits.isFile);
        EXPECT_FALSE(digits.isSymlink);

        // The link is reported as a link, but its kind and size are those of its target, the 10
        // bytes of digits.txt.
        FileInfo link = api.getFileInfo(tree.at("share/in-link"));
        EXPECT_TRUE(link.isSymlink);
        EXPECT_TRUE(link.isFile);
        EXPECT_EQ(link.size, 10u);

        // One slash at the end is accepted and does not count as an empty segment; the name is
        // still "sub".
        FileInfo sub = api.getFileInfo(InternetPath{tree.pathOf("share/sub") + "/"});
        EXPECT_EQ(sub.name, "sub");
        EXPECT_EQ(sub.directory.string(), shareFolder);
        EXPECT_TRUE(sub.isDirectory);

        EXPECT_TRUE(api.getFileInfo(tree.at("share/.hidden")).hidden);
        // Inside the share a missing file is a plain 404, unlike the 403 for everything outside.
        EXPECT_EQ(refusalOf([&] { api.getFileInfo(tree.at("share/missing.jpg")); }),
                  (std::pair<int, std::string>{404, "Not Found"}));

        // With the whole disk shared, the root that is refused elsewhere is served. It has no
        // parent, so its directory is empty.
        LocalBramoFileAPI wholeDisk(sharedPairingStore(), {"/"});
        FileInfo root = wholeDisk.getFileInfo(InternetPath{"/"});
        EXPECT_TRUE(root.isDirectory);
        EXPECT_TRUE(root.directory.empty());
    });
}

TEST(LocalBramoFileAPI, ListingLeavesOutLinksLeadingOutside)
{
    SharedTree tree;
    runInLoop([&] {
        LocalBramoFileAPI api(sharedPairingStore(), {tree.share()});
        std::vector<FileInfo> entries = api.listDirectory(tree.at("share"));
        // "out-link" and "out-folder" are missing since their targets lie outside the share.
        // "in-link" stays because it leads to a file within it, and hidden files are listed.
        EXPECT_EQ(namesOf(entries), (std::vector<std::string>{".hidden", "digits.txt", "in-link", "sub"}));
        for (const FileInfo& entry : entries)
            EXPECT_EQ(entry.directory, tree.share()) << entry.name;

        std::vector<FileInfo> inner = api.listDirectory(InternetPath{tree.pathOf("share/sub") + "/"});
        ASSERT_EQ(inner.size(), 1u);
        EXPECT_EQ(inner[0].name, "inner.txt");
        // Entries carry the folder as it was asked for: the slash at the end of the request shows
        // up here, while the listing above has none.
        EXPECT_EQ(inner[0].directory.string(), (tree.share() / "sub").string() + "/");

        // Listing a file or a missing folder fails with an exception that has no status, not with
        // the 404 of a lookup.
        EXPECT_EQ(refusalOf([&] { api.listDirectory(tree.at("share/digits.txt")); }).first, -1);
        EXPECT_EQ(refusalOf([&] { api.listDirectory(tree.at("share/missing")); }).first, -1);
    });
}

TEST(LocalBramoFileAPI, ReadingRanges)
{
    struct Case {
        std::uint64_t offset;
        std::uint64_t limit;
        std::size_t piece;
        std::optional<std::string> bytes; // none: the read fails
    };
    // The limit is a number of bytes that must all be there: 4 + 6 = 10 just fits, while 4 + 7 =
    // 11 fails, as does one byte from offset 10. Without a limit, a start past the end simply
    // gives nothing. With pieces of 4, the six bytes arrive as 4 and then 2.
    const Case cases[] = {
        {0, whole, 64, "0123456789"},
        {4, whole, 64, "456789"},
        {4, 6, 64, "456789"},
        {4, 6, 4, "456789"},
        {3, 2, 64, "34"},
        {0, 0, 64, ""},
        {12, whole, 64, ""},
        {4, 7, 64, {}},
        {10, 1, 64, {}},
    };
    SharedTree tree;
    runInLoop([&] {
        LocalBramoFileAPI api(sharedPairingStore(), {tree.share()});
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.limit) + " in pieces of "
                         + std::to_string(c.piece));
            // Outside the try block on purpose: a limit that is too large must not fail here but
            // when the stream is read.
            PeerInputStream stream = api.readFile(tree.at("share/digits.txt"), c.offset, c.limit);
            std::string delivered;
            std::string failure;
            try {
                // Read by hand instead of with readToEnd, which would lose the bytes delivered
                // before an exception.
                std::string buffer(c.piece, '\0');
                while (std::size_t count = stream(buffer.data(), buffer.size()))
                    delivered.append(buffer.data(), count);
            } catch (const EndOfStreamError& e) {
                failure = e.what();
            }
            if (c.bytes) {
                EXPECT_EQ(delivered, *c.bytes);
                EXPECT_EQ(failure, "");
            } else {
                EXPECT_EQ(failure, "Reached end of stream before reading all requested bytes");
                // For offset 4 and limit 7 six bytes exist, yet the read fails without handing any
                // of them over.
                EXPECT_EQ(delivered, "");
            }
        }
        EXPECT_EQ(readToEnd(api.readFile(tree.at("share/in-link"), 8, whole)), "89");
        // A folder or a missing file fails at the call, before any reading, and without a status.
        EXPECT_EQ(refusalOf([&] { api.readFile(tree.at("share/sub"), 0, whole); }).first, -1);
        EXPECT_EQ(refusalOf([&] { api.readFile(tree.at("share/missing.txt"), 0, whole); }).first, -1);
    });
}

TEST(LocalBramoFileAPI, WaitingForChangesSleepsTheWholeWaitAndAnswersNone)
{
    SharedTree tree;
    runOnVirtualTime([&] {
        LocalBramoFileAPI api(sharedPairingStore(), {tree.share()});
        const MonoTime start = currentTime();
        EXPECT_TRUE(api.waitForChanges(1500).empty());
        // The difference can be exact because the test runs on virtual time, so the wait is in
        // milliseconds and nothing else adds to it.
        EXPECT_EQ(currentTime() - start, 1500ms);
        EXPECT_TRUE(api.waitForChanges(0).empty());
        // The largest wait a peer can ask for does not overflow the deadline.
        EXPECT_TRUE(api.waitForChanges(std::numeric_limits<std::uint64_t>::max()).empty());
        // Just a lower bound: the huge wait has to last longer than a day, which a value that
        // wrapped to a small or negative one would not.
        EXPECT_GT(currentTime() - start, 24h);
    });
}

TEST(LocalBramoFileAPI, CallersAreAlwaysIdentifiedByThePairingStore)
{
    SharedTree tree;
    runInLoop([&] {
        LocalBramoFileAPI api(sharedPairingStore(), {tree.share()});
        HttpRequest plain;
        plain.method = "GET";
        plain.target = "/files/files/file_info?path=/";
        // Without TLS there is no certificate to identify the caller by, so the request is refused
        // with 400.
        EXPECT_EQ(refusalOf([&] { api.authenticate(plain); }),
                  (std::pair<int, std::string>{400, "Client request was not using TLS. Cannot determine certificate."}));
        // Here TLS is on but the connection carries no certificate. This takes a different path
        // with its own message, and just that message is compared.
        ConnectionInfo withoutCertificate;
        withoutCertificate.tls = true;
        EXPECT_EQ(messageOf([&] { api.authenticate(withoutCertificate); }),
                  "No X509 pointer in request. Not using OpenSSL!?");
    });
}

} // namespace
} // namespace quillo::files::test
