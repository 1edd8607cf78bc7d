/*
 * Keeps this device's identity, its TLS key and certificate, the ban list and the paired devices
 * in one folder, with copies in memory that lookups use. The constructor loads them on a worker in
 * a fixed order, since issuing a certificate needs the host id. Later changes write or remove the
 * file first, then alter m_devices, then emit peerChangeSignal, so a failed disk operation leaves
 * memory as it was and announces nothing. Damage is handled by kind: a bad host.json stops
 * loading, an unusable key is replaced, a bad ban list is ignored with an error logged, and a bad
 * device file is skipped.
 */
#include "librarybase/pairing/PairingStore.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "base/storage/NativeFiles.h"
#include "core/host/HostInfo.h"
#include "core/json/JsonNesting.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarybase/pairing/KeyHashText.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.pairing.store");

// Private files are host.json, key.pem and the device records; cert.pem alone is written with the
// public mode.
constexpr mode_t privateFileMode = 0600;
constexpr mode_t publicFileMode = 0644;

// Returns nullopt for a file that does not exist and throws for other failures. The difference
// matters to loadKeys and loadHostID, which create a new key or identity when a file is absent: a
// permission error must not look like a first start.
std::optional<std::string> readFileIfExists(const std::filesystem::path& path)
{
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwSystemError("Failed to open " + path.string(), errno);
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal can interrupt read before it delivers data; that is no failure, so the call is
        // repeated.
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("Failed to read " + path.string(), errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        // The limit is 16 MiB, 16777216 bytes. A file of exactly that size passes, and reading
        // stops at the first block that goes past it.
        if (content.size() > (16u << 20))
            throw std::runtime_error("File is too large: " + path.string());
    }
    return content;
}

// Replaced durably, the mode set before anything is written.
void writeFileWithMode(const std::filesystem::path& target, std::string_view bytes, mode_t mode)
{
    writeFileReplacing(target, bytes, ReplaceOptions{.followLink = false, .mode = mode});
}

// Moves "from" onto "to" when it exists.
void moveAside(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!nativeEntryExists(from))
        return;
    renameReplacing(from, to);
}

// A folder only this user may enter; one it makes is durable in its parent
// before anything is written into it.
void makePrivateFolder(const std::filesystem::path& folder)
{
    // The umask can take bits away from the mode given to mkdir, so chmod then sets exactly 0700.
    if (::mkdir(folder.c_str(), 0700) == 0) {
        ::chmod(folder.c_str(), 0700);
        syncDirectory(folder.parent_path());
        return;
    }
    // An existing folder is the usual case after the first start.
    if (errno != EEXIST)
        throwSystemError("Failed to create folder " + folder.string(), errno);
}

// The strings in the passwd entry point into the local buffer, so the name is copied out on
// return. Without an entry the USER variable is used, and an empty result makes the constructor
// show the host name alone.
std::string userName()
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

// Gives the text with its quotes and escapes. Invalid UTF-8 is written as the replacement
// character; the default handler would throw, and one odd device name would then keep its record
// from being saved.
std::string jsonString(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HostID randomHostID()
{
    HostID id{};
    // An all-zero id is drawn again, because loadHostID refuses one and the file written now could
    // not be loaded at the next start.
    do {
        if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1)
            throw std::runtime_error("Failed to make random bytes");
    } while (isAllZero(id));
    return id;
}

} // namespace

// Written by hand to keep this member order and the tabs, as the JSON library would sort the keys.
// Text values go through jsonString, so a quote in a device name cannot end its string early.
std::string pairedDeviceToJson(const PairedDevice& device)
{
    std::string text = "{\n";
    text += "\t\"version\": 1,\n";
    text += "\t\"id\": " + jsonString(keyHashToString(device.id)) + ",\n";
    text += "\t\"lastAddress\": " + jsonString(device.lastAddress.toString()) + ",\n";
    text += "\t\"dnsName\": " + jsonString(device.dnsName) + ",\n";
    text += "\t\"name\": " + jsonString(device.name) + ",\n";
    text += "\t\"deviceType\": " + jsonString(deviceTypeName(device.deviceType)) + ",\n";
    text += "\t\"theirKey\": " + jsonString(keyHashToString(device.theirKey)) + ",\n";
    text += "\t\"myKey\": " + jsonString(keyHashToString(device.myKey)) + ",\n";
    text += "\t\"deviceFeatures\": " + nlohmann::json(deviceFeatureNames(device.deviceFeatures)).dump() + ",\n";
    text += std::string("\t\"authFailed\": ") + (device.authFailed ? "true" : "false") + "\n";
    text += "}\n";
    return text;
}

