// Photos with no date inside them, after an import on a test peer and a
// clone by the real server: each keeps its own modification time as capture
// date on both devices, its library file keeps that time on both disks, and
// it lies in the folder of its year; a photo with an EXIF date is filed by
// that date instead. The peer (quillo-peer with a libraries folder) makes a
// library of the folder, pairs with the server through the page and invites
// it; the server clones, and its missing-file fetcher copies every photo
// through the quillo-file handler. Each device's file information is asked
// over its peer API with the other device's key. Runs as the CTest test
// CloneFileTimes, in mount and network namespaces made for it
// (QUILLO_CLONE_TIMES_NETNS, with QUILLO_PEER_BINARY naming the test peer);
// elsewhere it is skipped.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/image/ImageBuffer.h"
#include "base/net/Http.h"
#include "base/net/HttpClient.h"
#include "base/net/SocketAddress.h"
#include "base/text/Hex.h"
#include "filesystem/metadata/MetadataTime.h"
#include "imageio/ImageSaver.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/peer/RestQuery.h"
#include "tests/app-web/server/KillablePeers.h"
#include "tests/app-web/server/LoadFlood.h"
#include "tests/app-web/server/NamespacedServer.h"
#include "tests/app-web/server/ServerProcess.h"
#include "tests/imageio/support/JPEGFixtures.h"

