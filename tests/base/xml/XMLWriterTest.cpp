/*
 * Checks the text that `toString` produces from trees built by hand, without the parser. The tests
 * cover escaping, the compact layout, the refusal of invalid UTF-8 and the kinds of target the
 * writer accepts. The same document goes to a string, a byte counter, a stream and a vector, and
 * the results must agree.
 */
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/xml/XMLDocument.h"

namespace quillo::xml_writer_test {
namespace {

TEST(XMLWriterTest, EscapesTextAndAttributeValues)
{
    struct Case {
        std::string value;
        const char* asText;
        const char* asAttribute;
    };
    // Quotes are escaped only in attribute values, while line feeds and carriage returns become
    // character references in both places and tabs stay as they are. Values count as plain text,
    // never as markup: an input of "&amp;" gets its ampersand escaped again.
    const Case cases[] = {
        {"plain", "plain", "plain"},
        {"", "", ""},
        {"1<2 & 'q'", "1&lt;2 &amp; 'q'", "1&lt;2 &amp; &#39;q&#39;"},
        {"x > y", "x &gt; y", "x &gt; y"},
        {"say \"hi\"", "say \"hi\"", "say &quot;hi&quot;"},
        {"a\nb\r\nc", "a&#10;b&#13;&#10;c", "a&#10;b&#13;&#10;c"},
        {"tab\there", "tab\there", "tab\there"},
        {"Grüße ★ 𝄞", "Grüße ★ 𝄞", "Grüße ★ 𝄞"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
    };
    for (const Case& c : cases) {
        XMLDocument document;
        document.rootNode().name("r");
        document.rootNode().setAttribute("a", c.value);
        document.rootNode().addTextNode(c.value);
        EXPECT_EQ(document.toString(), std::string("<r a=\"") + c.asAttribute + "\">" + c.asText + "</r>") << c.value;
    }
}

TEST(XMLWriterTest, CompactFormWithoutEmptyElementTags)
{
    XMLDocument document;
    // A root without a name writes no tags of its own, so an empty document gives an empty string.
    // Naming it later wraps the same children in an element.
    EXPECT_EQ(document.toString(), "");

    XMLNode& x = document.rootNode().addNode("x");
    EXPECT_EQ(document.toString(), "<x></x>");

    // under the unnamed root, every top-level node is written in turn
    document.rootNode().addTextNode("t");
    document.rootNode().addNode("y").addNode("z").setAttribute("k", "v");
    EXPECT_EQ(document.toString(), "<x></x>t<y><z k=\"v\"></z></y>");

    document.rootNode().name("root");
    EXPECT_EQ(document.toString(), "<root><x></x>t<y><z k=\"v\"></z></y></root>");

    x.setAttribute("b", "2");
    x.setAttribute("a", "1");
    // Setting "b" again changes its value but not its place, so it is still written before "a".
    x.setAttribute("b", "3");
    EXPECT_EQ(x.toString(), "<x b=\"3\" a=\"1\"></x>");
    // Called on a node, `toString` writes just that node and what is below it, without siblings or
    // parent.
    EXPECT_EQ(document.rootNode().lastChild()->toString(), "<y><z k=\"v\"></z></y>");
    EXPECT_EQ(document.rootNode().firstChild()->next()->toString(), "t");
}

TEST(XMLWriterTest, InvalidUtf8IsAnError)
{
    // In turn: a byte that never occurs in UTF-8, a lead byte with nothing after it, an encoded
    // surrogate, and an overlong form of "/".
    const std::string bad[] = {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"};
    for (const std::string& value : bad) {
        XMLDocument text;
        text.rootNode().name("r");
        text.rootNode().addTextNode(value);
        EXPECT_THROW(text.toString(), std::runtime_error);

        XMLDocument attribute;
        attribute.rootNode().name("r");
        attribute.rootNode().setAttribute("a", value);
        EXPECT_THROW(attribute.toString(), std::runtime_error);
    }
}

// Counts the UTF-8 bytes put into it, storing nothing.
struct CountingSink {
    std::uint64_t count = 0;
    void put(std::string_view text) { count += text.size(); }
    // Gives the encoded length of a single code point: "ü" (U+00FC) counts 2 and "★" (U+2605)
    // counts 3. Both overloads must count bytes, as the total is compared with the size of a
    // string.
    void put(char32_t c) { count += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }
};

TEST(XMLWriterTest, WritesIntoEverySink)
{
    XMLDocument document;
    XMLNode& root = document.rootNode();
    root.name("x:xmpmeta");
    root.setAttribute("xmlns:x", "adobe:ns:meta/");
    // Mixes characters of one, two and three bytes with ones that need escaping, so a sink that
    // counted characters or missed the escapes would give a different total.
    root.addNode("rdf:li").addTextNode("Grüße & <★>\n");
    const std::string expected = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:li>Grüße &amp; &lt;★&gt;&#10;</rdf:li></x:xmpmeta>";
    ASSERT_EQ(document.toString(), expected);

    CountingSink counter;
    document.toString(counter);
    EXPECT_EQ(counter.count, expected.size());

    std::ostringstream stream;
    document.toString(stream);
    EXPECT_EQ(stream.str(), expected);

    std::vector<char> buffer;
    document.toString(buffer);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), expected);
}

} // namespace
} // namespace quillo::xml_writer_test