// Needs id, theirKey, name and deviceType; the remaining members may be absent or null and then
// count as not given. A member of the wrong type is an error even where it is optional. "version"
// is written but not read. Errors are plain exceptions, which loadDevices turns into a skipped
// file.
PairedDevice pairedDeviceFromJson(std::string_view text)
{
    // Runs before the parser so that deeply nested text is refused without being parsed.
    checkJsonTextNesting(text);
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // test below covers bad syntax and a wrong top-level type alike.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        throw std::runtime_error("not a JSON object");
    auto required = [&](const char* key) -> std::string {
        auto it = json.find(key);
        if (it == json.end() || !it->is_string())
            throw std::runtime_error(std::string("missing text \"") + key + "\"");
        return it->get<std::string>();
    };
    auto optional = [&](const char* key) -> std::string {
        auto it = json.find(key);
        if (it == json.end() || it->is_null())
            return {};
        if (!it->is_string())
            throw std::runtime_error(std::string("\"") + key + "\" is not a text");
        return it->get<std::string>();
    };
    PairedDevice device;
    device.id = keyHashFromString(required("id"));
    device.theirKey = keyHashFromString(required("theirKey"));
    device.name = required("name");
    device.deviceType = deviceTypeFromName(required("deviceType"));
    device.lastAddress = parseSocketAddress(optional("lastAddress"));
    device.dnsName = optional("dnsName");
    // An absent key hash leaves the default in place; keyHashFromString is not asked to read an
    // empty text.
    if (auto myKey = optional("myKey"); !myKey.empty())
        device.myKey = keyHashFromString(myKey);
    if (auto it = json.find("deviceFeatures"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            throw std::runtime_error("\"deviceFeatures\" is not an array");
        for (const auto& name : *it) {
            if (!name.is_string())
                throw std::runtime_error("\"deviceFeatures\" holds a value that is not a text");
            device.deviceFeatures.insert(deviceFeatureFromName(name.get<std::string>()));
        }
    }
    if (auto it = json.find("authFailed"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw std::runtime_error("\"authFailed\" is not a boolean");
        device.authFailed = it->get<bool>();
    }
    return device;
}

PairingStore::PairingStore(std::filesystem::path folder, DeviceType deviceType, DeviceFeatures features)
    : m_folder(std::move(folder)), m_deviceType(deviceType), m_features(features)
{
    // Files, fsync and key generation all block: the loop goes on meanwhile.
    runInWorker([this] {
        // A bare relative folder name has no parent path, and there is then nothing to create
        // above it.
        if (m_folder.has_parent_path())
            createFoldersDurably(m_folder.parent_path());
        makePrivateFolder(m_folder);
        makePrivateFolder(m_folder / "devices");

        m_hostName = getHostName();
        std::string user = userName();
        m_displayName = user.empty() ? m_hostName : user + "@" + m_hostName;

        // The order matters: loadKeys may issue a certificate for m_hostID, so the id has to be
        // there first.
        loadHostID();
        loadKeys();
        loadBanned();
        loadDevices();
    });
}

// A new identity is made when the file is absent, not when it is damaged. A damaged file throws,
// because silently taking a new id would make this a different device to those that know the old
// one.
void PairingStore::loadHostID()
{
    auto path = m_folder / "host.json";
    auto text = readFileIfExists(path);
    if (!text) {
        m_hostID = randomHostID();
        writeFileWithMode(path, "{\n\t\"version\": 1,\n\t\"hostID\": " + jsonString(keyHashToString(m_hostID)) + "\n}\n",
                          privateFileMode);
        logger.info("Created a new host identity {}", keyHashToString(m_hostID));
        return;
    }
    auto fail = [](const std::string& reason) {
        throw std::runtime_error("Invalid host identity file host.json: " + reason);
    };
    // Caught and thrown again so that the message names host.json.
    try {
        checkJsonTextNesting(*text);
    } catch (const std::runtime_error& error) {
        fail(error.what());
    }
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded())
        fail("not valid JSON");
    if (!json.is_object() || !json.contains("hostID") || !json["hostID"].is_string())
        fail("no \"hostID\" text");
    try {
        m_hostID = keyHashFromString(json["hostID"].get<std::string>());
    } catch (const std::exception& error) {
        fail(error.what());
    }
    if (isAllZero(m_hostID))
        fail("the host id is all zero");
}

// Three outcomes. With neither file, a first key pair is made. With a missing or unusable key,
// what is left is moved aside and a new pair is made, and peers that pinned the old key must pair
// again. With a good key but a certificate that does not fit it, the certificate alone is issued
// anew.
void PairingStore::loadKeys()
{
    auto keyPath = m_folder / "key.pem";
    auto certificatePath = m_folder / "cert.pem";
    auto keyText = readFileIfExists(keyPath);
    auto certificateText = readFileIfExists(certificatePath);
    if (!keyText && !certificateText) {
        createKeys();
        logger.info("Created a new device key {}", keyHashToString(m_keyHash));
        return;
    }
    KeyHandle key = keyText ? keyFromPem(*keyText) : nullptr;
    if (!key) {
        moveAside(keyPath, m_folder / "key-old.pem");
        moveAside(certificatePath, m_folder / "cert-old.pem");
        createKeys();
        logger.warn("Device key was replaced; paired devices must pair again (new key {})", keyHashToString(m_keyHash));
        return;
    }
    struct stat status {};
    // The mask picks the permission bits of group and others: 0640 & 077 is 040 and warns, 0600
    // gives 0. Loading goes on either way.
    if (::stat(keyPath.c_str(), &status) == 0 && (status.st_mode & 077))
        logger.warn("The device key {} can be read by other users", keyPath.string());

    X509Handle certificate = certificateText ? certificateFromPem(*certificateText) : nullptr;
    if (!certificateFitsKey(certificate, key)) {
        // Does nothing when cert.pem is absent, so a missing certificate and an unfitting one take
        // the same path.
        moveAside(certificatePath, m_folder / "cert-old.pem");
        certificate = issueDeviceCertificate(key, m_hostID);
        writeFileWithMode(certificatePath, certificateToPem(certificate), publicFileMode);
        logger.warn("Issued a new device certificate for the existing key");
    }
    m_certificate = certificate;
    m_keyHash = certificateKeyHash(m_certificate.get());
}

// Needs m_hostID. The members are set after both writes, so a failed write leaves them unchanged.
void PairingStore::createKeys()
{
    KeyHandle key = generateDeviceKey(); // on a worker thread, as the whole loading
    X509Handle certificate = issueDeviceCertificate(key, m_hostID);
    // The key is written before the certificate. If the process stops in between, the next
    // loadKeys finds a key without a certificate and issues one for it; in the reverse order it
    // would find a certificate without a key and make a new key.
    writeFileWithMode(m_folder / "key.pem", keyToPem(key), privateFileMode);
    writeFileWithMode(m_folder / "cert.pem", certificateToPem(certificate), publicFileMode);
    m_certificate = certificate;
    m_keyHash = certificateKeyHash(m_certificate.get());
}

void PairingStore::loadBanned()
{
    auto path = m_folder / "banned-devices.json";
    auto text = readFileIfExists(path);
    if (!text)
        return;
    try {
        checkJsonTextNesting(*text);
        auto json = nlohmann::json::parse(*text);
        if (!json.is_array())
            throw std::runtime_error("not a JSON array");
        // Filled apart from m_banned and moved in at the end, so an exception halfway leaves no
        // partial list.
        std::vector<BannedEntry> banned;
        for (const auto& item : json) {
            if (!item.is_object())
                throw std::runtime_error("an entry is not an object");
            BannedEntry entry;
            if (item.contains("id"))
                entry.id = keyHashFromString(item.at("id").get<std::string>());
            if (item.contains("key"))
                entry.key = keyHashFromString(item.at("key").get<std::string>());
            // Either member is enough, and both may be given; isBanned tests them separately.
            if (!entry.id && !entry.key)
                throw std::runtime_error("an entry has neither \"id\" nor \"key\"");
            banned.push_back(entry);
        }
        m_banned = std::move(banned);
    } catch (const std::exception& error) {
        logger.error("Ignoring the malformed file {}: {}", path.string(), error.what());
    }
}

void PairingStore::loadDevices()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder / "devices")) {
        std::string name = entry.path().filename().string();
        // A key hash text has 71 characters and ".json" has 5, so a record's name has exactly 76.
        // Other files in the folder are passed over without a warning.
        if (name.size() == 71 + 5 && name.ends_with(".json") && name.front() != '.')
            names.push_back(name);
    }
    // Directory order is unspecified; sorting gives m_devices the same order at each start.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        auto path = m_folder / "devices" / name;
        try {
            auto text = readFileIfExists(path);
            // The file may have vanished since the folder was listed, which is not worth a
            // warning.
            if (!text)
                continue;
            PairedDevice device = pairedDeviceFromJson(*text);
            // deviceFile derives the path from the id, so a record under another name would be
            // rewritten to, or removed from, a different file than the one it was read from.
            if (keyHashToString(device.id) != name.substr(0, 71))
                throw std::runtime_error("its \"id\" differs from its name");
            if (isAllZero(device.theirKey))
                throw std::runtime_error("its key hash is all zero");
            if (findDevice(device.id))
                throw std::runtime_error("the device is listed twice");
            m_devices.push_back(std::move(device));
        } catch (const std::exception& error) {
            logger.warn("Skipping the paired-device file {}: {}", path.string(), error.what());
        }
    }
}

