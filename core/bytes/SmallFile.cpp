#include "core/bytes/SmallFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quillo {

std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes)
{
    const auto failure = [&](int error) {
        return std::runtime_error(fmt::format("Cannot read '{}': {}", file.string(), std::strerror(error)));
    };
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw failure(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    constexpr std::size_t step = 64 * 1024;
    std::string bytes;
    while (bytes.size() <= maxBytes) {
        const std::size_t had = bytes.size();
        bytes.resize(had + std::min(step, maxBytes + 1 - had));
        const ssize_t got = ::read(fd, bytes.data() + had, bytes.size() - had);
        if (got < 0 && errno == EINTR) {
            bytes.resize(had);
            continue;
        }
        if (got < 0)
            throw failure(errno);
        bytes.resize(had + static_cast<std::size_t>(got));
        if (got == 0)
            return bytes;
    }
    return std::nullopt;
}

} // namespace quillo
