/*
 * Runs the storage handler for quillo-file URLs against a fake sync server, fake peer libraries
 * and a temporary cache folder. Each test sets up the sources and peers first, then builds a
 * handler inside an event loop and sends it lookups, opens and reads. A request can end at a file
 * of a loaded library, at the cache, or at a device that holds the content, and the call counters
 * of the fakes tell which one answered. The fixture keeps its cache folder between handlers, so a
 * test that needs a second download has to empty it. A handler is shut down or destroyed before
 * its loop ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/metadata/MetadataTime.h"
#include "librarystorage/jit/CacheEntryNames.h"
#include "librarystorage/jit/JITFakes.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/jit/QuilloJITStorageHandler.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace quillo::jit {
namespace {

namespace fs = std::filesystem;
using fakes::checksumOf;
using fakes::FakePeer;
using registry::SyncDeviceState;

// A library of this device holding one file node, with instances on
// devices 2 and 3; the file's content is only on the peers.
struct HandlerTest : ::testing::Test {
    // The device numbers 2 and 3 are the ones the tests pass to addDevice; a peer added under
    // another number would match no instance of this file.
    HandlerTest()
    {
        holder.ownInstance = NodeID::generate();
        holder.otherInstances = {{NodeID::generate(), fakes::host(2)}, {NodeID::generate(), fakes::host(3)}};
        // The list gets a copy of the holder, so a test that wants to change it must edit the
        // entry in sources, not this member.
        sources->holders[fileID] = {holder};
    }

    // The content decides the URL: its checksum becomes the file name, so two contents give two
    // URLs under the same file ID. With onlyCached the query asks the handler to answer without a
    // download.
    URL urlOf(const std::string& content, bool onlyCached = false) const
    {
        return URL("quillo-file", fileID.toString(), URLPath::parse("/" + checksumName(checksumOf(content)) + ".jpg"),
                   onlyCached ? "only-cached=true" : "");
    }

    // Runs the body with a fresh handler, shut down afterwards.
    void run(const std::function<void(QuilloJITStorageHandler&)>& body, std::uint64_t limit = 1'000'000)
    {
        // The handler is shut down on both ways out, while the loop it was built in still runs. A
        // failed ASSERT in a body only returns from that lambda, so it takes the normal way out,
        // and checks after run() are still made.
        test::runInLoop([&] {
            QuilloJITStorageHandler handler(sources, server, cacheDir.path(), limit);
            try {
                body(handler);
            } catch (...) {
                handler.shutdown();
                throw;
            }
            handler.shutdown();
        });
    }

    // Lists whatever is not a directory, so a temporary file left by a failed download shows up as
    // well as a finished entry. Paths are relative to the cache folder, which makes them
    // comparable with cachedFilePath. The folder has to exist, since the iterator throws
    // otherwise.
    std::vector<std::string> cacheEntries() const
    {
        std::vector<std::string> entries;
        for (auto& entry : fs::recursive_directory_iterator(cacheDir.path()))
            if (!entry.is_directory())
                entries.push_back(entry.path().lexically_relative(cacheDir.path()).string());
        return entries;
    }

    test::TempDir cacheDir, libraryDir;
    std::shared_ptr<fakes::FakeSources> sources = std::make_shared<fakes::FakeSources>();
    // Lives in the fixture and so outlasts the handlers of a test; several tests call changed() on
    // it or edit its devices while a handler is in use.
    fakes::FakeSyncServer server;
    NodeID fileID = NodeID::generate();
    FileHolder holder;
    // A fixed seed gives the same bytes in each run. At 300,000 bytes the photo fits well under
    // the default cache limit of 1,000,000, so no test loses it for lack of room.
    const std::string photo = test::randomBytes(300'000, 5);
};

TEST_F(HandlerTest, AFileOfALoadedLibraryIsServedFromThereAndNeverCopied)
{
    const fs::path local = libraryDir.write("Trip/a.jpg", photo);
    // Present files are looked up by file ID and checksum together. The peer below offers the same
    // content, so a handler that asked peers first would be caught by the call counter.
    sources->present[{fileID, checksumOf(photo)}] = URL::fromNativePath(local);
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo);
    run([&](QuilloJITStorageHandler& handler) {
        StorageNode node = handler.lookupNode(urlOf(photo));
        ASSERT_TRUE(node);
        EXPECT_EQ(node.url(), URL::fromNativePath(local));
        EXPECT_EQ(handler.readBinary(urlOf(photo), {}), photo);
    });
    // Not even a question about the file went out: the local copy settles the request before any
    // device is considered.
    EXPECT_EQ(peer->library.informationCalls, 0);
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(HandlerTest, ALookupAnswersFromThePeerWithoutFetchingAndOpeningFetches)
{
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo, fakes::fileTime(1'600'000'000));
    // The lookup is answered from the peer's file information alone: size and time come from
    // there, the name from the checksum and the URL's extension. The node belongs to the handler
    // itself, as there is no local file to point to yet.
    run([&](QuilloJITStorageHandler& handler) {
        StorageNode node = handler.lookupNode(urlOf(photo));
        ASSERT_TRUE(node);
        EXPECT_EQ(node.handler(), &handler);
        EXPECT_EQ(node.size(), photo.size());
        EXPECT_EQ(node.info().timeModified, fakes::fileTime(1'600'000'000));
        EXPECT_EQ(node.info().name, checksumName(checksumOf(photo)) + ".jpg");
        EXPECT_EQ(peer->library.dataCalls, 0);
        EXPECT_TRUE(cacheEntries().empty());

        // Asking for readWrite still gives a stream that can't be written. The entry is named by
        // its checksum, so changed bytes would no longer match their name.
        FileStream stream = handler.openFile(urlOf(photo), FileMode::readWrite, {});
        ASSERT_TRUE(stream.isOpen());
        EXPECT_FALSE(stream.writable());
        EXPECT_EQ(stream.readAll(), photo);
        EXPECT_EQ(peer->library.dataCalls, 1);
        // Exactly one entry also shows that the download left no temporary file behind.
        EXPECT_EQ(cacheEntries(), std::vector{cachedFilePath(checksumOf(photo)).string()});
        // Now it comes from the cache.
        EXPECT_EQ(handler.readFileStream(urlOf(photo), 1000, toEndOfFile, {}).readAll(), photo.substr(1000));
        // The count has not moved, so the read from offset 1000 was cut from the cached file and
        // not requested from the peer as a range.
        EXPECT_EQ(peer->library.dataCalls, 1);
    });
}

// A peer's time arrives to the millisecond (the BSON form); the peer's
// record of the file carries the ticks, which the lookup and the cached copy
// keep: a copy placed from either has the time of the peer's file.
TEST_F(HandlerTest, TheTimeOfAFileKeepsTheTicksOfThePeersRecord)
{
    // A tick is 100 ns here, so 1,234,567 ticks are 0.1234567 s. The time given to the peer below
    // is cut to 0.123 s, which loses 4,567 ticks that only the record still has.
    const FileTime ticks = fakes::fileTime(1'600'000'000) + FileTime::duration(1'234'567);
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo, std::chrono::floor<std::chrono::milliseconds>(ticks));
    // The library holds just the one file added above, so the first entry is that file. It is
    // edited through a reference, before the handler asks for it.
    Metadata& record = peer->library.files.begin()->second.record;
    // The record must agree with the file in size as well as in time, or its ticks are not used.
    record.fileSize = photo.size();
    record.modifiedStdTime = stdTimeOf(ticks);
    run([&](QuilloJITStorageHandler& handler) {
        EXPECT_EQ(stdTimeOf(handler.lookupNode(urlOf(photo)).info().timeModified), stdTimeOf(ticks));
        EXPECT_EQ(handler.readBinary(urlOf(photo), {}), photo);
        // Now from the cached copy.
        StorageNode cached = handler.lookupNode(urlOf(photo));
        // After the read the lookup names the cached file itself by a native path, so the time
        // checked next is the one set on the copy on disk.
        EXPECT_EQ(cached.url(), URL::fromNativePath(cacheDir.path() / cachedFilePath(checksumOf(photo))));
        EXPECT_EQ(stdTimeOf(cached.info().timeModified), stdTimeOf(ticks));
    });
}

TEST_F(HandlerTest, ConcurrentRequestsForOneChecksumFetchItOnce)
{
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo);
    run([&](QuilloJITStorageHandler& handler) {
        // Sized before the tasks start, because each task writes through a reference to its
        // element; adding elements later could move them and leave the references dangling.
        std::vector<std::string> read(5);
        std::vector<Task> readers;
        for (std::string& result : read)
            readers.push_back(runTask([&] { result = handler.readBinary(urlOf(photo), {}); }));
        // And one from a worker thread.
        std::string fromWorker = runInWorker([&] { return handler.readBinary(urlOf(photo), {}); });
        // All readers are joined before the results are compared, and before the strings they
        // write to go out of scope.
        for (Task& reader : readers)
            reader.join();
        for (const std::string& result : read)
            EXPECT_EQ(result, photo);
        EXPECT_EQ(fromWorker, photo);
    });
    // Five tasks and one worker make six requests, yet the peer sent its data once: the later ones
    // share the first download or read its result.
    EXPECT_EQ(peer->library.dataCalls, 1);
}

TEST_F(HandlerTest, AnOnlyCachedRequestNeverAsksAPeer)
{
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo);
    run([&](QuilloJITStorageHandler& handler) {
        // The ways to refuse differ: a lookup gives an empty node, an open gives a closed stream,
        // and a read throws with a message.
        EXPECT_FALSE(handler.lookupNode(urlOf(photo, true)));
        EXPECT_FALSE(handler.openFile(urlOf(photo, true), FileMode::read, {}).isOpen());
        EXPECT_EQ(test::messageOf([&] { handler.readBinary(urlOf(photo, true), {}); }), "Failed to open cached file");
        EXPECT_EQ(peer->library.informationCalls, 0);
        // Once cached, it is served.
        handler.readBinary(urlOf(photo), {});
        EXPECT_EQ(handler.readBinary(urlOf(photo, true), {}), photo);
    });
    // The single fetch is that of the plain read which filled the cache; the only-cached requests
    // before and after it added none.
    EXPECT_EQ(peer->library.dataCalls, 1);
}

TEST_F(HandlerTest, OnlyConnectedPeersAreAsked)
{
    for (SyncDeviceState state : {SyncDeviceState::unidentified, SyncDeviceState::paired,
                                  SyncDeviceState::disconnected, SyncDeviceState::available}) {
        SCOPED_TRACE(static_cast<int>(state));
        // The fake server is shared by all passes, so the device of the previous state has to go
        // before device 2 is added again.
        server.list.clear();
        auto peer = server.addDevice(2, state);
        peer->library.add(photo);
        run([&](QuilloJITStorageHandler& handler) {
            EXPECT_FALSE(handler.lookupNode(urlOf(photo)));
            EXPECT_EQ(test::messageOf([&] { handler.readFileStream(urlOf(photo), 0, toEndOfFile, {}); }),
                      "Failed to open JIT cached file for reading");
        });
        EXPECT_EQ(peer->library.informationCalls, 0);
        // The state is checked before a connection is made, so these devices are not contacted at
        // all.
        EXPECT_EQ(server.connections, 0);
    }
}

TEST_F(HandlerTest, APeerWithoutTheFileOrUnreachableIsSkippedForTheNext)
{
    auto without = server.addDevice(2, SyncDeviceState::connected);
    auto with = server.addDevice(3, SyncDeviceState::connected);
    with->library.add(photo);
    // The first pass has a peer that answers but lacks the file, the second a peer that can't be
    // reached. Both must lead on to device 3.
    for (bool unreachable : {false, true}) {
        without->library.unreachable = unreachable;
        run([&](QuilloJITStorageHandler& handler) { EXPECT_EQ(handler.readBinary(urlOf(photo), {}), photo); });
        EXPECT_GT(without->library.informationCalls, 0);
        // Without this the second pass would find the photo in the cache and never get to the
        // unreachable peer.
        fs::remove_all(cacheDir.path());
    }
}

// A download that the cache refuses ends the request: no entry, no
// temporary file, and the next instance is not asked.
TEST_F(HandlerTest, AWrongOrBrokenDownloadIsRefusedAndNoOtherInstanceAsked)
{
    struct Case {
        const char* name;
        std::function<void(fakes::FakeLibraryAPI&)> spoil;
        const char* logged;
    };
    // The flipped byte leaves the length right, so only the checksum can reveal it. The short file
    // is already caught by its size, and the third download breaks off after 100,000 of 300,000
    // bytes.
    const Case cases[] = {
        {"flipped byte", [](fakes::FakeLibraryAPI& api) { api.flipByteAt = 1234; }, "Downloaded file checksum mismatch"},
        {"short", [](fakes::FakeLibraryAPI& api) { api.missingBytes = 10; }, "Downloaded file size mismatch"},
        {"device goes away", [](fakes::FakeLibraryAPI& api) { api.failAfter = 100'000; }, "Connection reset by peer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cacheDir.path());
        // Each case starts with new devices and an empty cache, so neither a spoiled source nor a
        // cached photo carries over to the next.
        server.list.clear();
        auto first = server.addDevice(2, SyncDeviceState::connected);
        auto second = server.addDevice(3, SyncDeviceState::connected);
        first->library.add(photo);
        second->library.add(photo);
        c.spoil(first->library);
        test::LogCapture log;
        run([&](QuilloJITStorageHandler& handler) {
            EXPECT_FALSE(handler.openFile(urlOf(photo), FileMode::read, {}).isOpen());
            EXPECT_FALSE(handler.cache().getFile(checksumOf(photo)));
            EXPECT_EQ(handler.cache().totalSize(), 0u);
            EXPECT_TRUE(cacheEntries().empty());
            // This differs from a peer that lacks the file: once a download has begun and failed,
            // the request ends, although the second device has a sound copy.
            EXPECT_EQ(second->library.informationCalls, 0);
            EXPECT_TRUE(log.contains("Failed to add file to JIT cache")) << c.logged;
            EXPECT_TRUE(log.contains(c.logged));
            // A later request is served once the source is sound again.
            first->library = fakes::FakeLibraryAPI();
            // The fake was replaced as a whole, which clears the fault but also its files, so the
            // photo has to be added again. The failed attempt must not keep the handler from
            // trying anew.
            first->library.add(photo);
            EXPECT_EQ(handler.readBinary(urlOf(photo), {}), photo);
        });
    }
}

TEST_F(HandlerTest, ThisDevicesOwnAPIIsAskedFirstWhenTheFileIsPresentHere)
{
    // Only the holder is marked here; no local URL is entered in the sources. The lookup of a
    // local file therefore finds nothing, and the request goes on to the device's own API.
    sources->holders[fileID][0].presentHere = true;
    server.selfPeer->library.add(photo);
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo);
    run([&](QuilloJITStorageHandler& handler) { EXPECT_EQ(handler.readBinary(urlOf(photo), {}), photo); });
    EXPECT_EQ(server.selfPeer->library.dataCalls, 1);
    // The connected peer has the photo too, so a count of 0 shows the order: own device first, and
    // no further question once it has delivered.
    EXPECT_EQ(peer->library.informationCalls, 0);
}

TEST_F(HandlerTest, APeerIsConnectedAgainOnlyWhenItsAddressChanged)
{
    // Three different contents, because a second read of the same one would come from the cache
    // and need no connection. Together they take 302,000 bytes, under the limit.
    const std::string other = test::randomBytes(1000, 6), third = test::randomBytes(1000, 7);
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    for (const std::string* content : {&photo, &other, &third})
        peer->library.add(*content);
    run([&](QuilloJITStorageHandler& handler) {
        handler.readBinary(urlOf(photo), {});
        server.changed(); // nothing of the peer changed
        handler.readBinary(urlOf(other), {});
        // The notification alone does not cost the connection: the handler goes on with the one it
        // has as long as the address is the same.
        EXPECT_EQ(server.connections, 1);
        // The edit reaches the handler through the changed() call that follows; the next read that
        // needs the peer then connects to the new address.
        server.device(2).address = "10.0.0.22:4000";
        server.changed();
        handler.readBinary(urlOf(third), {});
        EXPECT_EQ(server.connections, 2);
    });
}

// A file placed in its library leaves the cache; the next read that needs
// the cache fetches it again.
TEST_F(HandlerTest, ACopyDroppedForAPlacedFileLeavesTheCache)
{
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo);
    run([&](QuilloJITStorageHandler& handler) {
        EXPECT_EQ(handler.readBinary(urlOf(photo), {}), photo);
        ASSERT_EQ(cacheEntries().size(), 1u);
        // Kept for the comparison at the end, which only asks for more fetches than before the
        // drop.
        const int fetches = peer->library.dataCalls;
        // A null handler is allowed, so callers can drop a copy without checking whether a handler
        // exists.
        dropCachedCopy(nullptr, checksumOf(photo));
        EXPECT_EQ(cacheEntries().size(), 1u) << "no handler, nothing dropped";
        dropCachedCopy(&handler, checksumOf(photo));
        EXPECT_TRUE(cacheEntries().empty());
        // Dropping the entry must also take its bytes off the total, or the cache would count
        // space it no longer uses against its limit.
        EXPECT_EQ(handler.cache().totalSize(), 0u);
        dropCachedCopy(&handler, checksumOf(photo)); // gone already: nothing happens
        EXPECT_EQ(handler.readBinary(urlOf(photo), {}), photo);
        EXPECT_GT(peer->library.dataCalls, fetches);
    });
}

TEST_F(HandlerTest, AfterShutdownEveryOperationRefuses)
{
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo);
    test::runInLoop([&] {
        QuilloJITStorageHandler handler(sources, server, cacheDir.path(), 1'000'000);
        // The photo is cached before the shutdown, so the refusals below can't come from missing
        // content: even a cached file is no longer served.
        handler.readBinary(urlOf(photo), {});
        handler.shutdown();
        // A second shutdown has to be harmless, since run() and the destructor may both follow an
        // earlier one.
        handler.shutdown();
        const std::string refused = "The quillo-file storage handler has been shut down";
        // Lookup and open report the refusal by an empty result, while the reads and getCachedFile
        // throw it as a message.
        EXPECT_FALSE(handler.lookupNode(urlOf(photo)));
        EXPECT_FALSE(handler.openFile(urlOf(photo), FileMode::read, {}).isOpen());
        EXPECT_EQ(test::messageOf([&] { handler.readBinary(urlOf(photo), {}); }), refused);
        EXPECT_EQ(test::messageOf([&] { handler.readFileStream(urlOf(photo), 0, toEndOfFile, {}); }), refused);
        EXPECT_EQ(test::messageOf([&] { handler.getCachedFile(urlOf(photo), true); }), refused);
    });
}

TEST_F(HandlerTest, ShutdownEndsATransferInProgressAndAnswersTheWaitingRequests)
{
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    // At 4,000,000 bytes the file needs a cache limit above the default, hence the 10,000,000
    // below.
    const std::string large = test::randomBytes(4'000'000, 8);
    peer->library.add(large);
    // In pieces of 4096 bytes the download takes about 977 steps, which leaves room for the
    // shutdown to fall in the middle of it.
    peer->library.pieceSize = 4096;
    test::runInLoop([&] {
        QuilloJITStorageHandler handler(sources, server, cacheDir.path(), 10'000'000);
        std::vector<std::string> messages(3);
        std::vector<Task> readers;
        for (std::string& message : messages)
            readers.push_back(runTask([&] { message = test::messageOf([&] { handler.readBinary(urlOf(large), {}); }); }));
        // Waits until the peer has been asked for data. A shutdown before that would only test
        // requests that had not begun their transfer.
        while (peer->library.dataCalls == 0)
            yield();
        handler.shutdown();
        // These joins return only if the shutdown has answered all three requests, the one that
        // downloads and those waiting for it.
        for (Task& reader : readers)
            reader.join();
        for (const std::string& message : messages)
            EXPECT_EQ(message, "The quillo-file storage handler has been shut down");
    });
    // The part received so far is removed as well, temporary file included.
    EXPECT_TRUE(cacheEntries().empty());
}

TEST_F(HandlerTest, DestroyedWithoutShutdownItEndsItsTasksFirst)
{
    auto peer = server.addDevice(2, SyncDeviceState::connected);
    peer->library.add(photo);
    test::runInLoop([&] {
        {
            // The inner block destroys the handler while the loop still runs, so its destructor
            // can wait for its tasks there.
            QuilloJITStorageHandler handler(sources, server, cacheDir.path(), 1'000'000);
            handler.readBinary(urlOf(photo), {});
        }
        // If the handler were still registered, this call would reach a destroyed object.
        server.changed(); // no longer observed
    });
}

TEST_F(HandlerTest, MalformedURLsResolveToNothing)
{
    // The first URL has a valid checksum name but no valid file ID; the other two have a valid ID
    // but a path that names no checksum the handler accepts. None of them may throw here.
    run([&](QuilloJITStorageHandler& handler) {
        for (const URL& url : {URL("quillo-file", "not-an-id", URLPath::parse("/" + checksumName(checksumOf(photo)))),
                               URL("quillo-file", fileID.toString(), URLPath::parse("/" + std::string(56, '0'))),
                               URL("quillo-file", fileID.toString(), URLPath::parse("/ABC"))}) {
            EXPECT_FALSE(handler.lookupNode(url)) << url.toString();
            EXPECT_FALSE(handler.openFile(url, FileMode::read, {}).isOpen());
        }
        // This URL is well formed, so the exception comes from the attempt to write.
        EXPECT_ANY_THROW(handler.writeBinary(urlOf(photo), "x", {}));
    });
}

} // namespace
} // namespace quillo::jit