TlsFiles PairingStore::tlsFiles() const { return TlsFiles{m_folder / "cert.pem", m_folder / "key.pem"}; }

// Describes this device in the form used for peers. Both key fields hold its own key hash, and
// lastAddress is left at its default.
PairedDevice PairingStore::selfPairedDevice() const
{
    PairedDevice self;
    self.id = m_hostID;
    self.dnsName = m_hostName;
    self.name = m_displayName;
    self.deviceType = m_deviceType;
    self.theirKey = m_keyHash;
    self.myKey = m_keyHash;
    self.deviceFeatures = m_features;
    return self;
}

DeviceIdentity PairingStore::selfDevice() const
{
    return DeviceIdentity{m_hostID, m_displayName, m_deviceType, m_keyHash};
}

// The pointer leads into m_devices and holds until that vector changes, so it must not be kept
// across adding or removing a device. The same goes for the reference from getDevice.
const PairedDevice* PairingStore::findDevice(const HostID& id) const
{
    for (const auto& device : m_devices)
        if (device.id == id)
            return &device;
    return nullptr;
}

const PairedDevice& PairingStore::getDevice(const HostID& id) const
{
    if (const PairedDevice* device = findDevice(id))
        return *device;
    throw std::runtime_error("Device is not paired");
}

std::filesystem::path PairingStore::deviceFile(const HostID& id) const
{
    return m_folder / "devices" / (keyHashToString(id) + ".json");
}

