#include <sys/stat.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "librarybase/pairing/KeyHashText.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/support/IdentityFixture.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/NestedJson.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::runInLoop;

unsigned modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 0777;
}

// SHA-256 of the DER RSAPublicKey of the certificate file, computed apart
// from the store's own digest.
KeyHash rsaPublicKeyHash(const std::filesystem::path& certificatePath)
{
    X509Handle certificate = certificateFromPem(test::readNative(certificatePath));
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    unsigned char* der = nullptr;
    int length = i2d_PublicKey(key, &der);
    KeyHash hash{};
    SHA256(der, static_cast<std::size_t>(length), hash.data());
    OPENSSL_free(der);
    return hash;
}

HostID hostIDOf(std::uint8_t seed)
{
    HostID id{};
    id.fill(seed);
    return id;
}

PairedDevice deviceOf(std::uint8_t seed, std::uint8_t keySeed)
{
    PairedDevice device;
    device.id = hostIDOf(seed);
    device.lastAddress = {"192.0.2.7", 40123};
    device.name = "alice@laptop";
    device.deviceType = DeviceType::notebook;
    device.theirKey.fill(keySeed);
    device.myKey.fill(0x11);
    device.deviceFeatures = {DeviceFeature::sync};
    return device;
}

class PairingStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path folder = dir.path() / "auth";

    // A store over a copy of a prepared identity.
    std::unique_ptr<PairingStore> openPrepared(int which = 0)
    {
        test::copyPreparedIdentity(which, folder);
        return open();
    }
    std::unique_ptr<PairingStore> open()
    {
        std::unique_ptr<PairingStore> store;
        runInLoop([&] { store = std::make_unique<PairingStore>(folder, DeviceType::server, DeviceFeatures{DeviceFeature::sync}); });
        return store;
    }
};

TEST_F(PairingStoreTest, AFirstStartMakesALastingIdentity)
{
    auto store = open();
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder / "devices"), 0700u);
    EXPECT_EQ(modeOf(folder / "host.json"), 0600u);
    EXPECT_EQ(modeOf(folder / "key.pem"), 0600u);
    EXPECT_EQ(modeOf(folder / "cert.pem"), 0644u);
    EXPECT_FALSE(isAllZero(store->hostID()));
    EXPECT_EQ(test::readNative(folder / "host.json"),
              "{\n\t\"version\": 1,\n\t\"hostID\": \"" + keyHashToString(store->hostID()) + "\"\n}\n");
    EXPECT_EQ(store->keyHash(), rsaPublicKeyHash(folder / "cert.pem"));

    PairedDevice self = store->selfPairedDevice();
    EXPECT_EQ(self.id, store->hostID());
    EXPECT_EQ(self.theirKey, store->keyHash());
    EXPECT_EQ(self.myKey, store->keyHash());
    EXPECT_EQ(self.dnsName, store->hostName());
    EXPECT_TRUE(self.name.ends_with("@" + store->hostName()) || self.name == store->hostName());
    EXPECT_EQ(store->selfDevice(), (DeviceIdentity{self.id, self.name, DeviceType::server, self.theirKey}));

    // A restart keeps the host id and the key.
    HostID id = store->hostID();
    KeyHash key = store->keyHash();
    store.reset();
    store = open();
    EXPECT_EQ(store->hostID(), id);
    EXPECT_EQ(store->keyHash(), key);
}