namespace quillo::clone_times_test {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using kill_test::KillablePeer;
using kill_test::waitUntil;

// A photo of the folder: its file's modification time (seconds since 1970,
// UTC, at noon, and nanoseconds as a disk keeps them), the EXIF date written
// into it when it has one, and the folder of the year it is filed under.
struct Photo {
    const char* name;
    std::int64_t seconds;
    long nanoseconds;
    const char* exifDate;
    const char* year;
};

const Photo photos[] = {
    {"harbour.jpg", 1'237'032'000, 123'456'789, nullptr, "2009"}, // 2009-03-14
    {"meadow.jpg", 1'341'144'000, 500'000'000, nullptr, "2012"},  // 2012-07-01
    {"tower.png", 1'479'643'200, 0, nullptr, "2016"},             // 2016-11-20
    // Modified 2011-05-05, taken 2019-07-14.
    {"camera.jpg", 1'304'596'800, 987'654'321, "2019:07:14 10:11:12", "2019"},
};

// The photo's time as this system keeps file times, in 100-nanosecond ticks.
FileTime fileTimeOf(const Photo& photo)
{
    return FileTime(std::chrono::seconds(photo.seconds)) + FileTime::duration(photo.nanoseconds / 100);
}

// Each photo with pixels of its own, written by our encoders; then its time.
void writePhotos(const fs::path& folder)
{
    fs::create_directories(folder);
    int size = 24;
    for (const Photo& photo : photos) {
        const fs::path path = folder / photo.name;
        size += 8;
        if (path.extension() == ".png") {
            auto image = CountedRef<ImageBuffer>::create(size, size, PixelFormat::bgr24u);
            for (int y = 0; y < size; ++y) {
                auto line = image->getScanline(y);
                for (int x = 0; x < size * 3; ++x)
                    line[x] = static_cast<std::uint8_t>(x * 5 + y * 3);
            }
            ASSERT_TRUE(saveImageFile(image, path, "png", {}, {}));
        } else {
            JPEGEncodeOptions options;
            if (photo.exifDate)
                options.segments = {test::exifSegmentOf({test::exifText(0x010F, "Camera")},
                                                        {test::exifText(0x9003, photo.exifDate)}, {})};
            const auto bytes = test::makeJPEG(size, size, options);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        const timespec stamp{static_cast<time_t>(photo.seconds), photo.nanoseconds};
        const timespec times[2] = {stamp, stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }
}

// The modification time of a file in 100-nanosecond ticks since 1970; -1 when it is gone.
std::int64_t modifiedTicks(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return std::int64_t(info.st_mtim.tv_sec) * 10'000'000 + info.st_mtim.tv_nsec / 100;
}

// The checksum text of a catalog as a query's byte string, "[n,n,…]".
std::string hashQuery(const std::string& hex)
{
    std::string text = "[";
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        text += (i ? "," : "") + std::to_string(hexDigitValue(hex[i]) * 16 + hexDigitValue(hex[i + 1]));
    return text + "]";
}

// A device's peer API, called with the key of a device paired with it.
class PeerAPI {
public:
    PeerAPI(const fs::path& identity, SocketAddress address)
        : m_address(std::move(address)),
          m_client(HttpClientSettings{.tls = TlsFiles{identity / "cert.pem", identity / "key.pem"}})
    {}

    std::string get(const std::string& target)
    {
        HttpRequest request;
        request.method = "GET";
        request.target = target;
        request.headers.emplace_back("Accept", "application/json");
        HttpResponse reply = m_client.send(m_address, std::move(request));
        if (reply.status != 200)
            throw std::runtime_error("GET " + target + ": " + std::to_string(reply.status) + " " + reply.body);
        return reply.body;
    }

    FileInformation fileInformation(const std::string& instance, const std::string& checksum)
    {
        std::string query;
        appendQueryParameter(query, "library_instance", instance);
        appendQueryParameter(query, "file_hash", hashQuery(checksum));
        appendQueryParameter(query, "desired_thumbnail_resolution", "0");
        appendQueryParameter(query, "access_mode", "default_");
        appendQueryParameter(query, "load_full_metadata", "false");
        return peerValueFromJson<FileInformation>(get("/libraries/file_information?" + query));
    }

    // The device's own instance of the library; empty when it has none.
    std::string instanceOf(const std::string& library)
    {
        for (const InstanceStatus& status : peerValueFromJson<std::vector<InstanceStatus>>(get("/libraries/instance_status")))
            if (status.libraryID.toString() == library)
                return status.id.toString();
        return {};
    }

private:
    SocketAddress m_address;
    HttpClient m_client;
};

// What a device tells of one photo, and what lies on its disk.
struct Seen {
    std::string path; // in the library folder
    std::int64_t fileTicks = -1;
    FileInformation information;
};

std::string isoText(std::int64_t stdTime) { return ZonedTime::utc(stdTime).toISOExtString(); }

// An EXIF date and time as ISO text: "2019:07:14 10:11:12" gives "2019-07-14T10:11:12".
std::string isoText(std::string exif)
{
    exif[4] = exif[7] = '-';
    exif[10] = 'T';
    return exif;
}

// The differences from what the photo must show; empty when it shows it all.
std::string differences(const Photo& photo, const Seen& seen)
{
    if (seen.path.empty())
        return std::string(photo.name) + ": no copy in the library\n";
    std::string found;
    const auto differ = [&](const std::string& what, const std::string& is, const std::string& expected) {
        if (is != expected)
            found += std::string(photo.name) + ": " + what + " " + is + ", expected " + expected + "\n";
    };
    const std::string modified = isoText(stdTimeOf(fileTimeOf(photo)));
    const Metadata& record = seen.information.cachedMetadata;
    const bool fallback = hasFlag(record.flags, MetadataFlags::captureTimeFallback);
    differ("the folder", fs::path(seen.path).begin()->string(), photo.year);
    differ("the file's time", isoText(stdTimeOf(FileTime(FileTime::duration(seen.fileTicks)))), modified);
    differ("the served time", isoText(stdTimeOf(seen.information.timeModified)), modified);
    if (photo.exifDate) {
        // The date in the file, in the zone it is read in.
        differ("the capture date", record.captureTime.toISOExtString().substr(0, 19), isoText(photo.exifDate));
        differ("the fallback flag", fallback ? "set" : "clear", "clear");
    } else {
        differ("the capture date", isoText(record.captureTime.stdTime()), modified);
        differ("the fallback flag", fallback ? "set" : "clear", "set");
    }
    return found;
}

class CloneFileTimes : public test::ServerProcessFixture {
protected:
    void SetUp() override
    {
        if (!std::getenv("QUILLO_CLONE_TIMES_NETNS") || !std::getenv("QUILLO_PEER_BINARY"))
            GTEST_SKIP() << "runs as the CTest test CloneFileTimes, in a network namespace of its own";
        if (!test::inTestNetworkNamespace())
            GTEST_SKIP() << "not in a network namespace of its own (unshare -n)";
        ASSERT_EQ(std::system("ip link set lo up && ip link set lo multicast on"), 0);
        test::ServerProcessFixture::SetUp();
    }

    fs::path serverIdentity() const { return work() / "home/.config/quillo-web/auth"; }
    fs::path serverLibrary() const { return libraries() / "Holiday"; }
};

// The peer asks the server to pair; the page accepts and shows the code,
// which the peer types. The failure; empty once both are paired.
std::string pairOnThePage(KillablePeer& peer, loadtest::PageSocket& page, const std::string& serverAddress)
{
    if (!waitUntil([&] { return peer.answers("/self", [](const json& self) { return self["httpsPort"] > 0; }); }))
        return "the peer does not listen";
    peer.call("POST", "/pair", {{"address", serverAddress}});
    if (loadtest::promptHolding(page, "pairing code that needs to be entered").empty())
        return "the page shows no pairing request";
    page.send(R"({"command": "event", "payload": "accept-pairing-request"})");
    const std::string codeText = "enter the following code on the device: ";
    const std::string prompt = loadtest::promptHolding(page, codeText);
    const auto at = prompt.find(codeText);
    if (at == std::string::npos)
        return "the page shows no pairing code";
    const std::string code = prompt.substr(at + codeText.size(), prompt.find('<', at) - at - codeText.size());
    const auto pairState = [&](const std::string& state) {
        return waitUntil([&] { return peer.answers("/pair", [&](const json& pair) { return pair["state"] == state; }); });
    };
    if (!pairState("waitingForCode"))
        return "the peer does not wait for the code";
    peer.call("POST", "/code", {{"code", code}});
    if (!pairState("paired"))
        return "the peer is not paired: " + peer.call("GET", "/pair").dump();
    return {};
}

// The peer invites the server, whose page accepts; an invitation that failed
// (the server not yet known as connected) is sent again. The failure; empty
// once the invitation ended well.
std::string inviteOnThePage(KillablePeer& peer, loadtest::PageSocket& page, const std::string& serverID,
                            const std::string& instance)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!peer.answers("POST", "/invite", [](const json&) { return true; },
                          {{"device", serverID}, {"instance", instance}, {"name", "Holiday"}})) {
            sleep(1s);
            continue;
        }
        if (!loadtest::promptHolding(page, "is inviting you to clone the library Holiday").empty())
            page.send(R"({"command": "event", "payload": "accept-pairing-request"})");
        std::string state = "running";
        waitUntil([&] {
            peer.answers("/invite", [&](const json& invite) {
                state = invite["state"];
                return true;
            });
            return state != "running";
        });
        if (state == "ended")
            return {};
        sleep(1s);
    }
    return "the invitation did not end well: " + peer.call("GET", "/invite").dump();
}

// The photo's copy in the library folder (its hidden folders left out); empty when there is none.
fs::path copyIn(const fs::path& library, const std::string& name)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(library, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && it->path().filename().string().front() == '.')
            it.disable_recursion_pending();
        else if (it->is_regular_file(ignored) && it->path().filename() == name)
            return it->path();
    }
    return {};
}

TEST_F(CloneFileTimes, PhotosWithoutADateKeepTheirModificationTimeAsCaptureDateOnBothDevices)
{
    ASSERT_NO_FATAL_FAILURE(writePhotos(work() / "photos"));
    test::ServerProcess server(work(), log(), test::ServerProcess::Network::caller);
    const int syncPort = test::peerPortOnceServing(server);
    ASSERT_NE(syncPort, 0) << server.log();

    test::runInLoop([&] {
        KillablePeer peer(std::getenv("QUILLO_PEER_BINARY"), work() / "peer", false);
        peer.start();
        loadtest::PageSocket page(server.port());
        ASSERT_TRUE(page.open());
        page.send(R"({"command": "subscribe", "payload": "pairing-request"})");
        ASSERT_EQ(pairOnThePage(peer, page, "127.0.0.1:" + std::to_string(syncPort)), "")
            << peer.log() << server.log();
        const json paired = peer.call("GET", "/paired");
        ASSERT_EQ(paired.size(), 1u) << paired.dump();
        const std::string serverID = paired[0]["id"];

        // The import: the peer's library of the folder.
        const json created = peer.call("POST", "/libraries", {{"name", "Holiday"}, {"photos", (work() / "photos").string()}});
        ASSERT_EQ(created["files"], std::size(photos)) << created.dump() << peer.log();
        const std::string library = created["library"];
        const std::string peerInstance = created["instance"];
        const json catalog = peer.call("GET", "/catalog?instance=" + peerInstance);
        std::map<std::string, std::string> checksums; // by name
        std::map<std::string, std::string> peerPaths;
        for (const json& file : catalog["files"]) {
            const std::string path = file["path"];
            checksums[fs::path(path).filename().string()] = file["checksum"];
            peerPaths[fs::path(path).filename().string()] = path;
        }

        // The clone, and every photo copied to the server by its fetcher.
        ASSERT_EQ(inviteOnThePage(peer, page, serverID, peerInstance), "") << peer.log() << server.log();
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const Photo& photo : photos) {
                    const fs::path copy = copyIn(serverLibrary(), photo.name);
                    if (copy.empty() || test::readFile(copy) != test::readFile(work() / "photos" / photo.name))
                        return false;
                }
                return true;
            },
            90s))
            << server.log();