// Path and text are made before the worker starts, so it reads no members. The lambda borrows both
// locals and so relies on runInWorker not returning before the write is done.
void PairingStore::writeDevice(const PairedDevice& device)
{
    std::filesystem::path path = deviceFile(device.id);
    std::string text = pairedDeviceToJson(device);
    runInWorker([&] { writeFileWithMode(path, text, privateFileMode); });
}

// Adds a device or renews the one with the same id. Pairing again with the same key needs no
// particular proof; a different key for a known id is accepted with Proof::pairingCode alone, and
// the replacement is logged with both hashes.
void PairingStore::addPairedDevice(const PairedDevice& device, Proof proof)
{
    if (isAllZero(device.id) || isAllZero(device.theirKey))
        throw std::runtime_error("A paired device needs a host id and a key hash");
    auto existing = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == device.id; });
    if (existing != m_devices.end() && existing->theirKey != device.theirKey) {
        if (proof != Proof::pairingCode)
            throw std::runtime_error("Device is already paired with another key");
        logger.warn("Pairing replaced the key of device {}: {} becomes {}", keyHashToString(device.id),
                    keyHashToString(existing->theirKey), keyHashToString(device.theirKey));
    }
    writeDevice(device);
    // Looked up again because the loop goes on while the worker writes: m_devices may have grown
    // or shrunk, and the earlier iterator may no longer be valid.
    existing = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == device.id; });
    ChangeKind kind = ChangeKind::added;
    if (existing != m_devices.end()) {
        *existing = device;
        kind = ChangeKind::renewed;
    } else {
        m_devices.push_back(device);
    }
    // Emitted last, so a listener that calls findDevice already gets the new record.
    peerChangeSignal.emit(device.id, kind);
}

