#pragma once
// This device's lasting identity (host id, key pair, self-signed
// certificate) and the devices it is paired with, kept in one folder:
// host.json, key.pem, cert.pem, devices/<host id>.json and
// banned-devices.json. The folder is 0700; host.json, key.pem and device
// files are 0600. Every file is replaced through a synced temporary sibling.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/net/HttpClient.h"
#include "core/signal/Signal.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/pairing/IdentityKeys.h"
#include "librarybase/schema/DeviceIdentity.h"

namespace quillo {

class PairingStore final : public SelfDeviceSource {
public:
    enum class ChangeKind { added = 0, renewed = 1, removed = 2 };

    // How a record came to be offered: only a completed code-confirmed
    // pairing may replace a device's record that has another key.
    enum class Proof { none, pairingCode };

    // Creates the folder (with those above it) and "devices/" when missing,
    // each durable in its parent, loads or creates the host id and the key
    // pair, and loads the paired devices. The key is made on a worker
    // thread. Throws "Invalid host identity file host.json: " and the reason
    // for a damaged host.json (left as it is), and the message of any I/O
    // failure.
    PairingStore(std::filesystem::path folder, DeviceType deviceType, DeviceFeatures features);

    const HostID& hostID() const { return m_hostID; }
    const std::string& hostName() const { return m_hostName; }
    DeviceType deviceType() const { return m_deviceType; }
    DeviceFeatures deviceFeatures() const { return m_features; }
    const std::filesystem::path& deviceDirectory() const { return m_folder; }
    // The display name: user "@" host, or the host alone.
    const std::string& displayName() const { return m_displayName; }
    const KeyHash& keyHash() const { return m_keyHash; }
    TlsFiles tlsFiles() const;

    // This device as a paired-device record; its own key hash is both keys.
    PairedDevice selfPairedDevice() const;
    DeviceIdentity selfDevice() const override;

    const std::vector<PairedDevice>& pairedDevices() const { return m_devices; }
    // Throws "Device is not paired".
    const PairedDevice& getDevice(const HostID& id) const;
    const PairedDevice* findDevice(const HostID& id) const;

    // Adds the record, or replaces the one with its id in place. Replacing a
    // record that has another key needs Proof::pairingCode (else throws
    // "Device is already paired with another key") and is logged at warning
    // level with both key hashes. Writes the file, then emits added or renewed.
    void addPairedDevice(const PairedDevice& device, Proof proof = Proof::none);
    // Deletes the record's file and emits removed; false when not paired.
    bool removePairedDevice(const HostID& id);
    // Stores a changed address of a paired device and emits renewed; other ids are ignored.
    void updateAddress(const HostID& id, const SocketAddress& address);

    Signal<HostID, ChangeKind> peerChangeSignal;

    // The caller of a request by its certificate's key hash; an empty client
    // when no paired device has it. Throws HttpStatusError 400 "Client request
    // was not using TLS. Cannot determine certificate." on plain HTTP and "No
    // X509 pointer in request. Not using OpenSSL!?" without certificate.
    AuthInfo authenticate(const HttpRequest& request) const;
    AuthInfo authenticate(const ConnectionInfo& connection) const;

    // Outgoing HTTPS: 10 s to connect, 2 min to read, this device's
    // certificate and key; pinned to the device's key when it is paired.
    HttpClientSettings getHTTPClientSettingsForPeer(const HostID& id) const;

    // Whether banned-devices.json names the host id or the key hash.
    bool isBanned(const HostID& id, const KeyHash& key) const;

private:
    struct BannedEntry {
        std::optional<HostID> id;
        std::optional<KeyHash> key;
    };

    void loadHostID();
    void loadKeys();
    void createKeys();
    void loadBanned();
    void loadDevices();
    void writeDevice(const PairedDevice& device);
    std::filesystem::path deviceFile(const HostID& id) const;

    std::filesystem::path m_folder;
    DeviceType m_deviceType;
    DeviceFeatures m_features;
    HostID m_hostID{};
    std::string m_hostName;
    std::string m_displayName;
    X509Handle m_certificate;
    KeyHash m_keyHash{};
    std::vector<PairedDevice> m_devices;
    std::vector<BannedEntry> m_banned;
};

// The device file's text (tab-indented JSON, fixed key order) and back;
// reading throws on a malformed file.
std::string pairedDeviceToJson(const PairedDevice& device);
PairedDevice pairedDeviceFromJson(std::string_view text);

} // namespace quillo
