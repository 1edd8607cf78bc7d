/*
 * Keeps content, devices and file locations in plain containers and answers the library, device
 * list and source interfaces from them. Tests write the public fields directly: content goes into
 * a FakeLibraryAPI, a FakePeer carries that library, and FakeSyncServer hands the peer out by host
 * ID. The settings that damage or break a stream take effect when getFileData is called, so they
 * must be set before the stream is opened. Counters record how often a library was asked and a
 * device connected to.
 */
#pragma once
// In-process stand-ins for the "quillo-file" handler's surroundings: the
// libraries of this device, a device list with its peer APIs, and peers
// that serve file content from memory.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "core/runtime/Task.h"
#include "tests/librarybase/peer/RefusingPeerAPIs.h"
#include "librarystorage/jit/JITFileSources.h"
#include "librarystorage/registry/SyncServerLink.h"

namespace quillo::jit::fakes {

// The digest is SHA-512/224, 28 bytes, written first into a buffer that fits any EVP digest and
// then copied into the checksum.
inline StrongChecksum checksumOf(const std::string& content)
{
    StrongChecksum checksum{};
    unsigned int length = 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha512_224(), nullptr);
    std::copy_n(digest, checksum.size(), checksum.begin());
    return checksum;
}

// Every byte of the ID is the same, so a test can name a device by one small number and host(2)
// never equals host(3).
inline HostID host(std::uint8_t fill)
{
    HostID id{};
    id.fill(fill);
    return id;
}

inline FileTime fileTime(std::int64_t seconds) { return FileTime(std::chrono::seconds(seconds)); }

// One library instance's files, served from memory in pieces.
class FakeLibraryAPI final : public test::RefusingLibraryAPI {
public:
    struct File {
        std::string content;
        FileTime timeModified{};
        Metadata record; // the source's cached metadata of the file
    };