        PeerAPI serverAPI(peer.libraries().parent_path() / "identity", SocketAddress{"127.0.0.1", std::uint16_t(syncPort)});
        const int peerPort = peer.call("GET", "/self")["httpsPort"];
        PeerAPI peerAPI(serverIdentity(), SocketAddress{"127.0.0.1", std::uint16_t(peerPort)});
        const std::string serverInstance = serverAPI.instanceOf(library);
        ASSERT_FALSE(serverInstance.empty());

        // What each device tells of every photo.
        const auto onPeer = [&] {
            std::string found;
            for (const Photo& photo : photos) {
                const std::string path = peerPaths[photo.name];
                found += differences(photo, {path, modifiedTicks(peer.libraries() / "Holiday" / path),
                                             peerAPI.fileInformation(peerInstance, checksums[photo.name])});
            }
            return found;
        };
        const auto onServer = [&] {
            std::string found;
            for (const Photo& photo : photos) {
                const fs::path copy = copyIn(serverLibrary(), photo.name);
                found += differences(photo, {copy.lexically_relative(serverLibrary()).string(), modifiedTicks(copy),
                                             serverAPI.fileInformation(serverInstance, checksums[photo.name])});
            }
            return found;
        };
        const std::string peerFound = onPeer();
        EXPECT_TRUE(peerFound.empty()) << "on the peer:\n" << peerFound;
        // The server's records may follow its copies by a moment.
        std::string serverFound;
        waitUntil([&] { return (serverFound = onServer()).empty(); }, 20s);
        EXPECT_TRUE(serverFound.empty()) << "on the server:\n" << serverFound;
        EXPECT_EQ(test::errorLines(peer.log()), "");
    });
    EXPECT_EQ(server.terminate(), 0);
    EXPECT_EQ(test::errorLines(server.log()), "") << server.log();
}

} // namespace quillo::clone_times_test
