// XML text into a document; what was read is written, and the text written
// reads back to the same document, in time proportional to its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/xml/XMLDocument.h"
#include "base/xml/XMLParser.h"
#include "support/FuzzSupport.h"

namespace {

// Attributes of the root are merged into what the root holds, those of a
// child appended: a root with many attributes must parse within a generous
// factor of the same element as a child.
void checkRootAttributesTime(const quillo::XMLDocument& document, const std::string& written)
{
    using namespace quillo;
    if (document.rootNode().attributes().size() < 1000)
        return;
    const auto parseTime = [](const std::string& text) {
        const double start = fuzz::processorSeconds();
        XMLDocument parsed;
        if (!parseXMLString(parsed, text, "timed.xml"))
            std::abort();
        return fuzz::processorSeconds() - start;
    };
    const double onRoot = parseTime(written);
    const double onChild = parseTime("<w>" + written + "</w>");
    if (onRoot > 10 * onChild + 0.1)
        std::abort();
}

} // namespace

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
    checkRootAttributesTime(document, written);
    return 0;
}
