/*
 * Builds markup by appending to one string while a stack of open elements records how to close
 * them and whether they sit on a shared line. Each write is framed by startLine and finishLine,
 * which add tabs and a line feed only in indented layout and outside an inline element. Opens and
 * closes must therefore balance, and the innermost one ends first.
 */
#include "app-web/web/HtmlWriter.h"

#include "core/Assert.h"

namespace quillo::web {

namespace {

// A character reference for the characters that need one; null for the others.
const char* textReference(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\n':
        // Line breaks become references, so text with several lines cannot break the one-line
        // layout.
        return "&#10;";
    case '\r':
        return "&#13;";
    default:
        return nullptr;
    }
}

void appendEscaped(std::string& out, std::string_view text, bool attribute)
{
    out.reserve(out.size() + text.size());
    for (char c : text) {
        const char* reference = textReference(c);
        // Quotes matter only inside an attribute value, where they could end it.
        if (!reference && attribute)
            reference = c == '"' ? "&quot;" : c == '\'' ? "&#39;" : nullptr;
        if (reference)
            out += reference;
        else
            out += c;
    }
}

} // namespace

void appendEscapedText(std::string& out, std::string_view text) { appendEscaped(out, text, false); }

void appendEscapedAttribute(std::string& out, std::string_view text) { appendEscaped(out, text, true); }

void HtmlWriter::startLine()
{
    if (indented() && !inLine())
        m_out.append(static_cast<std::size_t>(m_depth), '\t');
}

void HtmlWriter::finishLine()
{
    if (indented() && !inLine())
        m_out += '\n';
}

void HtmlWriter::startTag(std::string_view tag, HtmlAttributes attributes)
{
    m_out += '<';
    m_out += tag;
    for (const auto& [name, value] : attributes) {
        m_out += ' ';
        m_out += name;
        m_out += "=\"";
        appendEscapedAttribute(m_out, value);
        m_out += '"';
    }
}

void HtmlWriter::open(std::string_view tag, HtmlAttributes attributes)
{
    startLine();
    startTag(tag, attributes);
    m_out += '>';
    finishLine();
    // inLine() is still answered by the parent here, so a block element opened inside an inline
    // one becomes inline too and leaves the depth alone.
    m_open.push_back({std::string(tag), inLine()});
    if (!inLine())
        ++m_depth;
}

void HtmlWriter::openInline(std::string_view tag, HtmlAttributes attributes)
{
    startLine();
    startTag(tag, attributes);
    m_out += '>';
    // No finishLine after the start tag: the content follows directly, and close() ends the line.
    m_open.push_back({std::string(tag), true});
}

void HtmlWriter::close()
{
    QUILLO_ASSERT(!m_open.empty() && !m_open.back().tag.empty(), "HtmlWriter: close without open element");
    Open last = std::move(m_open.back());
    // Popped before finishLine, so that the parent decides whether a line feed follows the end
    // tag.
    m_open.pop_back();
    // Only block elements raised the depth; lowering it first aligns the end tag with its start
    // tag.
    if (!last.inlined) {
        --m_depth;
        startLine();
    }
    m_out += "</";
    m_out += last.tag;
    m_out += '>';
    finishLine();
}

void HtmlWriter::element(std::string_view tag, HtmlAttributes attributes, std::string_view content)
{
    startLine();
    startTag(tag, attributes);
    m_out += '>';
    appendEscapedText(m_out, content);
    m_out += "</";
    m_out += tag;
    m_out += '>';
    finishLine();
}

void HtmlWriter::voidElement(std::string_view tag, HtmlAttributes attributes)
{
    startLine();
    startTag(tag, attributes);
    m_out += "/>";
    finishLine();
}

// Adds no tabs or line feed, so in indented layout it belongs inside an inline element or a begun
// line.
void HtmlWriter::text(std::string_view content) { appendEscapedText(m_out, content); }

void HtmlWriter::rawLine(std::string_view markup)
{
    startLine();
    m_out += markup;
    finishLine();
}

} // namespace quillo::web

namespace quillo::web {

void HtmlWriter::beginLine()
{
    startLine();
    // The empty tag marks a line instead of an element, which lets the assertions catch a close()
    // or endLine() that meets the wrong kind.
    m_open.push_back({std::string(), true});
}

void HtmlWriter::endLine()
{
    QUILLO_ASSERT(!m_open.empty() && m_open.back().tag.empty(), "HtmlWriter: endLine without beginLine");
    m_open.pop_back();
    finishLine();
}

} // namespace quillo::web