// Returns false for an id that is not paired, with no signal.
bool PairingStore::removePairedDevice(const HostID& id)
{
    auto existing = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == id; });
    if (existing == m_devices.end())
        return false;
    runInWorker([&] {
        std::error_code error;
        // A file that is already gone sets no error, so the entry in memory is still dropped.
        // Other errors throw before the list is touched.
        std::filesystem::remove(deviceFile(id), error);
        if (error)
            throw std::system_error(error, "Failed to remove the paired-device file");
        // Without syncing the folder, a power loss could bring the removed record back.
        syncDirectory(m_folder / "devices");
    });
    m_devices.erase(existing);
    peerChangeSignal.emit(id, ChangeKind::removed);
    return true;
}

void PairingStore::updateAddress(const HostID& id, const SocketAddress& address)
{
    auto existing = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto& d) { return d.id == id; });
    // An unchanged address returns early, which spares a disk write and a signal when a peer keeps
    // the same address.
    if (existing == m_devices.end() || existing->lastAddress == address)
        return;
    // The change is made on a copy, so a failed write leaves the listed record with its old
    // address.
    PairedDevice changed = *existing;
    changed.lastAddress = address;
    writeDevice(changed);
    *existing = changed;
    peerChangeSignal.emit(id, ChangeKind::renewed);
}

AuthInfo PairingStore::authenticate(const HttpRequest& request) const { return authenticate(request.connection); }

// The peer is recognized by the hash of its TLS key, not by an id it claims. An unknown key is no
// error: "client" stays empty while the certificate and address are filled in, and the caller
// decides what such a peer may do. A connection without TLS gives a 400, one without a certificate
// a plain exception.
AuthInfo PairingStore::authenticate(const ConnectionInfo& connection) const
{
    if (!connection.tls)
        throw HttpStatusError(400, "Client request was not using TLS. Cannot determine certificate.");
    if (!connection.certificate)
        throw std::runtime_error("No X509 pointer in request. Not using OpenSSL!?");
    AuthInfo info;
    info.clientCertificate = connection.certificate;
    info.clientAddress = connection.remoteAddress;
    KeyHash key = getKeyHash(connection);
    for (const auto& device : m_devices) {
        // Compared in constant time, so the duration does not tell how many leading bytes agree.
        if (constantTimeEqual(device.theirKey, key)) {
            info.client = device;
            break;
        }
    }
    return info;
}

// The pin is the key hash stored at pairing. An id that is not paired raises no error and gets
// settings with the pin left unset.
HttpClientSettings PairingStore::getHTTPClientSettingsForPeer(const HostID& id) const
{
    HttpClientSettings settings;
    settings.connectTimeout = std::chrono::seconds(10);
    settings.readTimeout = std::chrono::minutes(2);
    settings.tls = tlsFiles();
    if (const PairedDevice* device = findDevice(id))
        settings.pin = device->theirKey;
    return settings;
}

// One match is enough. An entry with id A and key K bans A under a new key, and also K under a new
// id.
bool PairingStore::isBanned(const HostID& id, const KeyHash& key) const
{
    for (const auto& entry : m_banned) {
        if (entry.id && constantTimeEqual(*entry.id, id))
            return true;
        if (entry.key && constantTimeEqual(*entry.key, key))
            return true;
    }
    return false;
}

} // namespace quillo
