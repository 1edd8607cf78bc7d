// BMP info headers: a view with a 40-byte header is read through to its end,
// and empty reads of it read nothing.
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
        // Empty reads, of a span without memory, in the headers and past them.
        for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{20}, view->size()}) {
            view->seek(at);
            if (view->read(std::span<std::uint8_t>()) != 0)
                __builtin_trap();
        }
        view->seek(0);
        while (const std::size_t got = view->read(buffer))
            total += got;
        if (total != view->size())
            __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
