// XML text into a document; what was read is written, and the text written
// reads back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    XMLDocument document;
    try {
        if (!parseXMLString(document, fuzz::asText(data, size), "fuzz.xml"))
            return 0;
    } catch (const std::runtime_error&) {
        return 0;
    }
    (void)document.getElementById("a");
    const std::string written = document.toString();
    XMLDocument again;
    if (!parseXMLString(again, written, "written.xml") || again.toString() != written)
        std::abort();
    return 0;
}
