/*
 * Converts the pairing records to JSON and back, carries the device status as BSON too, and makes
 * and interprets pairing codes. Writers check nothing; readers check form and range first, so a
 * caller gets a complete record or an exception. Larger readers build on smaller ones:
 * pairingStartFromJson takes its id through byteArrayFromJson and its host through
 * hostInfoFromJson, and their error messages reach the caller as they are. A code passes from
 * makePairingCode or normalizePairingCode into pairingPassword, while pairingContext ties the
 * exchange to one pairing id. The functions share no mutable state.
 */
#include "librarybase/pairing/PairingMessages.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <bson/bson.h>

#include "base/net/Http.h"

namespace quillo {

namespace {

constexpr std::string_view codeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

[[noreturn]] void invalidHost() { throw HttpStatusError(400, "Invalid host information"); }

// The limit counts bytes, not characters: 128 two-byte letters make 256 bytes and fail. The last
// argument makes the UTF-8 check refuse embedded NUL bytes as well.
bool validName(const std::string& name)
{
    return !name.empty() && name.size() <= 255 && bson_utf8_validate(name.data(), name.size(), false);
}

// Being noreturn lets deviceStatusFromJson end in a catch block without a return value.
[[noreturn]] void invalid(std::string_view what) { throw HttpStatusError(400, "Invalid " + std::string(what)); }

} // namespace

nlohmann::json byteArrayToJson(std::span<const std::uint8_t> bytes)
{
    // Starting from an explicit array makes an empty span come out as [] and not as null.
    auto json = nlohmann::json::array();
    for (auto byte : bytes)
        json.push_back(byte);
    return json;
}

// The length is checked before any element is read, so json[i] stays in range. The template body
// lives here, which is why the sizes in use are instantiated below; another N compiles elsewhere
// but does not link.
template <std::size_t N>
std::array<std::uint8_t, N> byteArrayFromJson(const nlohmann::json& json, std::string_view what)
{
    if (!json.is_array() || json.size() != N)
        invalid(what);
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto& value = json[i];
        // A JSON number above the signed 64-bit range wraps to a negative value in get and is
        // refused too: 18446744073709551615 reads as -1. Fractions such as 1.0 fail the integer
        // test.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > 255)
            invalid(what);
        bytes[i] = static_cast<std::uint8_t>(value.get<std::int64_t>());
    }
    return bytes;
}

template std::array<std::uint8_t, 32> byteArrayFromJson<32>(const nlohmann::json&, std::string_view);
template std::array<std::uint8_t, 65> byteArrayFromJson<65>(const nlohmann::json&, std::string_view);

nlohmann::json hostInfoToJson(const HostInfo& host)
{
    return nlohmann::json{{"id", byteArrayToJson(host.id)},
                          {"httpPort", host.httpPort},
                          {"name", host.name},
                          {"deviceType", std::string(deviceTypeName(host.deviceType))},
                          {"features", deviceFeatureNames(host.features)}};
}

// Whatever goes wrong in a field, from a missing member to an unknown feature name, is turned into
// the one message of invalidHost, so the sender does not learn which field failed. The zero id and
// the name are checked last, once the fields have been read.
HostInfo hostInfoFromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        invalidHost();
    HostInfo host;
    try {
        host.id = byteArrayFromJson<32>(json.at("id"), "host information");
        const auto& port = json.at("httpPort");
        // Tested as 64 bits before the cast: 65537 would otherwise shrink to port 1.
        if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
            invalidHost();
        host.httpPort = static_cast<std::uint16_t>(port.get<std::int64_t>());
        const auto& name = json.at("name");
        if (!name.is_string())
            invalidHost();
        host.name = name.get<std::string>();
        const auto& type = json.at("deviceType");
        if (!type.is_string())
            invalidHost();
        host.deviceType = deviceTypeFromName(type.get<std::string>());
        const auto& features = json.at("features");
        if (!features.is_array())
            invalidHost();
        for (const auto& feature : features) {
            if (!feature.is_string())
                invalidHost();
            host.features.insert(deviceFeatureFromName(feature.get<std::string>()));
        }
    } catch (const HttpStatusError&) {
        invalidHost();
    } catch (const std::exception&) {
        invalidHost();
    }
    if (isAllZero(host.id) || !validName(host.name))
        invalidHost();
    return host;
}

