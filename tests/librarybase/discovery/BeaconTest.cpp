#include <cstring>
#include <functional>
#include <string>

#include <bson/bson.h>
#include <gtest/gtest.h>

#include "librarybase/discovery/Beacon.h"

namespace quillo {
namespace {

Beacon exampleBeacon()
{
    Beacon beacon;
    beacon.hostID.fill(0xAB);
    beacon.sequence = 7;
    beacon.httpsPort = 40123;
    beacon.deviceType = DeviceType::server;
    beacon.features = {DeviceFeature::sync};
    beacon.name = "alice@host";
    return beacon;
}

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A beacon document built element by element; each step may be changed.
std::string document(const std::function<void(_bson_t*)>& build)
{
    bson_t doc = BSON_INITIALIZER;
    build(&doc);
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(&doc)), doc.len);
    bson_destroy(&doc);
    return bytes;
}

struct Elements {
    const char* proto = "quillo-discovery";
    std::int32_t version = 1;
    int hostIDSize = 32;
    std::uint8_t hostIDByte = 0xAB;
    bson_subtype_t subtype = BSON_SUBTYPE_BINARY;
    std::int32_t port = 40123;
    std::int32_t type = 4;
    std::int64_t features = 1;
    std::string name = "alice@host";
    const char* skip = nullptr;      // a key left out
    bool seqAsInt32 = false;
    bool unknownFirst = false;
};

std::string beaconOf(const Elements& e)
{
    return document([&](bson_t* doc) {
        auto wanted = [&](const char* key) { return !e.skip || std::strcmp(e.skip, key) != 0; };
        if (e.unknownFirst)
            BSON_APPEND_INT32(doc, "extra", 1);
        if (wanted("proto"))
            BSON_APPEND_UTF8(doc, "proto", e.proto);
        if (wanted("version"))
            BSON_APPEND_INT32(doc, "version", e.version);
        std::vector<std::uint8_t> id(static_cast<std::size_t>(e.hostIDSize), e.hostIDByte);
        if (wanted("hostID"))
            BSON_APPEND_BINARY(doc, "hostID", e.subtype, id.data(), static_cast<std::uint32_t>(id.size()));
        if (wanted("seq")) {
            if (e.seqAsInt32)
                BSON_APPEND_INT32(doc, "seq", 7);
            else
                BSON_APPEND_INT64(doc, "seq", 7);
        }
        if (wanted("httpsPort"))
            BSON_APPEND_INT32(doc, "httpsPort", e.port);
        if (wanted("deviceType"))
            BSON_APPEND_INT32(doc, "deviceType", e.type);
        if (wanted("features"))
            BSON_APPEND_INT64(doc, "features", e.features);
        if (wanted("name"))
            bson_append_utf8(doc, "name", 4, e.name.data(), static_cast<int>(e.name.size()));
    });
}

TEST(Beacon, RoundTripsInTheFixedForm)
{
    Beacon beacon = exampleBeacon();
    std::string bytes = encodeBeacon(beacon);
    EXPECT_EQ(bytes, beaconOf({}));
    EXPECT_LE(bytes.size(), 512u);
    EXPECT_EQ(parseBeacon(bytesOf(bytes)), beacon);

    // A long name is cut at a character boundary: 200 two-byte characters.
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "\xC3\xA9";
    beacon.name = name;
    auto parsed = parseBeacon(bytesOf(encodeBeacon(beacon)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, name.substr(0, 254));
    EXPECT_LE(encodeBeacon(beacon).size(), 512u);
}

TEST(Beacon, ToleratesUnknownKeysAndFeatureBits)
{
    Elements e;
    e.features = 0xFF;
    auto parsed = parseBeacon(bytesOf(beaconOf(e)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->features, (DeviceFeatures{DeviceFeature::sync, DeviceFeature::browse}));
    std::string extra = document([](bson_t* doc) {
        BSON_APPEND_UTF8(doc, "proto", "quillo-discovery");
        BSON_APPEND_DOUBLE(doc, "future", 1.5);
    });
    EXPECT_FALSE(parseBeacon(bytesOf(extra))); // the required keys are still needed
}

TEST(Beacon, RefusesEveryMalformedDatagram)
{
    struct Case {
        const char* what;
        std::function<void(Elements&)> change;
    };
    const Case cases[] = {
        {"other protocol", [](Elements& e) { e.proto = "quillo-discoverz"; }},
        {"protocol not first", [](Elements& e) { e.unknownFirst = true; }},
        {"version 2", [](Elements& e) { e.version = 2; }},
        {"short host id", [](Elements& e) { e.hostIDSize = 31; }},
        {"long host id", [](Elements& e) { e.hostIDSize = 33; }},
        {"zero host id", [](Elements& e) { e.hostIDByte = 0; }},
        {"host id subtype", [](Elements& e) { e.subtype = BSON_SUBTYPE_UUID; }},
        {"seq as int32", [](Elements& e) { e.seqAsInt32 = true; }},
        {"port 0", [](Elements& e) { e.port = 0; }},
        {"port 65536", [](Elements& e) { e.port = 65536; }},
        {"type 5", [](Elements& e) { e.type = 5; }},
        {"type -1", [](Elements& e) { e.type = -1; }},
        {"empty name", [](Elements& e) { e.name = ""; }},
        {"long name", [](Elements& e) { e.name = std::string(256, 'x'); }},
        {"name with NUL", [](Elements& e) { e.name = std::string("a\0b", 3); }},
        {"name not UTF-8", [](Elements& e) { e.name = "a\xFF"; }},
        {"no version", [](Elements& e) { e.skip = "version"; }},
        {"no host id", [](Elements& e) { e.skip = "hostID"; }},
        {"no seq", [](Elements& e) { e.skip = "seq"; }},
        {"no port", [](Elements& e) { e.skip = "httpsPort"; }},
        {"no type", [](Elements& e) { e.skip = "deviceType"; }},
        {"no features", [](Elements& e) { e.skip = "features"; }},
        {"no name", [](Elements& e) { e.skip = "name"; }},
        {"no proto", [](Elements& e) { e.skip = "proto"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Elements e;
        c.change(e);
        EXPECT_FALSE(parseBeacon(bytesOf(beaconOf(e))));
    }

    std::string good = encodeBeacon(exampleBeacon());
    std::string longer = good + "x";
    std::string truncated = good.substr(0, good.size() - 1);
    std::string lengthTooLarge = good;
    lengthTooLarge[0] = static_cast<char>(lengthTooLarge[0] + 1);
    std::string oversized = document([](bson_t* doc) {
        BSON_APPEND_UTF8(doc, "proto", "quillo-discovery");
        std::string filler(1100, 'x');
        BSON_APPEND_UTF8(doc, "filler", filler.c_str());
    });
    for (const std::string& bytes : {longer, truncated, lengthTooLarge, oversized, std::string("\x05\0\0\0\0", 5),
                                     std::string("\x04\0\0\0", 4), std::string()}) {
        EXPECT_FALSE(parseBeacon(bytesOf(bytes))) << bytes.size();
    }
}

} // namespace
} // namespace quillo
