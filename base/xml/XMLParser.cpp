/*
 * Turns XML text into nodes in two passes over a pugixml tree. The first pass, validate, checks
 * attribute names, attribute values and references without touching the target document. Only then
 * does parseXMLString fill the root, with convertChildren adding the levels below it. Both passes
 * share decodeReferences, once as a check and once to produce text. Syntax errors are caught in
 * the first pass, while bad UTF-8 is found during conversion and leaves as an exception.
 */
#include "base/xml/XMLParser.h"

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>
#include <utf8proc.h>

#include "core/hash/KeyedHash.h"
#include "core/log/Log.h"

namespace quillo {

namespace detail {

// Builds nodes with the node's private shortcuts: attributes of a freshly
// made element are known to be distinct, so they skip the lookup.
struct XMLTreeBuilder {
    // The caller must know that the node has no attribute of this name yet, because nothing here
    // looks for one.
    static void appendAttribute(XMLNode& node, std::string name, std::string value)
    {
        node.m_attributes.appendNew(std::move(name), std::move(value));
    }
};

} // namespace detail

namespace {

constexpr LogChannel logger("nurvel.text.xml.parser");

// Malformed XML: reported as a parse failure, never raised to the caller.
class XMLSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encodes one code point in one to four bytes. U+20AC takes the three-byte branch and becomes E2
// 82 AC. There is no range check here: characterReference has already refused surrogates and
// values above 0x10FFFF.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The character of a numeric reference body ("#10", "#x1F"), or throws.
char32_t characterReference(std::string_view body)
{
    // The body starts with "#", so a hex marker can only be at index 1. Only a lower-case "x"
    // counts; "#X1F" is taken as decimal and fails at the "X".
    const bool hex = body.size() > 1 && body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty())
        throw XMLSyntaxError(fmt::format("Malformed character reference '&{};'", body));
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            throw XMLSyntaxError(fmt::format("Malformed character reference '&{};'", body));
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Checking after each digit keeps the value small enough for the next multiplication, so a
        // long run of digits cannot overflow it.
        if (value > 0x10FFFF)
            throw XMLSyntaxError(fmt::format("Character reference '&{};' out of range", body));
    }
    // Zero and the surrogate range are not XML characters, even when written as a reference.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        throw XMLSyntaxError(fmt::format("Character reference '&{};' out of range", body));
    return static_cast<char32_t>(value);
}

// Replaces the predefined entity and character references of raw character
// data. Only checks when `out` is null. Any other reference is an error.
void decodeReferences(std::string_view raw, std::string* out)
{
    std::size_t pos = 0;
    for (;;) {
        // Each round copies the run before the next "&" and then handles one reference. In
        // "a&lt;b" it appends "a", then "<", sets `pos` to 5 and finally appends "b".
        const std::size_t amp = raw.find('&', pos);
        if (out)
            out->append(raw.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos));
        if (amp == std::string_view::npos)
            return;
        const std::size_t semicolon = raw.find(';', amp);
        if (semicolon == std::string_view::npos)
            throw XMLSyntaxError("Unterminated entity reference");
        const std::string_view body = raw.substr(amp + 1, semicolon - amp - 1);
        char32_t c;
        if (body == "amp")
            c = '&';
        else if (body == "lt")
            c = '<';
        else if (body == "gt")
            c = '>';
        else if (body == "quot")
            c = '"';
        else if (body == "apos")
            c = '\'';
        else if (body.starts_with('#'))
            c = characterReference(body);
        else
            throw XMLSyntaxError(fmt::format("Undefined entity reference '&{};'", body));
        if (out)
            appendUtf8(*out, c);
        // The search resumes after the semicolon in the raw text, so decoded characters are not
        // read again: "&amp;lt;" gives "&lt;", not "<".
        pos = semicolon + 1;
    }
}