nlohmann::json deviceStatusToJson(const DeviceStatus& status)
{
    return nlohmann::json{{"features", deviceFeatureNames(status.features)},
                          {"name", status.name},
                          {"deviceType", std::string(deviceTypeName(status.deviceType))},
                          {"isAuthenticated", status.isAuthenticated}};
}

// A missing member makes at() throw and a wrong type makes get() throw; both end as "Invalid
// device status". Members it does not know are ignored.
DeviceStatus deviceStatusFromJson(const nlohmann::json& json)
{
    try {
        DeviceStatus status;
        for (const auto& feature : json.at("features"))
            status.features.insert(deviceFeatureFromName(feature.get<std::string>()));
        status.name = json.at("name").get<std::string>();
        status.deviceType = deviceTypeFromName(json.at("deviceType").get<std::string>());
        status.isAuthenticated = json.at("isAuthenticated").get<bool>();
        return status;
    } catch (const std::exception&) {
        invalid("device status");
    }
}

// Each begin call opens a child that writes into its parent's buffer, so the parent must not be
// appended to until the matching end call. The features array is therefore closed before "name" is
// added, and the document last.
void appendDeviceStatusBson(bson_t* parent, const char* key, const DeviceStatus& status)
{
    bson_t document;
    bson_append_document_begin(parent, key, -1, &document);
    bson_t features;
    bson_append_array_begin(&document, "features", -1, &features);
    int index = 0;
    for (const std::string& name : deviceFeatureNames(status.features)) {
        // BSON arrays are documents whose keys are the decimal positions "0", "1", "2" and so on.
        const std::string indexKey = std::to_string(index++);
        bson_append_utf8(&features, indexKey.c_str(), -1, name.c_str(), static_cast<int>(name.size()));
    }
    bson_append_array_end(&document, &features);
    bson_append_utf8(&document, "name", -1, status.name.c_str(), static_cast<int>(status.name.size()));
    const std::string type(deviceTypeName(status.deviceType));
    bson_append_utf8(&document, "deviceType", -1, type.c_str(), static_cast<int>(type.size()));
    bson_append_bool(&document, "isAuthenticated", -1, status.isAuthenticated);
    bson_append_document_end(parent, &document);
}

DeviceStatus deviceStatusFromBson(const bson_iter_t* element)
{
    // Copies by the stored length, so the text does not end early at an embedded NUL and does not
    // depend on the BSON buffer afterwards.
    const auto text = [](const bson_iter_t* item) {
        if (!BSON_ITER_HOLDS_UTF8(item))
            invalid("device status");
        std::uint32_t length = 0;
        const char* value = bson_iter_utf8(item, &length);
        return std::string(value, length);
    };
    bson_iter_t member;
    if (!BSON_ITER_HOLDS_DOCUMENT(element) || !bson_iter_recurse(element, &member))
        invalid("device status");
    DeviceStatus status;
    // One bit for each required member: features 1, name 2, deviceType 4, isAuthenticated 8. A
    // document without a name ends at 13 instead of 15 and is refused. Unknown members set no bit
    // and are skipped; a repeated one sets its bit again, so it does not make up for a missing
    // one.
    unsigned seen = 0;
    try {
        while (bson_iter_next(&member)) {
            const std::string_view key = bson_iter_key(&member);
            if (key == "features") {
                bson_iter_t feature;
                if (!BSON_ITER_HOLDS_ARRAY(&member) || !bson_iter_recurse(&member, &feature))
                    invalid("device status");
                while (bson_iter_next(&feature))
                    status.features.insert(deviceFeatureFromName(text(&feature)));
                seen |= 1;
            } else if (key == "name") {
                status.name = text(&member);
                seen |= 2;
            } else if (key == "deviceType") {
                status.deviceType = deviceTypeFromName(text(&member));
                seen |= 4;
            } else if (key == "isAuthenticated") {
                if (!BSON_ITER_HOLDS_BOOL(&member))
                    invalid("device status");
                status.isAuthenticated = bson_iter_bool(&member);
                seen |= 8;
            }
        }
    } catch (const HttpStatusError&) {
        // Passed on unchanged; the handler below rewords other exceptions, such as those from the
        // name lookups, as a 400.
        throw;
    } catch (const std::exception&) {
        invalid("device status");
    }
    if (seen != 15)
        invalid("device status");
    return status;
}