TEST_F(PairingStoreTest, ADamagedHostFileStopsTheStoreAndStays)
{
    struct Case {
        const char* content;
        const char* reason;
    };
    const Case cases[] = {
        {"{", "not valid JSON"},
        {"[]", "no \"hostID\" text"},
        {R"({"version": 1})", "no \"hostID\" text"},
        {R"({"hostID": 5})", "no \"hostID\" text"},
        {R"({"hostID": "AAAA"})", "Hash length mismatch"},
        {R"({"hostID": "00000000.00000000.00000000.00000000.00000000.00000000.00000000.00000000"})",
         "the host id is all zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        std::filesystem::remove_all(folder);
        dir.write("auth/host.json", c.content);
        EXPECT_EQ(test::messageOf([&] { open(); }), std::string("Invalid host identity file host.json: ") + c.reason);
        EXPECT_EQ(test::readNative(folder / "host.json"), c.content);
        EXPECT_FALSE(std::filesystem::exists(folder / "key.pem"));
    }
}

TEST_F(PairingStoreTest, AKeyReadableByOthersIsUsedWithAWarning)
{
    test::copyPreparedIdentity(0, folder);
    KeyHash key = open()->keyHash();
    ::chmod((folder / "key.pem").c_str(), 0644);
    test::LogCapture log;
    EXPECT_EQ(open()->keyHash(), key);
    EXPECT_TRUE(log.contains("can be read by other users"));
}

TEST_F(PairingStoreTest, AnUnusableKeyIsKeptAsTheOldKey)
{
    test::LogCapture log;
    test::copyPreparedIdentity(0, folder);
    HostID id = open()->hostID();
    std::string oldCertificate = test::readNative(folder / "cert.pem");
    dir.write("auth/key.pem", "-----BEGIN PRIVATE KEY-----\ndamaged\n-----END PRIVATE KEY-----\n");
    auto store = open();
    EXPECT_EQ(test::readNative(folder / "key-old.pem"), "-----BEGIN PRIVATE KEY-----\ndamaged\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(test::readNative(folder / "cert-old.pem"), oldCertificate);
    EXPECT_EQ(store->hostID(), id);
    EXPECT_EQ(store->keyHash(), rsaPublicKeyHash(folder / "cert.pem"));
    EXPECT_EQ(modeOf(folder / "key.pem"), 0600u);
    EXPECT_TRUE(log.contains("Device key was replaced; paired devices must pair again"));
}

TEST_F(PairingStoreTest, ACertificateNotFittingTheKeyIsReissuedForTheSameKey)
{
    test::copyPreparedIdentity(1, dir.path() / "other");
    auto store = openPrepared(0);
    KeyHash key = store->keyHash();
    for (std::string certificate : {std::string("garbage"), test::readNative(dir.path() / "other" / "cert.pem"),
                                    std::string()}) {
        if (certificate.empty())
            std::filesystem::remove(folder / "cert.pem");
        else
            dir.write("auth/cert.pem", certificate);
        store = open();
        EXPECT_EQ(store->keyHash(), key);
        EXPECT_EQ(rsaPublicKeyHash(folder / "cert.pem"), key);
        EXPECT_FALSE(std::filesystem::exists(folder / "key-old.pem"));
    }
    EXPECT_EQ(test::readNative(folder / "cert-old.pem"), test::readNative(dir.path() / "other" / "cert.pem"));
}

TEST_F(PairingStoreTest, PairedDevicesAreStoredOnePerFile)
{
    auto store = openPrepared();
    std::vector<std::pair<HostID, PairingStore::ChangeKind>> changes;
    store->peerChangeSignal.connect([&](HostID id, PairingStore::ChangeKind kind) { changes.emplace_back(id, kind); });

    PairedDevice second = deviceOf(0xBB, 0x22);
    PairedDevice first = deviceOf(0xAA, 0x33);
    store->addPairedDevice(second);
    store->addPairedDevice(first);
    auto file = folder / "devices" / (keyHashToString(second.id) + ".json");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(test::readNative(file), "{\n"
                                      "\t\"version\": 1,\n"
                                      "\t\"id\": \"BBBBBBBB.BBBBBBBB.BBBBBBBB.BBBBBBBB.BBBBBBBB.BBBBBBBB.BBBBBBBB.BBBBBBBB\",\n"
                                      "\t\"lastAddress\": \"192.0.2.7:40123\",\n"
                                      "\t\"dnsName\": \"\",\n"
                                      "\t\"name\": \"alice@laptop\",\n"
                                      "\t\"deviceType\": \"notebook\",\n"
                                      "\t\"theirKey\": \"22222222.22222222.22222222.22222222.22222222.22222222.22222222.22222222\",\n"
                                      "\t\"myKey\": \"11111111.11111111.11111111.11111111.11111111.11111111.11111111.11111111\",\n"
                                      "\t\"deviceFeatures\": [\"sync\"],\n"
                                      "\t\"authFailed\": false\n"
                                      "}\n");
    EXPECT_EQ(store->pairedDevices(), (std::vector<PairedDevice>{second, first})); // appended

    second.name = "alice@tablet";
    store->addPairedDevice(second); // same key: renewed in place
    store->updateAddress(first.id, {"192.0.2.8", 1});
    store->updateAddress(first.id, {"192.0.2.8", 1}); // unchanged: nothing
    store->updateAddress(hostIDOf(0xCC), {"192.0.2.9", 1}); // not paired: ignored
    first.lastAddress = {"192.0.2.8", 1};
    EXPECT_EQ(store->pairedDevices(), (std::vector<PairedDevice>{second, first}));
    EXPECT_EQ(store->getDevice(first.id), first);
    EXPECT_EQ(test::messageOf([&] { store->getDevice(hostIDOf(0xCC)); }), "Device is not paired");

    // Loading orders the files by name.
    store = open();
    EXPECT_EQ(store->pairedDevices(), (std::vector<PairedDevice>{first, second}));
    store->peerChangeSignal.connect([&](HostID id, PairingStore::ChangeKind kind) { changes.emplace_back(id, kind); });
    EXPECT_TRUE(store->removePairedDevice(first.id));
    EXPECT_FALSE(store->removePairedDevice(first.id));
    EXPECT_FALSE(std::filesystem::exists(folder / "devices" / (keyHashToString(first.id) + ".json")));
    EXPECT_EQ(store->pairedDevices(), (std::vector<PairedDevice>{second}));

    using Kind = PairingStore::ChangeKind;
    EXPECT_EQ(changes, (std::vector<std::pair<HostID, Kind>>{{second.id, Kind::added},
                                                             {first.id, Kind::added},
                                                             {second.id, Kind::renewed},
                                                             {first.id, Kind::renewed},
                                                             {first.id, Kind::removed}}));
}

TEST_F(PairingStoreTest, OnlyACodeConfirmedPairingReplacesAnotherKey)
{
    test::LogCapture log;
    auto store = openPrepared();
    PairedDevice original = deviceOf(0xAA, 0x33);
    store->addPairedDevice(original);
    PairedDevice claimed = deviceOf(0xAA, 0x44);
    EXPECT_EQ(test::messageOf([&] { store->addPairedDevice(claimed); }), "Device is already paired with another key");
    EXPECT_EQ(store->getDevice(original.id), original);
    EXPECT_EQ(pairedDeviceFromJson(test::readNative(folder / "devices" / (keyHashToString(original.id) + ".json"))),
              original);

    store->addPairedDevice(claimed, PairingStore::Proof::pairingCode);
    EXPECT_EQ(store->getDevice(original.id), claimed);
    int line = log.find("Pairing replaced the key of device");
    ASSERT_GE(line, 0);
    EXPECT_NE(log.lines()[line].find(keyHashToString(original.theirKey)), std::string::npos);
    EXPECT_NE(log.lines()[line].find(keyHashToString(claimed.theirKey)), std::string::npos);
    EXPECT_NE(log.lines()[line].find("[warn"), std::string::npos);
}

TEST_F(PairingStoreTest, BadDeviceFilesAreSkippedAndLeftOnDisk)
{
    test::LogCapture log;
    test::copyPreparedIdentity(0, folder);
    PairedDevice good = deviceOf(0xAA, 0x33);
    PairedDevice zeroKey = deviceOf(0xBB, 0x00);
    std::string misnamed = keyHashToString(hostIDOf(0xCC)) + ".json";
    std::string broken = keyHashToString(hostIDOf(0xDD)) + ".json";
    dir.write("auth/devices/" + keyHashToString(good.id) + ".json", pairedDeviceToJson(good));
    dir.write("auth/devices/" + keyHashToString(zeroKey.id) + ".json", pairedDeviceToJson(zeroKey));
    dir.write("auth/devices/" + misnamed, pairedDeviceToJson(deviceOf(0xCE, 0x33)));
    dir.write("auth/devices/" + broken, "{\"id\": ");
    dir.write("auth/devices/." + keyHashToString(good.id) + ".json.tmp", "partial");
    dir.write("auth/devices/notes.txt", "x");
    auto store = open();
    EXPECT_EQ(store->pairedDevices(), (std::vector<PairedDevice>{good}));
    EXPECT_TRUE(log.contains("its key hash is all zero"));
    EXPECT_TRUE(log.contains("its \"id\" differs from its name"));
    EXPECT_TRUE(log.contains("Skipping the paired-device file " + (folder / "devices" / broken).string()));
    EXPECT_EQ(test::listFiles(folder / "devices").size(), 6u);
}

TEST_F(PairingStoreTest, FilesNestingTooDeeplyAreRefused)
{
    const std::string tooDeep = "The JSON value nests arrays and objects more than 64 levels deep.";
    const std::string deep = test::nestedJsonArrays();
    PairedDevice device = deviceOf(0xAA, 0x33);
    std::string deviceText = pairedDeviceToJson(device);
    deviceText.insert(1, "\"extra\": " + deep + ",");
    runInLoop([&] { EXPECT_EQ(test::messageOf([&] { pairedDeviceFromJson(deviceText); }), tooDeep); });

    test::LogCapture log;
    test::copyPreparedIdentity(0, folder);
    dir.write("auth/devices/" + keyHashToString(device.id) + ".json", deviceText);
    dir.write("auth/banned-devices.json", deep);
    auto store = open();
    EXPECT_TRUE(store->pairedDevices().empty());
    const int skipped = log.find("Skipping the paired-device file " + (folder / "devices").string());
    ASSERT_GE(skipped, 0);
    EXPECT_NE(log.lines()[skipped].find(tooDeep), std::string::npos) << log.lines()[skipped];
    EXPECT_TRUE(log.contains("Ignoring the malformed file " + (folder / "banned-devices.json").string() + ": " + tooDeep));

    store.reset();
    dir.write("auth/host.json", R"({"version": 1, "extra": )" + deep + "}");
    EXPECT_EQ(test::messageOf([&] { open(); }), "Invalid host identity file host.json: " + tooDeep);
}

TEST_F(PairingStoreTest, DeviceFilesNeedOnlyTheirRequiredKeys)
{
    PairedDevice device = pairedDeviceFromJson(R"({"id": "AQkRGSEpMTlBSVFZYWlxeYGJkZmhqbG5wcnR2eHp8fk",
        "theirKey": "22222222.22222222.22222222.22222222.22222222.22222222.22222222.22222222",
        "name": "n", "deviceType": "phone", "future": {"x": 1}})");
    EXPECT_EQ(device.name, "n");
    EXPECT_EQ(device.deviceType, DeviceType::phone);
    EXPECT_TRUE(device.lastAddress.empty());
    EXPECT_TRUE(device.deviceFeatures.empty());
    EXPECT_TRUE(isAllZero(device.myKey));
    for (const char* text : {R"({"theirKey": "AA", "name": "n", "deviceType": "pc"})",
                             R"({"id": "AA", "theirKey": "AA", "name": "n"})",
                             R"({"id": "AQkRGSEpMTlBSVFZYWlxeYGJkZmhqbG5wcnR2eHp8fk", "theirKey": "AQkRGSEpMTlBSVFZYWlxeYGJkZmhqbG5wcnR2eHp8fk", "name": "n", "deviceType": "fridge"})",
                             "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(pairedDeviceFromJson(text), std::runtime_error);
    }
}

TEST_F(PairingStoreTest, AuthenticationByKeyHashAlone)
{
    auto store = openPrepared();
    test::copyPreparedIdentity(1, dir.path() / "peer");
    X509Handle peerCertificate = certificateFromPem(test::readNative(dir.path() / "peer" / "cert.pem"));
    KeyHash peerKey = certificateKeyHash(peerCertificate.get());

    ConnectionInfo plain;
    EXPECT_EQ(test::messageOf([&] { store->authenticate(plain); }),
              "Client request was not using TLS. Cannot determine certificate.");
    try {
        store->authenticate(plain);
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 400);
    }
    ConnectionInfo noCertificate;
    noCertificate.tls = true;
    EXPECT_EQ(test::messageOf([&] { store->authenticate(noCertificate); }),
              "No X509 pointer in request. Not using OpenSSL!?");

    HttpRequest request;
    request.connection.tls = true;
    request.connection.certificate = peerCertificate;
    request.connection.remoteAddress = {"192.0.2.1", 5};
    AuthInfo unknown = store->authenticate(request);
    EXPECT_EQ(unknown.client, PairedDevice{});
    EXPECT_EQ(unknown.clientAddress, request.connection.remoteAddress);

    PairedDevice peer = deviceOf(0xAA, 0);
    peer.theirKey = peerKey;
    store->addPairedDevice(peer);
    EXPECT_EQ(store->authenticate(request).client, peer);

    HttpClientSettings settings = store->getHTTPClientSettingsForPeer(peer.id);
    EXPECT_EQ(settings.pin, peerKey);
    EXPECT_EQ(settings.connectTimeout, std::chrono::seconds(10));
    EXPECT_EQ(settings.readTimeout, std::chrono::minutes(2));
    EXPECT_EQ(settings.tls->certificate, folder / "cert.pem");
    EXPECT_EQ(settings.tls->key, folder / "key.pem");
    EXPECT_FALSE(store->getHTTPClientSettingsForPeer(hostIDOf(0xCC)).pin);
}

TEST_F(PairingStoreTest, BannedDevicesAreReadOnce)
{
    test::copyPreparedIdentity(0, folder);
    dir.write("auth/banned-devices.json", R"([{"id": ")" + keyHashToString(hostIDOf(0xAA)) + R"("},
                                             {"key": ")" + keyHashToString(hostIDOf(0xBB)) + R"("}])");
    auto store = open();
    EXPECT_TRUE(store->isBanned(hostIDOf(0xAA), hostIDOf(0x01)));
    EXPECT_TRUE(store->isBanned(hostIDOf(0x01), hostIDOf(0xBB)));
    EXPECT_FALSE(store->isBanned(hostIDOf(0xBB), hostIDOf(0xAA)));

    test::LogCapture log;
    dir.write("auth/banned-devices.json", R"([{"id": "short"}])");
    store = open();
    EXPECT_FALSE(store->isBanned(hostIDOf(0xAA), hostIDOf(0xBB)));
    EXPECT_TRUE(log.contains("Ignoring the malformed file"));
}

} // namespace
} // namespace quillo
