// URL text: parsing, and the text form of what was parsed read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/url/URL.h"
#include "base/url/URLError.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    URL url;
    try {
        url = URL::parse(fuzz::asText(data, size));
    } catch (const URLError&) {
        return 0;
    }
    const std::string text = url.toString();
    if (URL::parse(text).toString() != text)
        std::abort();
    // The path keeps its escapes as written; decoding it may fail.
    try {
        (void)url.name();
        if (url.hasParent())
            (void)url.parent().toString();
        if (url.scheme() == "file")
            (void)url.nativePath();
    } catch (const URLError&) {
    }
    return 0;
}