nlohmann::json pairingStartToJson(const PairingStart& start)
{
    return nlohmann::json{{"pairingID", byteArrayToJson(start.pairingID)},
                          {"host", hostInfoToJson(start.host)},
                          {"expiresIn", start.expiresIn}};
}

PairingStart pairingStartFromJson(const nlohmann::json& json)
{
    // Presence is tested first because operator[] on a const JSON object must not be given a
    // missing key.
    if (!json.is_object() || !json.contains("pairingID") || !json.contains("host") || !json.contains("expiresIn") ||
        !json["expiresIn"].is_number_integer())
        invalid("pairing start");
    PairingStart start;
    start.pairingID = byteArrayFromJson<32>(json["pairingID"], "pairing id");
    start.host = hostInfoFromJson(json["host"]);
    start.expiresIn = json["expiresIn"].get<int>();
    return start;
}

nlohmann::json pairingShareToJson(const PairingShare& share)
{
    return nlohmann::json{{"share", byteArrayToJson(share.share)}, {"confirmation", byteArrayToJson(share.confirmation)}};
}

PairingShare pairingShareFromJson(const nlohmann::json& json)
{
    if (!json.is_object() || !json.contains("share") || !json.contains("confirmation"))
        invalid("key share");
    PairingShare share;
    share.share = byteArrayFromJson<65>(json["share"], "key share");
    share.confirmation = byteArrayFromJson<32>(json["confirmation"], "confirmation");
    return share;
}

// Returns a reference into "body", which must outlive its use. For a body that is not an object
// find() gives end(), so an array or null body reports the parameter as missing.
const nlohmann::json& bodyMember(const nlohmann::json& body, const char* name)
{
    auto it = body.find(name);
    if (it == body.end())
        throw HttpStatusError(400, "Missing non-optional body_ parameter '" + std::string(name) + "'.");
    return *it;
}

std::string makePairingCode()
{
    std::uint8_t random[5];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("Failed to make random bytes");
    std::string code;
    // The mask keeps the low five bits. As 256 is a multiple of 32, each symbol is equally likely.
    // Byte 200 gives 200 & 31 = 8, which is 'A'.
    for (auto byte : random)
        code += codeAlphabet[byte & 31];
    OPENSSL_cleanse(random, sizeof random);
    return code;
}

// " ab2cd\n" becomes "AB2CD". Blanks inside are kept and count towards the length, so "AB 2CD" has
// six characters and fails. Throws runtime_error, not the HttpStatusError of the JSON readers.
// Letters are raised by ASCII arithmetic, so the locale has no influence.
std::string normalizePairingCode(std::string_view typed)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!typed.empty() && blank(typed.front()))
        typed.remove_prefix(1);
    while (!typed.empty() && blank(typed.back()))
        typed.remove_suffix(1);
    if (typed.size() != 5)
        throw std::runtime_error("Invalid pairing code");
    std::string code;
    for (char c : typed) {
        char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        if (codeAlphabet.find(upper) == std::string_view::npos)
            throw std::runtime_error("Invalid pairing code");
        code += upper;
    }
    return code;
}

// The code enters the text exactly as given, so both sides need the normalized spelling: "ab2cd"
// and "AB2CD" are different passwords. The joined text is wiped after use; the caller's copy of
// the code is not touched.
Spake2Scalar pairingPassword(const std::string& code)
{
    std::string text = "quillo-pairing-code-1" + code;
    Spake2Scalar password = spake2PasswordScalar(text);
    OPENSSL_cleanse(text.data(), text.size());
    return password;
}

// 16 label bytes without a terminator, then the 32 id bytes, 48 in all. Both sides must build
// identical bytes, so the label and the order are part of the protocol.
std::vector<std::uint8_t> pairingContext(const PairingID& pairingID)
{
    constexpr std::string_view label = "quillo-pairing-1";
    std::vector<std::uint8_t> context(label.size() + pairingID.size());
    std::memcpy(context.data(), label.data(), label.size());
    std::memcpy(context.data() + label.size(), pairingID.data(), pairingID.size());
    return context;
}

} // namespace quillo
