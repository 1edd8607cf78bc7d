/*
 * Feeds XML text to `parseXMLString` and compares the resulting tree, mostly by writing it out
 * again. Malformed text must give false, a log line and an untouched document, while invalid UTF-8
 * raises an exception. Parsing adds to whatever the document already holds, so tests that need a
 * clean result start with a new one. The last tests use large input to hold down the cost of many
 * attributes and the stack use of deep nesting.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/xml/XMLParser.h"
#include "support/LogCapture.h"
#include "tests/base/xml/ProcessorTime.h"

namespace quillo {
namespace {

// An XMP packet in the writer's compact form.
const std::string compactXMP =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Quillo\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"4\" xmp:Label=\"Red\" "
    "xmp:CreatorTool=\"Quillo &quot;Web&quot; &#39;1&#39; &amp; more\">"
    "<dc:subject><rdf:Bag><rdf:li>Sea &amp; sun</rdf:li><rdf:li>Grüße ★</rdf:li></rdf:Bag></dc:subject>"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Line one&#10;line two &lt;b&gt;</rdf:li></rdf:Alt>"
    "</dc:description><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"></rdf:li></rdf:Alt></dc:title>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// Byte equality is possible only because the input already has the writer's form: double quotes,
// no empty-element tags, and the same escapes, such as &#39; in attributes and &#10; for a line
// break.
TEST(XMLParserTest, XMPRoundTripsByteForByte)
{
    XMLDocument document;
    ASSERT_TRUE(parseXMLString(document, compactXMP, "packet.xmp"));
    EXPECT_EQ(document.toString(), compactXMP);

    XMLDocument again;
    ASSERT_TRUE(parseXMLString(again, document.toString(), "again"));
    EXPECT_TRUE(again.rootNode() == document.rootNode());
}

TEST(XMLParserTest, PacketWrapperLayoutAndCommentsAreDropped)
{
    const std::string wrapped =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n"
        "  <!-- written by hand -->\n"
        "  <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "    <rdf:Description rdf:about=\"\" xmp:Rating='2'/>\n"
        "  </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>";
    XMLDocument document;
    ASSERT_TRUE(parseXMLString(document, wrapped, "sidecar.xmp"));
    // Line breaks and indentation between elements leave no text nodes. The single-quoted value
    // comes back in double quotes, and the empty-element tag becomes a start and an end tag.
    EXPECT_EQ(document.toString(),
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
              "<rdf:Description rdf:about=\"\" xmp:Rating=\"2\"></rdf:Description></rdf:RDF></x:xmpmeta>");
}

TEST(XMLParserTest, TreeShapes)
{
    struct Case {
        const char* text;
        const char* written;
    };
    // Text made only of white space disappears, but text with anything else keeps its surrounding
    // spaces, as in " v ". CDATA sections, comments and processing instructions are dropped along
    // with their content. After the first root element the rest is ignored, so "<s/>" leaves no
    // trace. Character references are resolved on reading: &#65; and &#x42; become "A" and "B".
    const Case cases[] = {
        {"<r a=\"1\"/>", "<r a=\"1\"></r>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r></r>", "<r></r>"},
        {"<r>\n  <c>v</c>\n</r>", "<r><c>v</c></r>"},
        {"<r> v </r>", "<r> v </r>"},
        {"<r>\t\r\n </r>", "<r></r>"},
        {"<r><![CDATA[x<y]]><!-- c --></r>", "<r></r>"},
        {"<r>a<![CDATA[b]]>c<?pi d?>e</r>", "<r>ace</r>"},
        {"<r a='&lt;&#65;&#x42;&apos;&quot;'>&amp;&gt;&#233;&#x1D11E;</r>", "<r a=\"&lt;AB&#39;&quot;\">&amp;&gt;é𝄞</r>"},
        {"<!DOCTYPE r><r/><s/>", "<r></r>"},
    };
    for (const Case& c : cases) {
        XMLDocument document;
        ASSERT_TRUE(parseXMLString(document, c.text, "case")) << c.text;
        EXPECT_EQ(document.toString(), c.written) << c.text;
    }

    // Written out, two neighbouring text nodes look like one, so the cases above cannot tell "a"
    // and "c" from "ac". The child count shows that the dropped section still splits the text.
    XMLDocument document;
    ASSERT_TRUE(parseXMLString(document, "<r>a<![CDATA[b]]>c</r>", "split"));
    EXPECT_EQ(document.rootNode().childCount(), 2u);
    EXPECT_EQ(document.rootNode().firstChild()->getAttribute("content"), "a");
    EXPECT_EQ(document.rootNode().lastChild()->getAttribute("content"), "c");
}

TEST(XMLParserTest, MalformedDocumentsAreRefusedAndLeaveTheDocumentAlone)
{
    // Besides broken structure, these cover repeated attributes, on the root as well as on a
    // child, and references that cannot be resolved. Named entities outside the predefined ones
    // are refused even if the DOCTYPE declares them, and so are code point 0, the surrogate D800
    // and 110000, one past the last code point.
    const char* cases[] = {
        "",
        "<!-- only a comment -->",
        "<r a=\"1\" a=\"2\"/>",
        "<r><c x=\"1\" y=\"2\" x=\"3\"></c></r>",
        "<r>&nbsp;</r>",
        "<r a=\"&copy;\"/>",
        "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
        "<r>&amp</r>",
        "<r>a & b</r>",
        "<r>&#0;</r>",
        "<r>&#xD800;</r>",
        "<r>&#x110000;</r>",
        "<r>&#12a;</r>",
        "<r a=\"<\"/>",
        "<r><c></r>",
        "<r>",
        "<r a=1/>",
    };
    for (const char* text : cases) {
        // A new capture for each case, so that the message of an earlier case cannot satisfy the
        // check.
        test::LogCapture log;
        XMLDocument document;
        // Some cases fail only after elements were read, such as "<r><c></r>". Neither those nor a
        // new root name may show up beside this child.
        document.rootNode().addNode("kept");
        EXPECT_FALSE(parseXMLString(document, text, "bad.xml")) << text;
        EXPECT_EQ(document.toString(), "<kept></kept>") << text;
        EXPECT_TRUE(log.contains("Error parsing XML document: ")) << text;
    }
}

TEST(XMLParserTest, ParsingIntoAFilledDocumentAdds)
{
    XMLDocument document;
    XMLNode& root = document.rootNode();
    root.name("old");
    root.setAttribute("a", "0");
    root.setAttribute("z", "9");
    root.addNode("first");
    // The root takes the parsed name. "a" changes from 0 to 1 in its old place, "z" stays, "b"
    // goes to the end, and "c" follows the child that was there.
    ASSERT_TRUE(parseXMLString(document, "<r b=\"2\" a=\"1\"><c/></r>", "more"));
    EXPECT_EQ(document.toString(), "<r a=\"1\" z=\"9\" b=\"2\"><first></first><c></c></r>");
}

// "<r a0="0" a1="1" ...><c/></r>" with the attributes on the root, or the
// same attributes on its child "<r><c a0="0" .../></r>".
std::string manyAttributes(int count, bool onRoot, const std::string& extra = {})
{
    std::string attributes;
    for (int i = 0; i < count; ++i)
        attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    // `extra` is pasted in as it is, so it must bring its own leading space.
    attributes += extra;
    return onRoot ? "<r" + attributes + "><c/></r>" : "<r><c" + attributes + "/></r>";
}

TEST(XMLParserTest, ManyRootAttributesParseAsFastAsOnAChild)
{
    constexpr int count = 20000;
    const std::string onRoot = manyAttributes(count, true);
    const std::string onChild = manyAttributes(count, false);

    // Attributes the root holds already are replaced in place; the rest follow in order.
    XMLDocument document;
    document.rootNode().setAttribute("a7", "old");
    document.rootNode().setAttribute("z", "9");
    ASSERT_TRUE(parseXMLString(document, onRoot, "root.xml"));
    const XMLAttributes& attributes = document.rootNode().attributes();
    // The text brings 20,000 names, and "a7" is one of them; only "z" comes on top, which makes
    // 20,001.
    ASSERT_EQ(attributes.size(), count + 1u);
    auto it = attributes.begin();
    // "a7" and "z" were there first and keep the front, "a7" with its new value. The parsed names
    // follow from "a0" on, without a second "a7".
    EXPECT_EQ(*it++, XMLAttributes::Entry("a7", "7"));
    EXPECT_EQ(*it++, XMLAttributes::Entry("z", "9"));
    EXPECT_EQ(*it++, XMLAttributes::Entry("a0", "0"));
    EXPECT_EQ(attributes.end()[-1], XMLAttributes::Entry("a19999", "19999"));
    EXPECT_EQ(document.rootNode().getAttribute("a12345"), "12345");

    // A repeated name among many is still refused.
    for (const bool root : {true, false}) {
        test::LogCapture log;
        XMLDocument refused;
        // The generated names already include "a4321", so the appended one is a repeat, found only
        // after 20,000 others.
        EXPECT_FALSE(parseXMLString(refused, manyAttributes(count, root, " a4321=\"x\""), "repeated.xml"));
        EXPECT_TRUE(log.contains("Duplicate attribute 'a4321'"));
    }

    // Each run parses into a new document. With a shared one, later runs would replace existing
    // attributes and measure something else. The time includes destroying the tree.
    const double rootTime = test::leastProcessorTime([&] {
        XMLDocument parsed;
        EXPECT_TRUE(parseXMLString(parsed, onRoot, "root.xml"));
    });
    const double childTime = test::leastProcessorTime([&] {
        XMLDocument parsed;
        EXPECT_TRUE(parseXMLString(parsed, onChild, "child.xml"));
    });
    EXPECT_LT(rootTime, 4 * childTime + 0.01) << rootTime << " s on the root, " << childTime << " s on a child";
}

TEST(XMLParserTest, InvalidUtf8IsRaised)
{
    XMLDocument document;
    // Bad encoding is raised as an exception, unlike the malformed documents above, which return
    // false. The document is not restored either: the root already has its name and the finished
    // "c" stays.
    EXPECT_THROW(parseXMLString(document, "<r><c>ok</c>\xff</r>", "bad"), std::runtime_error);
    EXPECT_EQ(document.rootNode().name(), "r");
    EXPECT_EQ(document.rootNode().childCount(), 1u);
}

TEST(XMLParserTest, DeepNestingNeedsNoDeepStack)
{
    // One stack frame or more per level would mean 200,000 nested calls. Besides parsing, the test
    // sends this tree through writing, copying, comparing and id search, and both trees are
    // destroyed at the end, so none of these may recurse by depth.
    constexpr int depth = 200000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += "x";
    for (int i = 0; i < depth; ++i)
        text += "</a>";

    XMLDocument document;
    ASSERT_TRUE(parseXMLString(document, text, "deep"));
    EXPECT_EQ(document.toString(), text);
    XMLDocument copy;
    copy.rootNode().name("copy");
    copy.rootNode().addNode(document.rootNode());
    EXPECT_TRUE(*copy.rootNode().firstChild() == document.rootNode());
    EXPECT_EQ(document.getElementById("none"), nullptr);
}

} // namespace
} // namespace quillo
