#include "librarybase/pairing/KeyHashText.h"

#include <stdexcept>
#include <vector>

#include "base/text/Hex.h"

namespace quillo {

namespace {

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '.')
        return 63;
    return -1;
}

[[noreturn]] void malformed() { throw std::runtime_error("Invalid key hash text"); }

std::vector<std::uint8_t> decodeBase64(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    if (text.size() % 4 == 1)
        malformed();
    std::vector<std::uint8_t> bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = base64Value(c);
        if (value < 0)
            malformed();
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    return bytes;
}

} // namespace

std::string keyHashToString(const KeyHash& hash)
{
    std::string hex = toHex(hash, true);
    std::string text;
    text.reserve(71);
    for (std::size_t group = 0; group < 8; ++group) {
        if (group)
            text += '.';
        text.append(hex, group * 8, 8);
    }
    return text;
}

KeyHash keyHashFromString(std::string_view text)
{
    KeyHash hash{};
    if (text.size() == 71) {
        std::size_t byte = 0;
        for (std::size_t group = 0; group < 8; ++group) {
            std::size_t start = group * 9;
            if (group && text[start - 1] != '.')
                malformed();
            for (std::size_t i = 0; i < 8; i += 2) {
                int high = hexDigitValue(text[start + i]);
                int low = hexDigitValue(text[start + i + 1]);
                if (high < 0 || low < 0)
                    malformed();
                hash[byte++] = static_cast<std::uint8_t>(high * 16 + low);
            }
        }
        return hash;
    }
    if (text.size() > 43 && text.front() == 'X' && text.back() != '=')
        text.remove_prefix(1);
    auto bytes = decodeBase64(text);
    if (bytes.size() != hash.size())
        throw std::runtime_error("Hash length mismatch");
    std::copy(bytes.begin(), bytes.end(), hash.begin());
    return hash;
}

KeyHash getKeyHash(const ConnectionInfo& connection) { return certificateKeyHash(connection.certificate.get()); }

} // namespace quillo