    // The content is its own key: adding the same bytes again replaces the entry, with the new
    // time and a default record.
    void add(const std::string& content, FileTime time = fileTime(1'700'000'000))
    {
        files[checksumOf(content)] = File{content, time};
    }

    FileInformation getFileInformation(const NodeID&, const PeerBytes& hash, std::int32_t, FileAccessMode,
                                       bool) override
    {
        // Counted before the throw below, so attempts on an unreachable library show up too.
        ++informationCalls;
        if (unreachable)
            throw std::runtime_error("Connection refused");
        FileInformation info;
        // A checksum that is not held is no error here: the answer goes back with its fields as
        // constructed. getFileData throws for the same checksum.
        if (const File* file = find(hash)) {
            info.accessible = true;
            info.fileSize = file->content.size();
            info.timeModified = file->timeModified;
            info.cachedMetadata = file->record;
        }
        return info;
    }

    PeerInputStream getFileData(const NodeID&, const PeerBytes& hash, FileAccessMode) override
    {
        ++dataCalls;
        const File* file = find(hash);
        if (!file)
            throw std::runtime_error("File not found");
        // The stream gets its own copy, so damage done here leaves the stored file whole. A byte
        // is flipped first, then bytes are added, then cut from the end: extraBytes 5 with
        // missingBytes 2 gives a stream 3 bytes too long.
        auto content = std::make_shared<std::string>(file->content);
        if (flipByteAt && *flipByteAt < content->size())
            (*content)[*flipByteAt] ^= 0x01;
        if (extraBytes)
            content->append(extraBytes, 'x');
        if (missingBytes)
            content->resize(content->size() - std::min(missingBytes, content->size()));
        // The lambda cannot change what it captured by value, so the position sits behind a
        // pointer, which copies of the stream then share.
        auto position = std::make_shared<std::size_t>(0);
        const std::optional<std::size_t> failAt = failAfter;
        const std::size_t piece = pieceSize;
        return [content, position, failAt, piece](char* data, std::size_t size) -> std::size_t {
            yield(); // a network read lets other tasks run
            if (failAt && *position >= *failAt)
                throw std::runtime_error("Connection reset by peer");
            std::size_t count = std::min({size, piece, content->size() - *position});
            // Cuts the read short so that exactly failAfter bytes get out. With 20000, a longer
            // file and a large enough buffer, the reads give 16384 and 3616 bytes and the third
            // throws.
            if (failAt)
                count = std::min(count, *failAt - *position);
            std::copy_n(content->data() + *position, count, data);
            *position += count;
            return count;
        };
    }

    std::map<StrongChecksum, File> files;
    bool unreachable = false;
    std::optional<std::size_t> flipByteAt;
    std::size_t extraBytes = 0;
    std::size_t missingBytes = 0;
    std::optional<std::size_t> failAfter; // the connection breaks after this many bytes
    std::size_t pieceSize = 16384;
    int informationCalls = 0;
    int dataCalls = 0;

private:
    const File* find(const PeerBytes& hash) const
    {
        StrongChecksum checksum{};
        // A hash of the wrong length throws instead of counting as an unknown file, so a caller's
        // mistake does not pass for a missing copy.
        if (hash.size() != checksum.size())
            throw std::runtime_error("Invalid file hash");
        std::copy(hash.begin(), hash.end(), checksum.begin());
        auto it = files.find(checksum);
        return it == files.end() ? nullptr : &it->second;
    }
};

class FakePeer final : public test::RefusingBramoAPI {
public:
    BramoLibraries libraries() override { return BramoLibraries(library); }
    FakeLibraryAPI library;
};

// A device list whose entries the tests set, and a peer API per device.
class FakeSyncServer final : public registry::SyncServerLink {
public:
    FakeSyncServer() { self.id = host(1); }

    // The caller shares the peer with the list, so it can still add files or set failures after
    // the device is listed.
    std::shared_ptr<FakePeer> addDevice(std::uint8_t fill, registry::SyncDeviceState state)
    {
        auto peer = std::make_shared<FakePeer>();
        addDevice(fill, state, peer);
        return peer;
    }
    // A device answering through any peer API.
    void addDevice(std::uint8_t fill, registry::SyncDeviceState state, std::shared_ptr<BramoAPI> api)
    {
        registry::SyncDeviceInfo device;
        device.id = host(fill);
        device.state = state;
        device.address = "10.0.0." + std::to_string(fill) + ":4000";
        list.push_back(device);
        peers[device.id] = std::move(api);
    }
    // Use the reference before adding another device: list may move its entries when it grows.
    registry::SyncDeviceInfo& device(std::uint8_t fill)
    {
        for (auto& device : list) {
            if (device.id == host(fill))
                return device;
        }
        throw std::logic_error("no such device in the test");
    }
    // Editing an entry tells no listener by itself; a test calls this afterwards to announce the
    // edit.
    void changed() { m_changes.emit(); }

    std::vector<registry::SyncDeviceInfo> devices() const override { return list; }
    Signal<>& deviceListChangeSignal() override { return m_changes; }
    Signal<const DeviceInfo&>& deviceAddSignal() override { return m_adds; }
    registry::SyncDeviceInfo selfDevice() const override { return self; }
    registry::SyncDeviceInfo getDevice(const HostID& id) const override
    {
        for (const auto& device : list) {
            if (device.id == id)
                return device;
        }
        throw std::runtime_error("Unknown device ID: " + toHex(id));
    }
    std::shared_ptr<BramoAPI> connectBramoAPI(const HostID& id) override
    {
        // Throws for an unknown ID before the count goes up, so connections counts listed devices
        // only. The device's state is not looked at.
        getDevice(id);
        ++connections;
        return peers.at(id);
    }
    std::shared_ptr<BramoAPI> selfAPI() override { return selfPeer; }
    void setDeviceErrorLog(const HostID&, const std::vector<std::string>&) override {}
    void notifyInviteToLibrary(const NodeID&, const std::string&, const HostID&, ShowInvitation, CloneAfterInvite,
                               ShowInvitationError) override
    {
    }
    NodeID notifyInvitationAccepted(const NodeID&, const HostID&, const KeyHash&) override { return {}; }
    void notifyInvitationDismissed(const NodeID&, const HostID&) override {}
    void shutdown() override {}

    registry::SyncDeviceInfo self;
    std::vector<registry::SyncDeviceInfo> list;
    std::map<HostID, std::shared_ptr<BramoAPI>> peers;
    std::shared_ptr<FakePeer> selfPeer = std::make_shared<FakePeer>();
    int connections = 0;

private:
    Signal<> m_changes;
    Signal<const DeviceInfo&> m_adds;
};

// The libraries of this device as the tests describe them.
class FakeSources final : public JITFileSources {
public:
    std::optional<URL> lookupAvailableFile(const NodeID& fileID, const StrongChecksum& checksum) override
    {
        auto it = present.find({fileID, checksum});
        return it == present.end() ? std::nullopt : std::optional<URL>(it->second);
    }
    std::vector<FileHolder> holdersOf(const NodeID& fileID) override
    {
        auto it = holders.find(fileID);
        return it == holders.end() ? std::vector<FileHolder>{} : it->second;
    }

    // Keyed by file ID and checksum together: the same ID with another checksum is not found.
    std::map<std::pair<NodeID, StrongChecksum>, URL> present;
    std::map<NodeID, std::vector<FileHolder>> holders;
};

} // namespace quillo::jit::fakes
