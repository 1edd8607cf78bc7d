// XMP parse -> write -> parse: the properties read from the packet we wrote
// equal the properties read from the input, after the two changes the XML
// model makes to every text (control characters become U+FFFD, and text of
// white space only is no text), and without the properties whose prefix has
// no known namespace, which the writer leaves out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "base/metadata/XMPParser.h"
#include "base/metadata/XMPProperties.h"
#include "base/metadata/XMPWriter.h"
#include "base/xml/XMLParser.h"
#include "support/FuzzSupport.h"

namespace {

using namespace quillo;
using Kind = XMPValueTypes;

// Works byte by byte. "a", 0x01, "b" grows from 3 bytes to 5, as the control byte becomes the
// three bytes of U+FFFD. Blankness is judged on the input, so a lone 0x01 gives U+FFFD while " \t"
// gives an empty string.
std::string canonical(std::string_view text)
{
    std::string out;
    bool blank = true;
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            out += "\xEF\xBF\xBD";
        else
            out += c;
        blank = blank && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
    }
    return blank ? std::string() : out;
}

void canonicalize(std::string& s) { s = canonical(s); }
void canonicalize(std::vector<std::string>& list)
{
    for (std::string& s : list)
        canonicalize(s);
}
void canonicalize(XMPAltLang& alt)
{
    for (XMPAltLang::Entry& e : alt.entries) {
        canonicalize(e.lang);
        canonicalize(e.value);
    }
}
// Numbers and times hold no text to change. The empty overload lets the record version below call
// canonicalize on such fields too.
template <class T>
    requires std::is_arithmetic_v<T> || std::is_same_v<T, XMPTime>
void canonicalize(T&)
{
}

template <class R>
    requires requires { xmpRecordFields(static_cast<const R*>(nullptr)); }
void canonicalize(R& record)
{
    // The null pointer only selects the field list by record type. The fold then visits each
    // listed member in order.
    std::apply([&](const auto&... field) { (canonicalize(record.*field.member), ...); },
               xmpRecordFields(static_cast<const R*>(nullptr)));
}

template <class R>
    requires requires { xmpRecordFields(static_cast<const R*>(nullptr)); }
void canonicalize(std::vector<R>& records)
{
    for (R& r : records)
        canonicalize(r);
}

// The value as it reads back, or unset when it cannot come back.
XMPValue canonical(const XMPValue& value)
{
    if (value.is<Kind::unknown>()) {
        const XMLNode* node = value.get<Kind::unknown>().node();
        if (!node)
            return value;
        if (node->isText()) {
            const std::string text = canonical(node->getAttribute("content"));
            // Unset tells the caller to drop the property, since blank text does not come back.
            if (text.empty())
                return {};
            XMLDocument document;
            return XMPValue::unknown(document.rootNode().addTextNode(text));
        }
        // Texts and attribute values inside raw XML lose control characters.
        XMLDocument document;
        XMLNode& copy = document.rootNode().addNode(*node);
        // An explicit stack instead of recursion, so deeply nested XML does not use up the call
        // stack.
        std::vector<XMLNode*> pending{&copy};
        while (!pending.empty()) {
            XMLNode* n = pending.back();
            pending.pop_back();
            // Copied first, because setAttribute below changes the list that would otherwise be
            // walked.
            std::vector<std::pair<std::string, std::string>> attributes(n->attributes().begin(), n->attributes().end());
            for (auto& [name, text] : attributes) {
                std::string fixed;
                for (char c : text) {
                    const auto u = static_cast<unsigned char>(c);
                    // Unlike canonical(), this keeps blank text: an attribute of two spaces stays
                    // two spaces.
                    fixed += u < 0x20 && u != '\t' && u != '\n' && u != '\r' ? std::string("\xEF\xBF\xBD") : std::string(1, c);
                }
                n->setAttribute(name, fixed);
            }
            for (XMLNode* child = n->firstChild(); child; child = child->next())
                pending.push_back(child);
        }
        return XMPValue::unknown(copy);
    }
    XMPValue::Payload payload = value.payload();
    std::visit(
        [](auto& p) {
            using T = std::decay_t<decltype(p)>;
            // The optional is unwrapped by hand, and an empty one stays empty. Payload types
            // without a canonicalize overload pass through unchanged.
            if constexpr (std::is_same_v<T, std::optional<XMPLocation>>) {
                if (p)
                    canonicalize(*p);
            } else if constexpr (requires { canonicalize(p); }) {
                canonicalize(p);
            }
        },
        payload);
    return XMPValue::fromPayload(std::move(payload));
}

// Mirrors which properties the writer puts out. A key without a colon has an empty prefix and is
// kept, "xmlns:a" is not, and a prefix with no known namespace is kept only for a raw XML value
// that brings its own namespace URL.
bool writerKeeps(const std::string& key, const XMPValue& value)
{
    const std::size_t colon = key.find(':');
    const std::string_view prefix = colon == std::string::npos ? std::string_view() : std::string_view(key).substr(0, colon);
    if (prefix == "xmlns")
        return false;
    if (prefix.empty() || prefix == "xml" || prefix == "rdf" || prefix == "x" || !getXMPNamespaceURL(prefix).empty())
        return true;
    return value.is<Kind::unknown>() && !value.get<Kind::unknown>().namespaceURL().empty();
}

XMPFields readAll(const XMLDocument& document)
{
    XMPFields fields;
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& lazy) {
        // The first value that reads wins. A key whose conversion threw was not stored, so a later
        // duplicate can still fill it.
        if (fields.contains(key))
            return true;
        try {
            fields.emplace(std::string(key), lazy.get());
        } catch (const std::runtime_error&) {
        }
        return true;
    });
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    XMLDocument document;
    try {
        if (!parseXMLString(document, fuzz::asText(data, size), "fuzz.xmp"))
            return 0;
    } catch (const std::runtime_error&) {
        return 0;
    }
    const XMPFields first = readAll(document);
    std::string packet;
    // The parity of the first byte picks the writer's flag, so both settings get tried: '<' is 60
    // and passes true, a tab is 9 and passes false.
    writeXMP(packet, first, data[0] % 2 == 0);

    XMLDocument again;
    // A packet we wrote ourselves must parse, so failure here is an abort and not a refused input.
    if (!parseXMLString(again, packet, "written.xmp"))
        std::abort();
    const XMPFields second = readAll(again);

    XMPFields expected;
    for (const auto& [key, value] : first) {
        if (!writerKeeps(key, value))
            continue;
        XMPValue c = canonical(value);
        if (!c.isUnset())
            expected.emplace(key, std::move(c));
    }
    XMPFields actual;
    // Values read back get the same treatment as the expected ones, but no key is filtered: a
    // property that writerKeeps rules out and the packet still holds makes the maps differ.
    for (const auto& [key, value] : second)
        actual.emplace(key, canonical(value));
    if (actual != expected)
        std::abort();
    return 0;
}
