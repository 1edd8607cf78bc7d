#pragma once
// A small writer of HTML markup: every text and attribute value is escaped.
// Indented layout puts block elements on lines of their own, one tab per
// nesting level; an inline element keeps everything inside it on its line.
// Compact layout writes no whitespace between elements.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo::web {

// "&", "<", ">", line feed and carriage return escaped.
void appendEscapedText(std::string& out, std::string_view text);
// The same, and the double quote and apostrophe.
void appendEscapedAttribute(std::string& out, std::string_view text);

using HtmlAttributes = std::initializer_list<std::pair<std::string_view, std::string_view>>;

class HtmlWriter {
public:
    enum class Layout { compact, indented };

    explicit HtmlWriter(Layout layout = Layout::compact, int depth = 0) : m_layout(layout), m_depth(depth) {}

    // A block element (its own line when indented); close() ends it.
    void open(std::string_view tag, HtmlAttributes attributes = {});
    // An element whose content stays on one line; close() ends it.
    void openInline(std::string_view tag, HtmlAttributes attributes = {});
    void close();
    // An element holding only text.
    void element(std::string_view tag, HtmlAttributes attributes, std::string_view text);
    // An element without content, written "<tag .../>".
    void voidElement(std::string_view tag, HtmlAttributes attributes);
    void text(std::string_view text);
    // Everything between these two stays on one line.
    void beginLine();
    void endLine();
    // Markup written as it is, on a line of its own when indented.
    void rawLine(std::string_view markup);

    const std::string& result() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    struct Open {
        std::string tag;
        bool inlined;
    };
    bool indented() const { return m_layout == Layout::indented; }
    bool inLine() const { return !m_open.empty() && m_open.back().inlined; }
    void startLine();
    void finishLine();
    void startTag(std::string_view tag, HtmlAttributes attributes);

    Layout m_layout;
    int m_depth;
    std::vector<Open> m_open;
    std::string m_out;
};

} // namespace quillo::web
