// XMP packets: every property's value is read, and each that reads is
// written into a property element.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "base/metadata/XMPParser.h"
#include "base/metadata/XMPWriter.h"
#include "base/xml/XMLParser.h"
#include "support/FuzzSupport.h"

// Parses the input as XML, walks its XMP properties and writes each value that converts into one
// shared scratch element, which is turned into text at the end. Conversion happens in lazy.get(),
// inside a try per property, so one bad value does not stop the walk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    XMLDocument document;
    try {
        if (!parseXMLString(document, fuzz::asText(data, size), "fuzz.xmp"))
            return 0;
    } catch (const std::runtime_error&) {
        return 0;
    }
    XMLDocument scratch;
    XMLNode& element = scratch.rootNode().addNode("p");
    parseXMP(document, [&](std::string_view, const XMPLazyValue& lazy) {
        try {
            writeField(element, lazy.get());
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    (void)scratch.toString();
    return 0;
}