std::string decodeText(std::string_view raw)
{
    std::string result;
    // A reference is never shorter than the UTF-8 bytes it stands for, so the raw size is enough.
    result.reserve(raw.size());
    decodeReferences(raw, &result);
    // Walks the decoded bytes one code point at a time and stops at the first sequence that
    // utf8proc rejects. The exception is a plain runtime_error, not an XMLSyntaxError, to keep it
    // apart from malformed markup.
    for (std::size_t i = 0; i < result.size();) {
        utf8proc_int32_t codepoint = 0;
        const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(result.data() + i),
                                             static_cast<utf8proc_ssize_t>(result.size() - i), &codepoint);
        if (length <= 0)
            throw std::runtime_error("Invalid UTF-8 sequence in XML document");
        i += static_cast<std::size_t>(length);
    }
    return result;
}

// The checks that the platform parser leaves to us: a start tag names each
// attribute once, attribute values hold no "<", and every reference is a
// predefined entity or a character.
void validate(pugi::xml_node root)
{
    std::vector<pugi::xml_node> pending{root};
    // Holds views of names stored in the pugixml tree, which outlives this call. It is cleared for
    // each element, so two elements may use the same attribute name.
    std::unordered_set<std::string_view, KeyedHash> names;
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        names.clear();
        for (const pugi::xml_attribute attribute : node.attributes()) {
            if (!names.insert(attribute.name()).second)
                throw XMLSyntaxError(
                    fmt::format("Duplicate attribute '{}' in element '{}'", attribute.name(), node.name()));
            const std::string_view value = attribute.value();
            if (value.find('<') != std::string_view::npos)
                throw XMLSyntaxError(fmt::format("'<' in the value of attribute '{}'", attribute.name()));
            // With a null output this only checks; the decoded value is made later, in decodeText.
            decodeReferences(value, nullptr);
        }
        for (const pugi::xml_node child : node.children()) {
            // Only plain text is checked for references. In a CDATA section "&" is an ordinary
            // character, and those nodes fall through both branches.
            if (child.type() == pugi::node_pcdata)
                decodeReferences(child.value(), nullptr);
            else if (child.type() == pugi::node_element)
                pending.push_back(child);
        }
    }
}

// Copies an element's children into `target`, depth-first without recursion.
void convertChildren(pugi::xml_node source, XMLNode& target)
{
    std::vector<std::pair<pugi::xml_node, XMLNode*>> pending{{source, &target}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        // One element's text and child elements are added in document order before any child is
        // expanded, so the order in which pairs are popped does not affect the result.
        for (const pugi::xml_node child : from.children()) {
            if (child.type() == pugi::node_pcdata) {
                to->addTextNode(decodeText(child.value()));
            } else if (child.type() == pugi::node_element) {
                XMLNode& node = to->addNode(child.name());
                // The node was just made and validate has refused repeated names, so the append
                // without lookup cannot create a duplicate.
                for (const pugi::xml_attribute attribute : child.attributes())
                    detail::XMLTreeBuilder::appendAttribute(node, attribute.name(), decodeText(attribute.value()));
                pending.emplace_back(child, &node);
            }
        }
    }
}

} // namespace

bool parseXMLString(XMLDocument& document, std::string_view text, [[maybe_unused]] std::string_view path)
{
    pugi::xml_document tree;
    pugi::xml_node root;
    try {
        // Escapes, end-of-line and attribute whitespace are left raw: the
        // references are decoded (and checked) here.
        constexpr unsigned options = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi;
        // load_buffer parses its own copy, so the caller's text is not changed. The escape option
        // is left out, which keeps "&" visible to decodeReferences.
        const pugi::xml_parse_result result = tree.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
        if (!result)
            throw XMLSyntaxError(fmt::format("{} at offset {}", result.description(), result.offset));
        root = tree.document_element();
        // This must come before the first change to `document`, since a false result promises that
        // the document is unchanged.
        if (root)
            validate(root);
    } catch (const XMLSyntaxError& e) {
        logger.failure(LogLevel::error, "Error parsing XML document", e);
        return false;
    }
    if (!root) {
        logger.error("XML document contains no root node.");
        return false;
    }

    XMLNode& target = document.rootNode();
    target.name(root.name());
    // The root may already hold attributes from earlier use, so this goes through the replacing
    // setter and not the builder's shortcut.
    for (const pugi::xml_attribute attribute : root.attributes())
        target.setAttribute(attribute.name(), decodeText(attribute.value()));
    // The references passed validate, so the decoding from here on can only fail on invalid UTF-8.
    convertChildren(root, target);
    return true;
}

} // namespace quillo
