/*
 * Runs the storage handler against a peer living in the same process, so that both its answers and
 * the requests it makes can be checked. A call on the handler goes through a connect function that
 * counts its calls and can be slow or refuse, then to a file interface that records each lookup,
 * read and poll before passing it to a published tree of real files. Tests that sleep or wait run
 * on virtual time, the others in a plain loop. Each test builds its own handler and peer, so
 * nothing remembered in one test reaches another.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/storage/StorageNode.h"
#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/peer/RefusingPeerAPIs.h"
#include "librarystorage/files/FileAPIFixture.h"
#include "librarystorage/files/FileAPIStorageHandler.h"
#include "librarystorage/files/FileAPIStream.h"
#include "librarystorage/files/FileAPIWatcher.h"
#include "librarystorage/files/VirtualFileAPI.h"
#include "support/MessageOf.h"

namespace quillo::files::test {
namespace {

using namespace std::chrono_literals;
using quillo::test::messageOf;
using quillo::test::runInLoop;
using quillo::test::runOnVirtualTime;

// A peer's file interface: a published tree that counts the requests it
// serves; its change lists are scripted.
class CountingFileAPI final : public BramoFileAPI {
public:
    explicit CountingFileAPI(const PairingStore& store) : published(store) {}

    FileInfo getFileInfo(const InternetPath& path) override
    {
        // Counted before the published tree is asked, so a lookup of a missing file counts as a
        // request as well.
        ++infoRequests;
        return published.getFileInfo(path);
    }
    std::vector<FileInfo> listDirectory(const InternetPath& path) override
    {
        // The extra entries come first, so the handler meets the bad names before the good ones
        // and has to go on past them.
        std::vector<FileInfo> entries = extraEntries;
        for (FileInfo& entry : published.listDirectory(path))
            entries.push_back(std::move(entry));
        return entries;
    }
    PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t limit) override
    {
        // Noted when the file is opened, not when the stream is read. The pair is an offset and a
        // number of bytes, not an end position.
        reads.emplace_back(offset, limit);
        return published.readFile(path, offset, limit);
    }
    std::vector<FileChange> waitForChanges(std::uint64_t wait) override
    {
        polls.push_back(wait);
        // Sleeps the whole wait even when a change is scripted, which makes the time that passes
        // equal to the sum of the recorded polls.
        sleep(std::chrono::milliseconds(wait));
        if (scriptedChanges.empty())
            return {};
        // One list answers one poll. It is copied out first because the erase below destroys the
        // element it came from.
        std::vector<FileChange> next = scriptedChanges.front();
        scriptedChanges.erase(scriptedChanges.begin());
        return next;
    }
    AuthInfo authenticate(const HttpRequest&) override { quillo::test::notInThisTest(); }
    AuthInfo authenticate(const ConnectionInfo&) override { quillo::test::notInThisTest(); }

    VirtualFileAPI published;
    int infoRequests = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
    std::vector<std::uint64_t> polls;
    std::vector<std::vector<FileChange>> scriptedChanges;
    std::vector<FileInfo> extraEntries;
};

class FilePeer final : public quillo::test::RefusingBramoAPI {
public:
    explicit FilePeer(const PairingStore& store) : files_(store) {}
    // Hands out the member itself, so a test can compare addresses to see that the handler reached
    // this very peer.
    BramoFileAPI& files() override { return files_; }
    CountingFileAPI files_;
};

// The handler is declared last because its connect function uses the members above it: they are
// built before it and destroyed after it.
struct RemoteFiles {
    explicit RemoteFiles(const SharedTree& tree)
    {
        // Each entry gives the name, the real folder, the published folder and the size. The sizes
        // match what the tree wrote, 10 and 5 bytes. No entry names "/Photos/Trip"; that folder
        // exists just because inner.txt is published in it.
        peer->files_.published.setFiles({{"digits.txt", tree.share(), "/Photos", 10, FileTime{}},
                                         {"inner.txt", tree.share() / "sub", "/Photos/Trip", 5, FileTime{}}});
        host.fill(5);
    }

    // The path is appended right after the host text, so it has to begin with a slash.
    URL url(const std::string& path) const { return URL::parse("quillo-sync://" + keyHashToString(host) + path); }

    HostID host{};
    std::shared_ptr<FilePeer> peer = std::make_shared<FilePeer>(sharedPairingStore());
    bool reachable = true;
    Duration connectTime = Duration::zero();
    int connections = 0;
    FileAPIStorageHandler::PeerChangeSignal peerChanges;
    FileAPIStorageHandler handler{[this](const HostID& id) -> std::shared_ptr<BramoAPI> {
                                      // Counted before the delay and the refusal, so attempts that
                                      // are still under way or that fail are included.
                                      ++connections;
                                      if (connectTime > Duration::zero())
                                          sleep(connectTime);
                                      if (id != host || !reachable)
                                          throw std::runtime_error("Connection refused");
                                      // A new connection gets the same peer, so its counters and
                                      // scripts carry on after a reconnect.
                                      return peer;
                                  },
                                  peerChanges};
};

TEST(FileAPIStorageHandler, LookupsAreRememberedForThirtySeconds)
{
    SharedTree tree;
    runOnVirtualTime([&] {
        RemoteFiles f(tree);
        CountingFileAPI& peer = f.peer->files_;
        StorageNode node = f.handler.lookupNode(f.url("/Photos/digits.txt"));
        ASSERT_TRUE(node);
        EXPECT_EQ(node.size(), 10u);
        EXPECT_EQ(node.url(), f.url("/Photos/digits.txt"));
        // Answered from memory: the count below is still 1 after two lookups.
        EXPECT_TRUE(f.handler.lookupNode(f.url("/Photos/digits.txt")));
        EXPECT_EQ(peer.infoRequests, 1);

        // A missing file is remembered like a found one, so these two lookups add one request, 1 +
        // 1 = 2.
        EXPECT_FALSE(f.handler.lookupNode(f.url("/Photos/missing.jpg")));
        EXPECT_FALSE(f.handler.lookupNode(f.url("/Photos/missing.jpg")));
        EXPECT_EQ(peer.infoRequests, 2);

        // One second past the thirty, so both answers have expired. Each path is asked for once
        // more, 2 + 2 = 4, while the connection is kept.
        sleep(31s);
        EXPECT_TRUE(f.handler.lookupNode(f.url("/Photos/digits.txt")));
        EXPECT_FALSE(f.handler.lookupNode(f.url("/Photos/missing.jpg")));
        EXPECT_EQ(peer.infoRequests, 4);
        EXPECT_EQ(f.connections, 1);
    });
}

TEST(FileAPIStorageHandler, UnreachableDevicesAreRememberedAsMissingToo)
{
    SharedTree tree;
    runOnVirtualTime([&] {
        RemoteFiles f(tree);
        f.reachable = false;
        // A failed connection turns into an empty node here instead of an exception. The second
        // lookup finds that answer in memory and makes no new attempt.
        EXPECT_FALSE(f.handler.lookupNode(f.url("/Photos/digits.txt")));
        EXPECT_FALSE(f.handler.lookupNode(f.url("/Photos/digits.txt")));
        EXPECT_EQ(f.connections, 1);
        // Unlike a lookup, getAPI throws, and with its own message in place of the connect
        // function's "Connection refused".
        EXPECT_EQ(messageOf([&] { f.handler.getAPI(keyHashToString(f.host)); }),
                  "Failed to create API for host '" + keyHashToString(f.host) + "'");
        EXPECT_NE(messageOf([&] { f.handler.getAPI("not a host id"); }), "(no failure)");
    });
}

TEST(FileAPIStorageHandler, ConnectionsAreMadeOnceAndDroppedWhenThePeerChanges)
{
    SharedTree tree;
    runOnVirtualTime([&] {
        RemoteFiles f(tree);
        // Held across the wait for the connection: the second caller waits
        // for the first one's connection instead of making its own.
        f.connectTime = 1s;
        const std::string host = keyHashToString(f.host);
        std::shared_ptr<BramoFileAPI> first, second;
        // Both tasks ask while the connection takes its second, and both are joined before the
        // results are read.
        Task one = runTask([&] { first = f.handler.getAPI(host); });
        Task two = runTask([&] { second = f.handler.getAPI(host); });
        one.join();
        two.join();
        EXPECT_EQ(first.get(), &f.peer->files_);
        EXPECT_EQ(second.get(), &f.peer->files_);
        EXPECT_EQ(f.connections, 1);

        // The signal makes the handler forget this host's connection, so the next call has to
        // connect again, 1 + 1 = 2.
        f.peerChanges.emit(f.host, PairingStore::ChangeKind::renewed);
        f.handler.getAPI(host);
        EXPECT_EQ(f.connections, 2);

        // After dispose the handler gives out no interface, even though the peer could still be
        // reached.
        f.handler.dispose();
        EXPECT_EQ(messageOf([&] { f.handler.getAPI(host); }), "Failed to create API for host '" + host + "'");
    });
}

TEST(FileAPIStorageHandler, Reading)
{
    SharedTree tree;
    runInLoop([&] {
        RemoteFiles f(tree);
        CountingFileAPI& peer = f.peer->files_;
        const URL digits = f.url("/Photos/digits.txt");

        // Opening for writing is turned down by the mode alone: the stream is closed and the peer
        // gets no request.
        FileStream writing = f.handler.openFile(digits, FileMode::readWrite, {});
        EXPECT_FALSE(writing.isOpen());
        EXPECT_EQ(peer.infoRequests, 0);
        // openFile reports a missing file as a closed stream, whereas the read calls further down
        // throw "No such file".
        EXPECT_FALSE(f.handler.openFile(f.url("/Photos/missing.jpg"), FileMode::read, {}).isOpen());

        EXPECT_EQ(f.handler.readBinary(digits, {}), "0123456789");
        for (const auto& [offset, limit] : peer.reads)
            EXPECT_LE(offset + limit, 10u) << "every request stays within the file";

        struct Window {
            std::uint64_t offset, length;
            std::string bytes;
        };
        // The length is a count that is cut at the end of the ten bytes: offset 8 with length 5
        // gives the two bytes left, "89". Starting at the end (10) or past it (12) gives nothing
        // and is no failure.
        for (const Window& w : {Window{3, 4, "3456"}, Window{3, toEndOfFile, "3456789"}, Window{8, 5, "89"},
                                Window{10, 1, ""}, Window{12, toEndOfFile, ""}, Window{0, 0, ""}}) {
            SCOPED_TRACE(std::to_string(w.offset) + " " + std::to_string(w.length));
            EXPECT_EQ(f.handler.readFileStream(digits, w.offset, w.length, {}).readAll(), w.bytes);
        }

        FileStream opened = f.handler.openFile(digits, FileMode::read, {});
        ASSERT_TRUE(opened.isOpen());
        opened.seek(6);
        EXPECT_EQ(opened.readAll(), "6789");

        EXPECT_EQ(messageOf([&] { f.handler.readBinary(f.url("/Photos/missing.jpg"), {}); }), "No such file");
        EXPECT_EQ(messageOf([&] { f.handler.readFileStream(f.url("/Photos/missing.jpg"), 0, 1, {}); }),
                  "No such file");
        // Writing contents throws, while removing and creating answer false.
        EXPECT_EQ(messageOf([&] { f.handler.writeBinary(digits, "x", {}); }), "Cannot write to quillo-sync: URL");
        EXPECT_FALSE(f.handler.remove(digits));
        EXPECT_FALSE(f.handler.createFile(digits));
        EXPECT_FALSE(f.handler.createDirectory(digits));
    });
}

TEST(FileAPIStorageHandler, RemoteStreamAsksOncePerReadWithinTheFile)
{
    SharedTree tree;
    runInLoop([&] {
        RemoteFiles f(tree);
        CountingFileAPI& peer = f.peer->files_;
        auto api = f.handler.getAPI(keyHashToString(f.host));
        // The stream takes the size from its creator, here the true 10 bytes, and limits its
        // requests by it.
        FileStream stream(CountedRef<FileAPIStream>::create(api, "/Photos/digits.txt", 10));
        std::string buffer(4, '\0');
        stream.seek(8);
        EXPECT_EQ(stream.read(std::as_writable_bytes(std::span(buffer))), 2u);
        EXPECT_EQ(buffer.substr(0, 2), "89");
        // The buffer has room for 4 bytes, but 10 - 8 = 2 are left, so the request is for exactly
        // 2. At the end a further read returns 0 without asking the peer, which leaves one request
        // in the list.
        EXPECT_EQ(peer.reads, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{8, 2}}));
        EXPECT_TRUE(stream.empty());
        EXPECT_EQ(stream.read(std::as_writable_bytes(std::span(buffer))), 0u);
        EXPECT_EQ(peer.reads.size(), 1u);

        // The claimed size of 100 is larger than the real file, which does no harm as nothing is
        // read from this stream.
        FileStream large(CountedRef<FileAPIStream>::create(api, "/Photos/digits.txt", 100));
        // Position 100 is the end and 150 lies past it. The sizes are unsigned, so a bare 100 -
        // 150 would wrap to a huge number; the remaining size has to come out as 0.
        for (std::uint64_t offset : {100u, 150u}) {
            large.seek(offset);
            EXPECT_TRUE(large.empty());
            EXPECT_EQ(large.leastSize(), 0u);
        }
        EXPECT_EQ(messageOf([&] { stream.write("x"); }), "Attempt to write to quillo-sync:// URL");
        EXPECT_EQ(messageOf([&] { stream.truncate(0); }), "Attempt to write to quillo-sync:// URL");
    });
}

TEST(FileAPIStorageHandler, EnumeratingChildren)
{
    SharedTree tree;
    runInLoop([&] {
        RemoteFiles f(tree);
        FileInfo bad;
        bad.isFile = true;
        // None of these can name a direct child: no name, the folder itself, its parent, and a
        // path through another folder. The handler has to leave them out before the callback sees
        // them.
        for (const char* name : {"", ".", "..", "a/b"}) {
            bad.name = name;
            f.peer->files_.extraEntries.push_back(bad);
        }
        std::vector<std::string> seen;
        f.handler.enumerateChildren(f.url("/Photos"), [&](const StorageNode& node) {
            seen.push_back(node.url().path().toString());
            return true;
        });
        EXPECT_EQ(seen, (std::vector<std::string>{"/Photos/digits.txt", "/Photos/Trip"}));

        int calls = 0;
        // Returning false stops the enumeration, so the callback runs once although the folder has
        // two usable children.
        f.handler.enumerateChildren(f.url("/Photos"), [&](const StorageNode&) { return ++calls, false; });
        EXPECT_EQ(calls, 1);

        RemoteFiles unreachable(tree);
        unreachable.reachable = false;
        // An unreachable peer looks like an empty folder: no exception and no callback, so the
        // count stays at 1.
        unreachable.handler.enumerateChildren(unreachable.url("/Photos"), [&](const StorageNode&) { return ++calls, true; });
        EXPECT_EQ(calls, 1);
    });
}

TEST(FileAPIStorageHandler, WatchingKeepsTheChangesOfTheFolder)
{
    struct Case {
        const char* watched;
        bool recursive;
        const char* changed;
        bool kept;
    };
    // The watched path is a prefix that needs its closing slash: "/a/" rejects "/ab/x", and "/a"
    // does not even keep "/a/x". Without recursion the rest may hold no further slash, so "/a/b/x"
    // is dropped. The folder's own path is no change inside it.
    const Case cases[] = {
        {"/a/", false, "/a/x", true},       {"/a/", false, "/a/b/x", false}, {"/a/", false, "/ab/x", false},
        {"/a", false, "/a/x", false},       {"/a/", false, "/a/", false},    {"/a/", true, "/a/x", true},
        {"/a/", true, "/a/b/x", true},      {"/a/", true, "/ab/x", false},   {"/a/", true, "/b/a/x", false},
        {"/", false, "/x", true},           {"/", true, "/a/b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.watched) + (c.recursive ? " recursive, " : ", ") + c.changed);
        // Matching compares paths and needs no peer, so the watcher gets none.
        FileAPIWatcher watcher(nullptr, c.watched, c.recursive);
        EXPECT_EQ(watcher.concerns(c.changed), c.kept);
    }
}

TEST(FileAPIStorageHandler, WatcherPollsAtMostAMinuteAtATime)
{
    SharedTree tree;
    runOnVirtualTime([&] {
        RemoteFiles f(tree);
        CountingFileAPI& peer = f.peer->files_;
        DirectoryWatcherRef watcher = f.handler.watchDirectory(f.url("/Photos/"), false);
        ASSERT_TRUE(watcher);
        EXPECT_EQ(watcher->path(), "/Photos/");
        // A leftover entry shows that the list is emptied even when the wait ends without a
        // change.
        std::vector<DirectoryChange> changes{{DirectoryChangeType::added, "/stale"}};
        EXPECT_FALSE(watcher->readChanges(changes, 90s));
        EXPECT_TRUE(changes.empty());
        // 90 seconds are split into a full minute and the remaining 30 seconds.
        EXPECT_EQ(peer.polls, (std::vector<std::uint64_t>{60000, 30000}));

        peer.polls.clear();
        // The first answer concerns another folder, so the watcher polls again. Of the second, the
        // file in Trip is dropped because the watch is not recursive, and "%20" comes back as a
        // space.
        peer.scriptedChanges = {{{DirectoryChangeType::added, "/Other/x"}},
                                {{DirectoryChangeType::modified, "/Photos/a%20b.jpg"},
                                 {DirectoryChangeType::removed, "/Photos/Trip/c.jpg"}}};
        // With the longest possible wait each poll is still 60000 ms, and the call returns as soon
        // as a change is kept.
        EXPECT_TRUE(watcher->readChanges(changes, durationMax));
        EXPECT_EQ(changes, (std::vector<DirectoryChange>{{DirectoryChangeType::modified, "/Photos/a b.jpg"}}));
        EXPECT_EQ(peer.polls, (std::vector<std::uint64_t>{60000, 60000}));

        RemoteFiles unreachable(tree);
        unreachable.reachable = false;
        EXPECT_FALSE(unreachable.handler.watchDirectory(unreachable.url("/Photos/"), true));
    });
}

} // namespace
} // namespace quillo::files::test
