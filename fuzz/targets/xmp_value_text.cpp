// The text forms of XMP values: the first byte picks the reader, the rest is
// the text. What reads is written and must read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPRecords.h"
#include "base/metadata/XMPWriter.h"
#include "support/FuzzSupport.h"

namespace {

// Calls f and swallows std::runtime_error, the way a reader turns down text it can't parse, so
// rejected input just ends the run. An exception of another type passes through and stops the
// fuzzer, and so does std::abort, which no catch block sees.
template <class F>
void attempt(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    if (size == 0)
        return 0;
    const std::string_view text = fuzz::asText(data + 1, size - 1);
    // The modulo gives each byte value a reader: 'A' is 65, and 65 % 4 is 1, so "A" plus text goes
    // to the GPS reader.
    switch (data[0] % 4) {
    case 0:
        attempt([&] {
            const XMPRational r = XMPRational::fromString(text);
            if (XMPRational::fromString(std::to_string(r.num) + "/" + std::to_string(r.denom)) != r)
                std::abort();
        });
        break;
    case 1:
        attempt([&] {
            const XMPGPSCoord g = XMPGPSCoord::fromString(text);
            // Indexed by the numeric value of the reference, so the letters must stand in the
            // order of its enumerators.
            static constexpr char refs[] = {'N', 'S', 'E', 'W'};
            const std::string written = std::to_string(g.degrees) + "," + formatXMPReal(g.minutes)
                + refs[static_cast<int>(g.reference)];
            const XMPGPSCoord back = XMPGPSCoord::fromString(written);
            // The minutes are also compared on their own, so a change in them aborts whatever
            // operator== makes of it.
            if (!(back == g) || back.minutes != g.minutes)
                std::abort();
        });
        break;
    case 2:
        attempt([&] {
            const XMPTime t = XMPTime::fromString(text);
            if (XMPTime::fromString(t.toString()) != t)
                std::abort();
        });
        break;
    case 3:
        attempt([&] {
            const XMPDateTime t = toDateTime(text);
            if (toDateTime(toDateTimeString(t)) != t)
                std::abort();
        });
        break;
    }
    return 0;
}
