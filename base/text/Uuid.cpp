#include "base/text/Uuid.h"
#include "base/text/Hex.h"

#include <random>
#include <stdexcept>

namespace quillo {
namespace {

} // namespace

Uuid parseUuid(std::string_view text)
{
    size_t first = 0;
    while (first < text.size() && hexDigitValue(text[first]) < 0)
        ++first;
    size_t last = text.size();
    while (last > first && hexDigitValue(text[last - 1]) < 0)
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
        int high = hexDigitValue(digits[i]);
        int low = hexDigitValue(digits[i + 1]);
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
    std::string hex = toHex(uuid);
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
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
