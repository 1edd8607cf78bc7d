// BMP info headers: a view with a 40-byte header is read through to its end.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "imageio/bmp/BMPPlainHeader.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    MemoryInputStream file(std::span<const std::uint8_t>(data, size));
    try {
        const auto view = bmpWithPlainHeader(file);
        if (!view)
            return 0;
        std::vector<std::uint8_t> buffer(4096);
        std::uint64_t total = 0;
        while (const std::size_t got = view->read(buffer))
            total += got;
        if (total != view->size())
            __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
