/*
 * Streams a tree to a TextOutput as compact XML. writeXML walks the nodes with its own stack,
 * calling open when it reaches a node and close once an element's children are done. Both escaping
 * functions share one template, whose flag decides whether quotes are replaced too. Output goes
 * straight to the sink, so an exception leaves the part already written in place.
 */
#include "base/xml/XMLWriter.h"

#include <stdexcept>
#include <vector>

#include <utf8proc.h>

#include "base/xml/XMLDocument.h"
#include "base/xml/XMLNode.h"
#include "core/Assert.h"

namespace quillo {

namespace {

// Writes `text` with the escapes of the table; runs of characters that need
// none are written in one piece.
template <bool attribute>
void writeEscaped(std::string_view text, TextOutput out)
{
    // Everything before `runStart` has been written, and the bytes from there to `i` need no
    // escape. For "a<b" the loop writes "a" and "&lt;" and sets `runStart` to 2, and the last put
    // writes "b".
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            utf8proc_int32_t codepoint = 0;
            const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                                 static_cast<utf8proc_ssize_t>(text.size() - i), &codepoint);
            if (length <= 0) {
                out.put(text.substr(runStart, i - runStart));
                throw std::runtime_error("Invalid UTF-8 sequence in XML text");
            }
            // A valid multi-byte character is stepped over whole and stays in the current run.
            i += static_cast<std::size_t>(length);
            continue;
        }
        std::string_view escape;
        switch (c) {
        case '&':
            escape = "&amp;";
            break;
        case '<':
            escape = "&lt;";
            break;
        case '>':
            escape = "&gt;";
            break;
        // Line breaks are written as references because an XML reader would otherwise normalise
        // them: a raw carriage return becomes a line feed, and a raw line feed in an attribute
        // becomes a space.
        case '\n':
            escape = "&#10;";
            break;
        case '\r':
            escape = "&#13;";
            break;
        case '"':
            // Quotes matter only inside a quoted value, so plain text keeps them as they are.
            if (attribute)
                escape = "&quot;";
            break;
        case '\'':
            if (attribute)
                escape = "&#39;";
            break;
        default:
            break;
        }
        if (!escape.empty()) {
            out.put(text.substr(runStart, i - runStart));
            out.put(escape);
            runStart = i + 1;
        }
        ++i;
    }
    out.put(text.substr(runStart));
}

// Writes a text node's content, or an element's start tag.
void open(const XMLNode& node, TextOutput out)
{
    if (node.isText()) {
        const std::string* content = node.attributes().find(XMLNode::textAttribute);
        // addTextNode sets this attribute, but a node that was merely named "$text" has none.
        QUILLO_ASSERT(content != nullptr, "XML text node without content");
        writeEscapedText(*content, out);
        return;
    }
    out.put("<");
    out.put(node.name());
    for (const auto& [name, value] : node.attributes()) {
        out.put(" ");
        out.put(name);
        out.put("=\"");
        writeEscapedAttribute(value, out);
        out.put("\"");
    }
    out.put(">");
}

void close(const XMLNode& node, TextOutput out)
{
    if (node.isText())
        return;
    out.put("</");
    out.put(node.name());
    out.put(">");
}

} // namespace

void writeEscapedText(std::string_view text, TextOutput out) { writeEscaped<false>(text, out); }

void writeEscapedAttribute(std::string_view value, TextOutput out) { writeEscaped<true>(value, out); }

void writeXML(const XMLNode& node, TextOutput out)
{
    // Depth-first with an explicit stack of open elements and the child to
    // write next in each.
    struct Frame {
        const XMLNode* node;
        const XMLNode* next;
    };
    std::vector<Frame> stack;
    open(node, out);
    // A text node has no end tag, and any children it might have are not written.
    if (node.isText())
        return;
    stack.push_back({&node, node.firstChild()});
    while (!stack.empty()) {
        Frame& top = stack.back();
        // No child is left, so the end tag is due. An element without children arrives here in the
        // round after it was opened.
        if (!top.next) {
            close(*top.node, out);
            stack.pop_back();
            continue;
        }
        const XMLNode* child = top.next;
        // Advance before the push below: push_back may move the frames and leave `top` dangling.
        top.next = child->next();
        open(*child, out);
        if (child->isText())
            continue;
        stack.push_back({child, child->firstChild()});
    }
}

void writeXML(const XMLDocument& document, TextOutput out)
{
    const XMLNode& root = document.rootNode();
    if (root.name() != XMLDocument::invalidRootName) {
        writeXML(root, out);
        return;
    }
    // The placeholder root's own name and attributes are not written, and with no children the
    // output is empty.
    for (const XMLNode* child = root.firstChild(); child; child = child->next())
        writeXML(*child, out);
}

} // namespace quillo
