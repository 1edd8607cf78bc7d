#include "base/text/Uuid.h"

#include <random>
#include <stdexcept>

namespace quillo {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Uuid parseUuid(std::string_view text)
{
    size_t first = 0;
    while (first < text.size() && hexValue(text[first]) < 0)
        ++first;
    size_t last = text.size();
    while (last > first && hexValue(text[last - 1]) < 0)
        --last;
    std::string_view digits = text.substr(first, last - first);

    auto fail = [&] { return std::runtime_error("Not a valid UUID: " + std::string(text)); };
    Uuid uuid{};
    size_t i = 0;
    for (size_t byte = 0; byte < uuid.size(); ++byte) {
        if (byte > 0 && i < digits.size() && digits[i] == '-')
            ++i;
        if (i + 2 > digits.size())
            throw fail();
        int high = hexValue(digits[i]);
        int low = hexValue(digits[i + 1]);
        if (high < 0 || low < 0)
            throw fail();
        uuid[byte] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    if (i != digits.size())
        throw fail();
    return uuid;
}

std::string uuidToString(const Uuid& uuid)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < uuid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[uuid[i] >> 4];
        text += digits[uuid[i] & 0xF];
    }
    return text;
}

Uuid randomUuid()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    Uuid uuid;
    for (size_t i = 0; i < uuid.size(); i += 8) {
        auto value = generator();
        for (size_t j = 0; j < 8; ++j)
            uuid[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
    }
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

} // namespace quillo
