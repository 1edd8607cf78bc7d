/*
 * Reads a file through ReadOnlyFile in steps and gives up once one byte beyond the limit has
 * arrived.
 */
#include "core/bytes/SmallFile.h"

#include <algorithm>

#include "core/bytes/ReadOnlyFile.h"

namespace quillo {

std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes)
{
    ReadOnlyFile in(file);
    return readSmallFile(in, maxBytes);
}

std::optional<std::string> readSmallFile(ReadOnlyFile& in, std::size_t maxBytes)
{
    constexpr std::size_t step = 64 * 1024;
    std::string bytes;
    while (bytes.size() <= maxBytes) {
        const std::size_t had = bytes.size();
        // With maxBytes 10 and 4 bytes held this asks for min(65536, 7) more, so the string stops
        // at 11.
        bytes.resize(had + std::min(step, maxBytes + 1 - had));
        bytes.resize(had + in.read(bytes.data() + had, bytes.size() - had));
        if (bytes.size() == had)
            return bytes;
    }
    return std::nullopt;
}

} // namespace quillo
