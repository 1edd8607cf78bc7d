/*
 * Checks how an XMP packet turns into key and value pairs, and how the property table behind the
 * keys is looked up. The parser tests build a packet as text, run it through the XML parser, walk
 * it with parseXMP and convert each lazy value inside the callback. The result is a list holding
 * either the value or the error of each property, so a failed conversion becomes data to compare
 * and does not end the walk. The last test leaves the parser aside and queries the definition and
 * namespace tables directly.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/XMPErrors.h"
#include "base/metadata/XMPParser.h"
#include "base/metadata/XMPProperties.h"
#include "base/xml/XMLParser.h"

namespace quillo {
namespace {

constexpr std::string_view header =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)";
constexpr std::string_view footer = "</rdf:RDF></x:xmpmeta>";

std::string packet(std::string_view descriptions) { return std::string(header) + std::string(descriptions) + std::string(footer); }

// One callback from the walk. An empty error means the conversion worked; after a failure the
// value stays unset.
struct Property {
    std::string key;
    XMPValue value;
    std::string error;
};

// Collects properties in the order the callback receives them. The default of -1 counts down away
// from zero, so it sets no limit; a positive number ends the walk after that many properties.
std::vector<Property> parse(const std::string& xml, int stopAfter = -1)
{
    XMLDocument document;
    EXPECT_TRUE(parseXMLString(document, xml, "test"));
    std::vector<Property> properties;
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) {
        // The key arrives as a view, so it is copied into a string that outlives the callback.
        Property p{std::string(key), {}, ""};
        try {
            // Conversion happens here, on demand, so its errors surface inside this try block and
            // not in the walk itself.
            p.value = value.get();
        } catch (const XMPNumberError&) {
            p.error = "number error";
        } catch (const std::runtime_error& e) {
            p.error = e.what();
        }
        properties.push_back(std::move(p));
        // True asks for the next property. With stopAfter at 1 the first decrement reaches 0 and
        // the walk ends after one property, which has already been stored.
        return --stopAfter != 0;
    });
    return properties;
}

// The one property a description with this content yields.
Property single(std::string_view content, std::string_view attributes = {})
{
    const auto properties = parse(packet("<rdf:Description " + std::string(attributes) + ">" + std::string(content)
                                         + "</rdf:Description>"));
    EXPECT_EQ(properties.size(), 1u) << content;
    // EXPECT_EQ above reports a wrong count but carries on, so an empty list has to be handled
    // before front() is called.
    return properties.empty() ? Property{} : properties.front();
}

// The attribute stands first in the text, yet the child element is reported first. rdf:about and
// the xmlns:exif declaration yield no property, which leaves two.
TEST(XMPParserTest, ElementsThenAttributes)
{
    const auto properties = parse(packet(
        R"(<rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/" exif:FNumber="28/10">)"
        R"(<tiff:Make>Maker</tiff:Make></rdf:Description>)"));
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].key, "tiff:Make");
    EXPECT_EQ(properties[0].value, XMPValue::properName("Maker"));
    EXPECT_EQ(properties[1].key, "exif:FNumber");
    // The fraction is kept as written: 28/10 is not reduced to 14/5, and the two would not compare
    // equal.
    EXPECT_EQ(properties[1].value, XMPValue(XMPRational{28, 10}));
}

TEST(XMPParserTest, WalkAndStop)
{
    // A root that is rdf:RDF itself yields nothing.
    EXPECT_TRUE(parse(R"(<rdf:RDF><rdf:Description><tiff:Make>a</tiff:Make></rdf:Description></rdf:RDF>)").empty());

    XMLDocument document;
    ASSERT_TRUE(parseXMLString(document, "<rdf:Description/>", "test"));
    // The inner handler checks the message and rethrows, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        {
            try {
                parseXMP(document.rootNode(), [](std::string_view, const XMPLazyValue&) { return true; });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "XMP metadata must be contained in a rdf:RDF node.");
                throw;
            }
        },
        std::runtime_error);

    const std::string two = packet(R"(<rdf:Description><tiff:Make>a</tiff:Make><tiff:Model>b</tiff:Model>)"
                                   R"(</rdf:Description><rdf:Description><xmp:Label>c</xmp:Label></rdf:Description>)");
    // Stopping ends the whole walk, not just the current description. If the second description
    // were still visited, xmp:Label would be collected too and the size would be 2.
    EXPECT_EQ(parse(two, 1).size(), 1u);
    EXPECT_EQ(parse(two).size(), 3u);
}

// Properties are recognised by the prefix as written, not by the namespace it is bound to. ns1
// points to the EXIF namespace, yet ns1:FNumber is unknown. An unknown element without content,
// such as foo:Empty, is dropped, while the xmlns and xml:lang attributes are reported after the
// elements.
TEST(XMPParserTest, UnknownProperties)
{
    const auto properties = parse(packet(
        R"(<rdf:Description xmlns="http://default/" xml:lang="de" xmlns:ns1="http://ns.adobe.com/exif/1.0/">)"
        R"(<ns1:FNumber>28/10</ns1:FNumber><foo:Empty></foo:Empty><foo:Bar>text</foo:Bar></rdf:Description>)"));
    ASSERT_EQ(properties.size(), 4u);
    EXPECT_EQ(properties[0].key, "ns1:FNumber");
    ASSERT_TRUE(properties[0].value.is<XMPValueTypes::unknown>());
    const XMPUnknownNode& unknown = properties[0].value.get<XMPValueTypes::unknown>();
    // The unknown value holds the text node inside the element, not the element, and its text is
    // read through the "content" attribute.
    EXPECT_TRUE(unknown.node()->isText());
    EXPECT_EQ(unknown.node()->getAttribute("content"), "28/10");
    EXPECT_EQ(unknown.namespaceURL(), "http://ns.adobe.com/exif/1.0/");
    EXPECT_EQ(properties[1].key, "foo:Bar");
    EXPECT_EQ(properties[2].key, "xmlns");
    EXPECT_EQ(properties[3].key, "xml:lang");
    EXPECT_TRUE(properties[3].value.is<XMPValueTypes::unknown>());
}

TEST(XMPParserTest, SimpleKinds)
{
    // A case with an error leaves its value as {}, because that value is not compared.
    struct Case {
        std::string content;
        XMPValue value;
        std::string error;
    };
    // Whitespace rules differ by kind: booleans ignore surrounding blanks and case, integers
    // reject a leading blank, and proper names keep their blanks. A boolean that is neither "true"
    // nor "1" becomes false without an error, even when empty. Text lists accept rdf:Alt as well
    // as rdf:Bag, and an alternative without xml:lang gets an empty language.
    const Case cases[] = {
        {"<xmpRights:Marked> TRUE </xmpRights:Marked>", XMPValue::boolean(true), ""},
        {"<xmpRights:Marked>1</xmpRights:Marked>", XMPValue::boolean(true), ""},
        {"<xmpRights:Marked>yes</xmpRights:Marked>", XMPValue::boolean(false), ""},
        {"<xmpRights:Marked></xmpRights:Marked>", XMPValue::boolean(false), ""},
        {"<tiff:ImageWidth>4000</tiff:ImageWidth>", XMPValue::integer(4000), ""},
        {"<tiff:ImageWidth> 4000</tiff:ImageWidth>", {}, "number error"},
        {"<xmp:Rating>2.5</xmp:Rating>", XMPValue::real(2.5), ""},
        {"<tiff:Make> A </tiff:Make>", XMPValue::properName(" A "), ""},
        {"<tiff:Make>a<b>c</b></tiff:Make>", {}, "Pure text contents expected in tiff:Make"},
        {"<exif:GPSLatitude>48,30.5N</exif:GPSLatitude>", XMPValue(XMPGPSCoord{XMPGPSCoord::Ref::north, 48, 30.5}), ""},
        {"<xmpDM:duration>100f25</xmpDM:duration>", XMPValue(XMPTime{100, {25, 1}}), ""},
        {"<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></dc:subject>", XMPValue::texts({"a", "b"}), ""},
        {"<dc:subject><rdf:Alt><rdf:li>a</rdf:li></rdf:Alt></dc:subject>", XMPValue::texts({"a"}), ""},
        {"<dc:subject>a</dc:subject>", {}, "Single child node expected in dc:subject"},
        {"<exif:ISOSpeedRatings><rdf:Seq><rdf:li>100</rdf:li></rdf:Seq></exif:ISOSpeedRatings>",
         XMPValue::integers({100}), ""},
        {R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">T</rdf:li><rdf:li xml:lang="de">D</rdf:li><rdf:li>N</rdf:li></rdf:Alt></dc:title>)",
         XMPValue(XMPAltLang({{"x-default", "T"}, {"de", "D"}, {"", "N"}})), ""},
    };
    for (const Case& c : cases) {
        const Property p = single(c.content);
        EXPECT_EQ(p.error, c.error) << c.content;
        if (c.error.empty()) {
            EXPECT_EQ(p.value, c.value) << c.content;
        }
    }
}

TEST(XMPParserTest, Records)
{
    // The expected record has the document ID first and the instance ID third; the two fields
    // missing from the XML stay empty.
    const XMPResourceRef ref{"doc", "", "inst", ""};
    EXPECT_EQ(single(R"(<xmpMM:DerivedFrom stRef:instanceID="inst" stRef:documentID="doc"></xmpMM:DerivedFrom>)").value,
              XMPValue::of<XMPValueTypes::resourceRef>(ref));
    EXPECT_EQ(single(R"(<xmpMM:DerivedFrom rdf:parseType="Resource"><stRef:instanceID>inst</stRef:instanceID>)"
                     R"(<stRef:documentID>doc</stRef:documentID></xmpMM:DerivedFrom>)")
                  .value,
              XMPValue::of<XMPValueTypes::resourceRef>(ref));
    // Fields on a nested rdf:Description are not picked up: the result is an empty reference, not
    // an error.
    EXPECT_EQ(single(R"(<xmpMM:DerivedFrom><rdf:Description stRef:instanceID="inst"></rdf:Description></xmpMM:DerivedFrom>)")
                  .value,
              XMPValue::of<XMPValueTypes::resourceRef>({}));

    const Property history = single(R"(<xmpMM:History><rdf:Seq><rdf:li stEvt:action="saved"></rdf:li>)"
                                    R"(<rdf:li stEvt:action="converted"></rdf:li></rdf:Seq></xmpMM:History>)");
    ASSERT_TRUE(history.value.is<XMPValueTypes::resourceEvents>());
    EXPECT_EQ(history.value.get<XMPValueTypes::resourceEvents>().size(), 2u);
    // An empty rdf:Alt is reported as a missing list here.
    EXPECT_EQ(single("<xmpMM:History><rdf:Alt></rdf:Alt></xmpMM:History>").error,
              "Missing bag node for XMPResourceEvent[]");

    const Property flash = single("<exif:Flash><exif:Fired>True</exif:Fired><exif:Mode>2</exif:Mode></exif:Flash>");
    EXPECT_EQ(flash.value, XMPValue(XMPFlash{true, false, 2, false, 0}));
    // Inside a flash record "1" does not count as true, unlike in a top-level boolean such as
    // xmpRights:Marked, so the result equals a default flash.
    EXPECT_EQ(single("<exif:Flash><exif:Fired>1</exif:Fired></exif:Flash>").value, XMPValue(XMPFlash{}));
}

// LocationCreated yields one optional location even though its XML is a list: with Paris and Rome
// in the bag, Paris is kept. An empty bag gives no location, while a missing bag is an error.
TEST(XMPParserTest, Locations)
{
    const Property two = single(
        R"(<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li><rdf:Description Iptc4xmpExt:City="Paris" exif:GPSLatitude="48.1">)"
        R"(<Iptc4xmpExt:LocationName><entries><rdf:Bag><rdf:li><lang>x-default</lang><value>P</value></rdf:li></rdf:Bag></entries></Iptc4xmpExt:LocationName>)"
        R"(</rdf:Description></rdf:li><rdf:li><rdf:Description Iptc4xmpExt:City="Rome"></rdf:Description></rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>)");
    ASSERT_TRUE(two.value.is<XMPValueTypes::location>()) << two.error;
    const auto& location = two.value.get<XMPValueTypes::location>();
    // Dereferencing an empty optional below would be undefined, so the test has to end here if
    // there is no location.
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->city, "Paris");
    EXPECT_DOUBLE_EQ(location->gpsLatitude, 48.1);
    EXPECT_EQ(location->name_, XMPAltLang("P"));

    EXPECT_EQ(single("<Iptc4xmpExt:LocationCreated><rdf:Bag><rdf:li><x>1</x></rdf:li></rdf:Bag></Iptc4xmpExt:LocationCreated>")
                  .error,
              "Expected rdf:Description node for XMPLocation, got <x>1</x>");
    EXPECT_EQ(single("<Iptc4xmpExt:LocationCreated><rdf:Bag></rdf:Bag></Iptc4xmpExt:LocationCreated>").value,
              XMPValue::location(std::nullopt));
    EXPECT_EQ(single("<Iptc4xmpExt:LocationCreated></Iptc4xmpExt:LocationCreated>").error,
              "Missing bag node for XMPLocation[]");
    // Coordinates inside a location are plain decimals. "48,30.5N" is fine as a top-level
    // exif:GPSLatitude but a number error here, where 48.1 is accepted.
    EXPECT_EQ(single(R"(<Iptc4xmpExt:LocationShown><rdf:Bag><rdf:li><rdf:Description exif:GPSLatitude="48,30.5N">)"
                     R"(</rdf:Description></rdf:li></rdf:Bag></Iptc4xmpExt:LocationShown>)")
                  .error,
              "number error");
}

TEST(XMPPropertiesTest, LookUpByExactKey)
{
    const XMPFieldDefinition* derived = getXMPFieldDefinition("xmpMM:DerivedFrom");
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->type, XMPValueTypes::resourceRef);
    EXPECT_TRUE(derived->mappedFields.empty());
    const XMPFieldDefinition* latitude = getXMPFieldDefinition("exif:GPSLatitude");
    ASSERT_NE(latitude, nullptr);
    EXPECT_EQ(latitude->type, XMPValueTypes::gpsCoordinate);
    // One XMP coordinate such as "48,30.5N" carries both number and hemisphere, so it maps to two
    // metadata fields, in this order.
    EXPECT_EQ(std::vector<MetadataField>(latitude->mappedFields.begin(), latitude->mappedFields.end()),
              (std::vector<MetadataField>{metadata_fields::gpsLatitude, metadata_fields::gpsLatitudeRef}));
    EXPECT_EQ(getXMPFieldDefinition("aux:Lens")->mappedFields.front(), metadata_fields::lensModel);
    EXPECT_EQ(getXMPFieldDefinition("xmp:Rating")->type, XMPValueTypes::real_);
    // Near misses in case, trailing blank or prefix find nothing.
    for (const char* missing : {"tiff:make", "tiff:Make ", "Make", "TIFF:Make"})
        EXPECT_EQ(getXMPFieldDefinition(missing), nullptr) << missing;

    std::size_t mapped = 0;
    for (const XMPFieldDefinition* d : allXMPFieldDefinitions()) {
        // Comparing pointers also proves the keys unique: of two entries sharing a key, at least
        // one would get the other back.
        EXPECT_EQ(getXMPFieldDefinition(d->key), d);
        EXPECT_NE(getXMPNamespaceURL(d->key.substr(0, d->key.find(':'))), "") << d->key;
        mapped += d->mappedFields.empty() ? 0 : 1;
    }
    // Counts the definitions with at least one mapped field, not the fields, so giving a second
    // field to a mapped key leaves it unchanged.
    EXPECT_EQ(mapped, 53u);
    EXPECT_EQ(getXMPNamespaceURL("dc"), "http://purl.org/dc/elements/1.1/");
    // An unlisted prefix gives an empty string, and case matters, as "DC" shows.
    for (const char* none : {"x", "rdf", "xml", "", "DC"})
        EXPECT_EQ(getXMPNamespaceURL(none), "") << none;
}

} // namespace
} // namespace quillo
