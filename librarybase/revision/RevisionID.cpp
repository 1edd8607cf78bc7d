#include "librarybase/revision/RevisionID.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "base/text/Hex.h"
#include "core/hash/KeyedHash.h"

namespace quillo {

bool RevisionID::isZero() const noexcept
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

std::string RevisionID::toHexString() const { return toHex(bytes, true); }

RevisionID RevisionID::fromHexString(std::string_view text)
{
    if (text.size() != textLength)
        throw std::runtime_error(fmt::format("A revision id has 128 hexadecimal digits, not {}.", text.size()));
    RevisionID id;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            throw std::runtime_error("A revision id holds a character that is not a hexadecimal digit.");
        id.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

std::size_t RevisionID::toHash() const noexcept
{
    // Peers and revision files may name any id, not only digests, so the
    // bytes may be chosen to share any part.
    return static_cast<std::size_t>(keyedHash(bytes.data(), bytes.size()));
}

} // namespace quillo
