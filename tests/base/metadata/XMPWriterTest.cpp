/*
 * Checks XMP writing by comparing exact strings and by reading the result back through the parser.
 * Field maps go in by two routes: into an empty XMLDocument, or into one parsed from existing XML,
 * where the writer must merge with what is there. A third route writes a whole packet into a
 * string, with or without padding, and its byte counts are checked as well. The helpers at the top
 * wrap these routes, so most tests are one input and one expected string. The last test runs a
 * broad set of fields through writing, parsing and, when it is installed, xmllint.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/XMPParser.h"
#include "base/metadata/XMPProperties.h"
#include "base/metadata/XMPWriter.h"
#include "base/xml/XMLParser.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using Kind = XMPValueTypes;
// Expected strings are built from this tag, so it must match the writer's output byte for byte. It
// is a string_view, hence the std::string(root) wherever something is appended to it.
constexpr std::string_view root = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 5.6-c011 79.156380, 2014/05/21-23:38:37">)";
constexpr std::string_view rdfOpen = R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)";

std::string written(const XMPFields& fields)
{
    XMLDocument document;
    writeXMP(document, fields);
    return document.toString();
}

// Reads a document into a field map so that it can be compared with the fields that were written.
// A failed parse is recorded with EXPECT, because gtest's ASSERT macros can only return from void
// functions; the function then still returns whatever was collected.
XMPFields parsedBack(const std::string& xml)
{
    XMLDocument document;
    EXPECT_TRUE(parseXMLString(document, xml, "test"));
    XMPFields fields;
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) {
        // The key arrives as a view and the value as a lazy one, so both are turned into values of
        // their own before they go into the map.
        fields.emplace(std::string(key), value.get());
        return true;
    });
    return fields;
}

// Writes fields over a document that already has content. Properties not named in the fields are
// expected to survive, which written() cannot show because it starts from nothing.
std::string rewritten(const std::string& xml, const XMPFields& fields)
{
    XMLDocument document;
    EXPECT_TRUE(parseXMLString(document, xml, "test"));
    writeXMP(document, fields);
    return document.toString();
}

TEST(XMPWriterTest, DocumentsFromScratch)
{
    // No fields at all gives the bare root element, without an rdf:RDF inside it.
    EXPECT_EQ(written({}), std::string(root) + "</x:xmpmeta>");
    // An unset value still leads to a description with the namespace declared, but no tiff:Make
    // element is written.
    EXPECT_EQ(written({{"tiff:Make", XMPValue()}}),
              std::string(root) + std::string(rdfOpen)
                  + R"(<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"></rdf:Description></rdf:RDF></x:xmpmeta>)");
    // The fields are listed as tiff, exif, dc but come out as dc, exif, tiff, declarations and
    // elements alike. The rational stays 28/10 and is not reduced to 14/5.
    EXPECT_EQ(written({{"tiff:Make", XMPValue::properName("M")},
                       {"exif:FNumber", XMPValue(XMPRational{28, 10})},
                       {"dc:title", XMPValue(XMPAltLang("T"))}}),
              std::string(root) + std::string(rdfOpen)
                  + R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
                    R"(xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/">)"
                    R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">T</rdf:li></rdf:Alt></dc:title>)"
                    R"(<exif:FNumber>28/10</exif:FNumber><tiff:Make>M</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>)");

    const std::string sorted = written({{"xmpRights:Marked", XMPValue::boolean(true)},
                                        {"xmpMM:DocumentID", XMPValue::guid("d")},
                                        {"xmp:Rating", XMPValue::real(3)},
                                        {"Iptc4xmpCore:Location", XMPValue::text("l")}});
    const auto at = [&](std::string_view s) { return sorted.find(s); };
    EXPECT_LT(at("<Iptc4xmpCore:Location>"), at("<xmp:Rating>3<"));
    EXPECT_LT(at("<xmp:Rating>"), at("<xmpMM:DocumentID>"));
    EXPECT_LT(at("<xmpMM:DocumentID>"), at("<xmpRights:Marked>True<"));
}

TEST(XMPWriterTest, ValueForms)
{
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the cases are built and written.
    const test::ScopedTimeZone zone("UTC");
    struct Case {
        XMPValue value;
        std::string content;
    };
    // Just one member is set, so the expected text also shows that empty members are left out. The
    // empty event next to it in the list still gets its own empty rdf:li, so the number of entries
    // is kept.
    XMPResourceEvent event;
    event.action = "saved";
    // The location's name is an XMPAltLang too, but inside a location it is written as an entries
    // bag with lang and value elements, not as the rdf:Alt that dc:title gets.
    XMPLocation paris;
    paris.city = "Paris";
    paris.name_ = XMPAltLang("P");
    // Some forms differ by context: a plain boolean is "False", while the flash writes "true" and
    // drops its false and zero members. The date's 2'500'000 becomes .2500000, so the fraction
    // counts in units of 100 ns, seven digits. The control character 0x01, which XML 1.0 does not
    // allow, turns into U+FFFD, while the tab stays. That literal is split because "\x01b" would
    // be read as one longer hex escape.
    const Case cases[] = {
        {XMPValue::boolean(false), "False"},
        {XMPValue::integer(-7), "-7"},
        {XMPValue::integers({1, 2}), "<rdf:Seq><rdf:li>1</rdf:li><rdf:li>2</rdf:li></rdf:Seq>"},
        {XMPValue::real(5), "5"},
        {XMPValue::real(2.5), "2.5"},
        {XMPValue::real(48.858093123456789), "48.85809312345679"},
        {XMPValue(XMPGPSCoord{XMPGPSCoord::Ref::west, 2, 17.5}), "2,17.5W"},
        {XMPValue(XMPTime{0, {0, 0}}), "0f0s0"},
        {XMPValue::texts({}), "<rdf:Seq></rdf:Seq>"},
        {XMPValue(XMPFlash{true, false, 2, false, 0}), "<exif:Fired>true</exif:Fired><exif:Mode>2</exif:Mode>"},
        {XMPValue::of<Kind::resourceEvents>({event, {}}),
         R"(<rdf:Seq><rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action></rdf:li>)"
         R"(<rdf:li rdf:parseType="Resource"></rdf:li></rdf:Seq>)"},
        {XMPValue::location(paris),
         "<rdf:Bag><rdf:li><rdf:Description><Iptc4xmpExt:City>Paris</Iptc4xmpExt:City><Iptc4xmpExt:LocationName>"
         "<entries><rdf:Bag><rdf:li><lang>x-default</lang><value>P</value></rdf:li></rdf:Bag></entries>"
         "</Iptc4xmpExt:LocationName></rdf:Description></rdf:li></rdf:Bag>"},
        {XMPValue::location(std::nullopt), ""},
        {XMPValue::of<Kind::copyrightOwners>({{"id", "name"}}),
         "<rdf:Bag><rdf:li><plus:CopyrightOwnerID>id</plus:CopyrightOwnerID><plus:CopyrightOwnerName>name"
         "</plus:CopyrightOwnerName></rdf:li></rdf:Bag>"},
        {XMPValue(XMPDateTime::utc({2024, 5, 17, 12, 0, 0, 2'500'000})), "2024-05-17T12:00:00.2500000Z"},
        {XMPValue::text("a\x01" "b\tc"), "a\xEF\xBF\xBD" "b\tc"},
    };
    for (const Case& c : cases) {
        XMLDocument document;
        XMLNode& element = document.rootNode().addNode("p");
        // A child from before must be gone afterwards, so each case also proves that writeField
        // replaces the content. For the location without a value this leaves an empty element.
        element.addNode("old");
        writeField(element, c.value);
        EXPECT_EQ(element.toString(), "<p>" + c.content + "</p>") << c.content;
    }
}

TEST(XMPWriterTest, RealsAndCoordinatesReadBackExactly)
{
    // The added 1e-12 is far above the spacing of doubles near 51.4 (about 7e-15), so it is a
    // different number. A writer that rounded to a few digits would give 51.4 and lose it. In the
    // same way 0.1 + 0.2 needs 17 digits, 0.30000000000000004, to read back as itself.
    const XMPGPSCoord coordinate{XMPGPSCoord::Ref::north, 48, 51.4 + 1e-12};
    const XMPFields fields = {
        {"xmp:Rating", XMPValue::real(0.1 + 0.2)},
        {"exif:GPSLatitude", XMPValue(coordinate)},
    };
    const XMPFields back = parsedBack(written(fields));
    EXPECT_EQ(back, fields);
    // Compares the minutes as plain doubles, so that the exactness does not rest on how the value
    // types define equality.
    EXPECT_EQ(back.at("exif:GPSLatitude").get<Kind::gpsCoordinate>().minutes, coordinate.minutes);
}

TEST(XMPWriterTest, RewritingADocument)
{
    const std::string first = written({{"tiff:Make", XMPValue::properName("A")}, {"tiff:Model", XMPValue::properName("M")}});
    // Make is replaced where it stood, ahead of Model, and Model stays although the new fields do
    // not mention it.
    const std::string changed = rewritten(first, {{"tiff:Make", XMPValue::properName("B")}});
    EXPECT_EQ(changed.find("<tiff:Make>B</tiff:Make><tiff:Model>M</tiff:Model>") != std::string::npos, true) << changed;
    // An unset value is a request to remove the property, unlike a property missing from the map,
    // which is left as it is.
    const std::string removed = rewritten(first, {{"tiff:Make", XMPValue()}});
    EXPECT_EQ(removed.find("tiff:Make"), std::string::npos);
    EXPECT_NE(removed.find("<tiff:Model>M</tiff:Model>"), std::string::npos);

    // A property in attribute form moves into an element; unset only removes it.
    const std::string attributeForm = std::string(root) + std::string(rdfOpen)
        + R"(<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Make="A"></rdf:Description></rdf:RDF></x:xmpmeta>)";
    EXPECT_EQ(rewritten(attributeForm, {{"tiff:Make", XMPValue::properName("B")}}),
              std::string(root) + std::string(rdfOpen)
                  + R"(<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"><tiff:Make>B</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>)");
    EXPECT_EQ(rewritten(attributeForm, {{"tiff:Make", XMPValue()}}).find("tiff:Make"), std::string::npos);

    // An element's own attributes stay when it is rewritten.
    const std::string withParseType = std::string(root) + std::string(rdfOpen)
        + R"(<rdf:Description rdf:about="" xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:stRef="http://ns.adobe.com/xap/1.0/sType/ResourceRef#">)"
          R"(<xmpMM:DerivedFrom rdf:parseType="Resource" stRef:filePath="f"></xmpMM:DerivedFrom></rdf:Description></rdf:RDF></x:xmpmeta>)";
    // Only the first member is set, so one stRef:documentID child is expected and nothing for the
    // three empty strings.
    const std::string derived = rewritten(withParseType, {{"xmpMM:DerivedFrom", XMPValue::of<Kind::resourceRef>({"d", "", "", ""})}});
    EXPECT_NE(derived.find(R"(<xmpMM:DerivedFrom rdf:parseType="Resource" stRef:filePath="f"><stRef:documentID>d</stRef:documentID></xmpMM:DerivedFrom>)"),
              std::string::npos)
        << derived;
}

TEST(XMPWriterTest, ForeignDeclarationsAreLeftAlone)
{
    // Another tool bound "tiff" to another namespace: its declaration and
    // property stay, ours go into a description of their own.
    const std::string foreign = std::string(root) + std::string(rdfOpen)
        + R"(<rdf:Description rdf:about="" xmlns:tiff="http://other/"><tiff:Make>X</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>)";
    EXPECT_EQ(rewritten(foreign, {{"tiff:Make", XMPValue::properName("B")}}),
              std::string(root) + std::string(rdfOpen)
                  + R"(<rdf:Description rdf:about="" xmlns:tiff="http://other/"><tiff:Make>X</tiff:Make></rdf:Description>)"
                    R"(<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"><tiff:Make>B</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>)");

    // A description that holds the property but lacks the declaration gets
    // the declaration, and the property is replaced, not duplicated.
    const std::string undeclared = std::string(root) + std::string(rdfOpen)
        + R"(<rdf:Description rdf:about=""><tiff:Make>X</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>)";
    EXPECT_EQ(rewritten(undeclared, {{"tiff:Make", XMPValue::properName("B")}}),
              std::string(root) + std::string(rdfOpen)
                  + R"(<rdf:Description rdf:about="" xmlns:tiff="http://ns.adobe.com/tiff/1.0/"><tiff:Make>B</tiff:Make></rdf:Description></rdf:RDF></x:xmpmeta>)");

    // A prefix without a known namespace is never declared empty: its
    // property goes only where the prefix is declared.
    EXPECT_EQ(written({{"foo:Bar", XMPValue::text("x")}}).find("foo"), std::string::npos);
    const std::string declared = std::string(root) + std::string(rdfOpen)
        + R"(<rdf:Description rdf:about="" xmlns:foo="http://foo/"></rdf:Description></rdf:RDF></x:xmpmeta>)";
    EXPECT_NE(rewritten(declared, {{"foo:Bar", XMPValue::text("x")}}).find(R"(xmlns:foo="http://foo/"><foo:Bar>x</foo:Bar>)"),
              std::string::npos);

    // Unknown properties read from a document carry their namespace along.
    const std::string read = std::string(root) + std::string(rdfOpen)
        + R"(<rdf:Description rdf:about="" xmlns:ns1="http://ns1/"><ns1:Thing>v</ns1:Thing></rdf:Description></rdf:RDF></x:xmpmeta>)";
    const XMPFields fields = parsedBack(read);
    // The whole text must come back unchanged, which includes the ns1 declaration: the writer
    // could only have got that address from the parsed fields.
    EXPECT_EQ(written(fields), read);
}

TEST(XMPWriterTest, DeeplyNestedRawXMLNeedsNoRecursion)
{
    // A typical main thread stack of 8 MiB would leave about 42 bytes for each of 200,000 levels,
    // too little for one call per level. Parsing, writing, comparing and destroying the value must
    // therefore all do without recursion by depth.
    constexpr int depth = 200000;
    std::string nested;
    for (int i = 0; i < depth; ++i)
        nested += "<a>";
    nested += "x";
    for (int i = 0; i < depth; ++i)
        nested += "</a>";
    const std::string xml = std::string(root) + std::string(rdfOpen)
        + R"(<rdf:Description rdf:about="" xmlns:foo="http://foo/"><foo:Deep>)" + nested
        + "</foo:Deep></rdf:Description></rdf:RDF></x:xmpmeta>";
    const XMPFields fields = parsedBack(xml);
    // The whole nest is the raw value of one property, foo:Deep.
    ASSERT_EQ(fields.size(), 1u);
    std::string packet;
    writeXMP(packet, fields, true);
    EXPECT_EQ(parsedBack(packet), fields);
}

// Builds a packet around a document that is exactly "length" bytes long: "<a>" and "</a>" take 7,
// the rest is text. The length must be at least 7, or the unsigned subtraction wraps around.
std::string packetOfTextLength(std::size_t length, bool pad)
{
    XMLDocument document;
    document.rootNode().name("a");
    document.rootNode().addTextNode(std::string(length - 7, 'x'));
    std::string out;
    writeXMP(out, document, pad);
    return out;
}

TEST(XMPWriterTest, PacketPadding)
{
    // The packet is a 54-byte header line, the document, any padding and a 20-byte trailer.
    // Padding fills it up to 3633 bytes, so 3633 - 54 - 20 = 3559 is the document length from
    // which none is added. At 3558 there is one space, at 100 there are 3459, and at 4000 the
    // packet simply grows to 4074.
    EXPECT_EQ(packetOfTextLength(3558, true).size(), 3633u);
    EXPECT_EQ(packetOfTextLength(3558, true).find("</a> \n<?xpacket"), 54u + 3558 - 4);
    EXPECT_EQ(packetOfTextLength(3559, true).size(), 54u + 3559 + 20);
    EXPECT_EQ(packetOfTextLength(4000, true).size(), 54u + 4000 + 20);
    EXPECT_EQ(packetOfTextLength(100, true).size(), 3633u);
    EXPECT_EQ(packetOfTextLength(100, false).size(), 54u + 100 + 20);
    const std::string packet = packetOfTextLength(100, false);
    EXPECT_EQ(packet.substr(0, 54), "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
    EXPECT_EQ(packet.substr(packet.size() - 20), "\n<?xpacket end=\"w\"?>");
}

// Called once for writing and again for the comparison, so it must return equal fields each time.
// The keys are not in output order, and the texts hold characters that need escaping.
XMPFields goldenFields()
{
    XMPResourceEvent saved;
    saved.action = "saved";
    saved.when = "2024-05-17T10:00:00Z";
    return {
        {"tiff:Make", XMPValue::properName("Quill & Co <Cameras>")},
        {"tiff:Orientation", XMPValue::integer(6)},
        {"exif:FNumber", XMPValue(XMPRational{28, 10})},
        {"exif:GPSLatitude", XMPValue(XMPGPSCoord{XMPGPSCoord::Ref::north, 48, 51.4})},
        {"exif:DateTimeOriginal", XMPValue(XMPDateTime::withOffset({2021, 5, 6, 7, 8, 9, 5'000'000}, 120))},
        {"dc:title", XMPValue(XMPAltLang({{"x-default", "Line\nbreak \"quoted\""}, {"de", "Titel"}}))},
        {"dc:subject", XMPValue::texts({"a", "b"})},
        {"xmp:Rating", XMPValue::real(4)},
        {"xmpRights:Marked", XMPValue::boolean(true)},
        {"xmpMM:History", XMPValue::of<Kind::resourceEvents>({saved})},
        {"xmpDM:duration", XMPValue(XMPTime{3003, {30000, 1001}})},
    };
}

// In element text the line break becomes &#10; while quotes stay as they are. The stEvt
// declaration stands just before xmpMM, whose history uses it. The offset of 120 minutes is
// written as +02:00, and the duration as value, f, then the scale with s between its two numbers.
constexpr std::string_view goldenDocument =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 5.6-c011 79.156380, 2014/05/21-23:38:37">)"
    R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
    R"( xmlns:tiff="http://ns.adobe.com/tiff/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
    R"( xmlns:xmpDM="http://ns.adobe.com/xmp/1.0/DynamicMedia/" xmlns:stEvt="http://ns.adobe.com/xap/1.0/sType/ResourceEvent#")"
    R"( xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/">)"
    R"(<dc:subject><rdf:Seq><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Seq></dc:subject>)"
    R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Line&#10;break "quoted"</rdf:li><rdf:li xml:lang="de">Titel</rdf:li></rdf:Alt></dc:title>)"
    R"(<exif:DateTimeOriginal>2021-05-06T07:08:09.5000000+02:00</exif:DateTimeOriginal>)"
    R"(<exif:FNumber>28/10</exif:FNumber><exif:GPSLatitude>48,51.4N</exif:GPSLatitude>)"
    R"(<tiff:Make>Quill &amp; Co &lt;Cameras&gt;</tiff:Make><tiff:Orientation>6</tiff:Orientation>)"
    R"(<xmp:Rating>4</xmp:Rating><xmpDM:duration>3003f30000s1001</xmpDM:duration>)"
    R"(<xmpMM:History><rdf:Seq><rdf:li rdf:parseType="Resource"><stEvt:action>saved</stEvt:action>)"
    R"(<stEvt:when>2024-05-17T10:00:00Z</stEvt:when></rdf:li></rdf:Seq></xmpMM:History>)"
    R"(<xmpRights:Marked>True</xmpRights:Marked></rdf:Description></rdf:RDF></x:xmpmeta>)";

TEST(XMPWriterTest, GoldenPacket)
{
    std::string packet;
    writeXMP(packet, goldenFields(), true);
    // Stops the test on a wrong size, since the offsets below are counted from both ends of the
    // packet.
    ASSERT_EQ(packet.size(), 3633u);
    EXPECT_EQ(packet.substr(0, 54), "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
    EXPECT_EQ(packet.substr(54, goldenDocument.size()), goldenDocument);
    // After the document there may be nothing but spaces up to the newline that opens the 20-byte
    // trailer.
    EXPECT_EQ(packet.find_first_not_of(' ', 54 + goldenDocument.size()), 3633u - 20);

    XMLDocument document;
    ASSERT_TRUE(parseXMLString(document, packet, "golden"));
    XMPFields back;
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) {
        back.emplace(std::string(key), value.get());
        return true;
    });
    EXPECT_EQ(back, goldenFields());

    // Other XML tools accept the packet (when one is installed).
    if (std::system("command -v xmllint > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint not installed (Debian package libxml2-utils, which scripts/install-deps.sh --test"
                        " installs)";
    // Reached only with xmllint present, because GTEST_SKIP returns from the test.
    test::TempDir dir;
    const auto path = dir.path() / "golden.xmp";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(path, std::ios::binary) << packet;
    EXPECT_EQ(std::system(("xmllint --noout " + path.string() + " 2> " + path.string() + ".log").c_str()), 0);
    std::ifstream log(path.string() + ".log");
    // The log must be empty too, since a warning alone need not change the exit status.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(log), {}), "");
}

} // namespace
} // namespace quillo
