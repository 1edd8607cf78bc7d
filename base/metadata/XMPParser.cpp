/*
 * Walks the RDF tree of an XMP packet and offers each property to a callback, with a value that is
 * parsed only when read. Each rdf:Description is visited for its child elements first and its
 * attributes second, and both take the same path. The property table picks the value kind, which
 * selects a reader for a simple value, a list or a record; a property not in the table is handed
 * over as a copied node. Records are read through compile-time field tables, so the record readers
 * call each other for nested types. Parse errors are thrown from the read inside the callback and
 * are not caught here.
 */
#include "base/metadata/XMPParser.h"

#include <stdexcept>
#include <type_traits>

#include <fmt/format.h>

#include "base/metadata/XMPProperties.h"
#include "base/metadata/XMPTextReader.h"
#include "core/text/AsciiCase.h"

namespace quillo {
namespace {

using Kind = XMPValueTypes;

// Compares the name as written, prefix included, and does not look below the direct children.
const XMLNode* firstChildNamed(const XMLNode& element, std::string_view name)
{
    for (const XMLNode* child = element.firstChild(); child; child = child->next())
        if (child->name() == name)
            return child;
    return nullptr;
}

// The items of a container: its children that are not text.
template <class F>
void forEachItem(const XMLNode& container, F&& f)
{
    for (const XMLNode* item = container.firstChild(); item; item = item->next())
        if (!item->isText())
            f(*item);
}

// Declared ahead because the templates are mutually recursive: readField() calls readList() for
// nested lists, which calls readRecord() for each item, which calls readField() again.
template <class R>
R readRecord(const XMLNode& element, bool listItem);

template <class T>
std::vector<T> readList(const XMLNode& element);

template <class T>
std::string_view listTypeName()
{
    // Plain strings have no record name to look up, so the name is given here. It is used only in
    // the error text of readList().
    if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else
        return xmpRecordName<T>();
}

XMPTime readTime(const XMLNode& element)
{
    XMPTime time;
    // An attribute wins over a child element of the same name. With neither, the member keeps its
    // default, so an incomplete time is no error.
    auto integer = [](const XMLNode& node, std::string_view name, std::int64_t& out) {
        if (const std::string* attribute = node.attributes().find(name))
            out = xmp_text::toInt64(*attribute);
        else if (const XMLNode* child = firstChildNamed(node, name))
            out = xmp_text::toInt64(textContents(*child));
    };
    integer(element, "frames", time.frames);
    // The rate is looked for only as a child element, though its two numbers may again be
    // attributes or children.
    if (const XMLNode* rate = firstChildNamed(element, "framerate")) {
        integer(*rate, "num", time.framerate.num);
        integer(*rate, "denom", time.framerate.denom);
    }
    return time;
}

template <class R, class T>
void readField(const XMLNode& element, const XMPRecordField<R, T>& field, R& record)
{
    // The member pointer from the field table gives the place to fill, and its type T picks the
    // branch at compile time. A simple value may be written as an attribute or as a child element;
    // lists, alternatives and times only as a child. Absent fields leave the record's default
    // untouched, while text that is present but malformed throws and gives up the whole record.
    T& out = record.*field.member;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>
                  || std::is_same_v<T, bool>) {
        std::string_view text;
        if (const std::string* attribute = element.attributes().find(field.name))
            text = *attribute;
        else if (const XMLNode* child = firstChildNamed(element, field.name))
            text = textContents(*child);
        else
            return;
        if constexpr (std::is_same_v<T, std::string>)
            out = std::string(text);
        else if constexpr (std::is_same_v<T, std::int64_t>)
            out = xmp_text::toInt64(text);
        else if constexpr (std::is_same_v<T, double>)
            out = xmp_text::toDouble(text);
        else
            out = equalsIgnoringCase(text, "true");
    } else {
        const XMLNode* child = firstChildNamed(element, field.name);
        if (!child)
            return;
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            out = readList<std::string>(*child);
        } else if constexpr (std::is_same_v<T, XMPAltLang>) {
            // The alternatives sit one level deeper, in a child called "entries" that must hold a
            // bag or sequence. Without that child the result has no entries.
            if (const XMLNode* entries = firstChildNamed(*child, "entries"))
                out.entries = readList<XMPAltLang::Entry>(*entries);
        } else {
            // Makes a record field of a new type fail to compile until it gets a branch here.
            static_assert(std::is_same_v<T, XMPTime>);
            out = readTime(*child);
        }
    }
}

template <class R>
R readRecord(const XMLNode& element, bool listItem)
{
    const XMLNode* fields = &element;
    // For these record types a list item wraps its fields in an rdf:Description, so reading moves
    // one level down. A record that is the property itself has its fields directly on the element,
    // which is why callers pass listItem as false there.
    if constexpr (xmpNestedDescription<R>) {
        if (listItem) {
            const XMLNode* first = element.firstChild();
            if (!first || first->name() != "rdf:Description")
                throw std::runtime_error(fmt::format("Expected rdf:Description node for {}, got {}", xmpRecordName<R>(),
                                                     first ? first->toString() : std::string("(null)")));
            fields = first;
        }
    }
    // Value-initialized, so that fields missing from the XML have defined values.
    R record{};
    // The null pointer is never followed; its type alone selects the field table of R. The fold
    // reads the fields one by one in table order.
    std::apply([&](const auto&... field) { (readField(*fields, field, record), ...); },
               xmpRecordFields(static_cast<const R*>(nullptr)));
    return record;
}

template <class T>
std::vector<T> readList(const XMLNode& element)
{
    // The container must be the very first child and be named rdf:Bag or rdf:Seq; an rdf:Alt is
    // refused. An empty container is fine and gives an empty list.
    const XMLNode* bag = element.firstChild();
    if (!bag || (bag->name() != "rdf:Bag" && bag->name() != "rdf:Seq"))
        throw std::runtime_error(fmt::format("Missing bag node for {}[]", listTypeName<T>()));
    std::vector<T> items;
    for (const XMLNode* item = bag->firstChild(); item; item = item->next()) {
        if constexpr (std::is_same_v<T, std::string>)
            items.emplace_back(textContents(*item));
        else
            items.push_back(readRecord<T>(*item, true));
    }
    return items;
}

std::vector<std::string> readTexts(const XMLNode& element)
{
    std::vector<std::string> texts;
    // Unlike readList(), this takes whatever element comes first as the container, without
    // checking its name, and skips text between the items. Each view is copied into a string of
    // its own.
    forEachItem(nodeContents(element), [&](const XMLNode& item) { texts.emplace_back(textContents(item)); });
    return texts;
}

// The namespace name declared for the prefix of `name` on the description,
// the rdf:RDF element or the root; empty when none is.
std::string declaredNamespace(std::string_view name, std::initializer_list<const XMLNode*> scopes)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos)
        return {};
    // For "foo:Bar" the attribute looked up is "xmlns:foo".
    const std::string attribute = "xmlns:" + std::string(name.substr(0, colon));
    // The caller lists the scopes from the inside out, so the nearest declaration wins, as XML
    // scoping requires. The root may be null and is then passed over.
    for (const XMLNode* scope : scopes)
        if (scope)
            if (const std::string* url = scope->attributes().find(attribute))
                return *url;
    return {};
}

bool handleProperty(const XMLNode& element, const XMPPropertyCallback& callback, const XMLNode& description,
                    const XMLNode& rdf, const XMLNode* root)
{
    if (const XMPFieldDefinition* definition = getXMPFieldDefinition(element.name())) {
        // Refers to the element and the definition instead of copying them; both outlive the
        // callback, which is the only time the value may be read. An empty element is still
        // offered here, and its parser decides what that means.
        const auto produce = [&] { return parseField(element, definition->type); };
        return callback(element.name(), XMPLazyValue(produce));
    }
    const XMLNode* first = element.firstChild();
    // An unknown property without content has no node to copy, so it is skipped, and true keeps
    // the walk going.
    if (!first)
        return true;
    const auto produce = [&] {
        return XMPValue::of<Kind::unknown>(
            XMPUnknownNode::copyOf(*first, declaredNamespace(element.name(), {&description, &rdf, root})));
    };
    return callback(element.name(), XMPLazyValue(produce));
}

void walkRDF(const XMLNode& rdf, const XMPPropertyCallback& callback, const XMLNode* root)
{
    // Matters for the overload that takes a node from its caller; the document overload has
    // already selected by name.
    if (rdf.name() != "rdf:RDF")
        throw std::runtime_error("XMP metadata must be contained in a rdf:RDF node.");
    for (const XMLNode* description = rdf.firstChild(); description; description = description->next()) {
        if (description->name() != "rdf:Description")
            continue;
        for (const XMLNode* child = description->firstChild(); child; child = child->next()) {
            // Text between the elements, such as line breaks and indentation, is no property.
            if (child->isText())
                continue;
            if (!handleProperty(*child, callback, *description, rdf, root))
                return;
        }
        // RDF allows simple properties to be written as attributes of the description. Namespace
        // declarations and rdf: attributes such as rdf:about are not properties and are left out.
        // A property written both ways is offered twice, the element first.
        for (const auto& [name, value] : description->attributes()) {
            if (name.starts_with("xmlns:") || name.starts_with("rdf:"))
                continue;
            // Builds an element holding the attribute's value as text, so that handleProperty()
            // needs no second form. The node is local to this pass of the loop, one more reason
            // why a value must be read during the callback.
            XMLNode detached(description->document(), name);
            detached.addTextNode(value);
            if (!handleProperty(detached, callback, *description, rdf, root))
                return;
        }
    }
}

} // namespace

void parseXMP(const XMLDocument& document, const XMPPropertyCallback& callback)
{
    const XMLNode& root = document.rootNode();
    // Only direct children of the root are considered; an rdf:RDF nested deeper is not found.
    for (const XMLNode* child = root.firstChild(); child; child = child->next())
        if (child->name() == "rdf:RDF")
            walkRDF(*child, callback, &root);
}

// There is no root to search here, so an unknown property gets its namespace only from the
// description or the rdf:RDF element itself.
void parseXMP(const XMLNode& rdf, const XMPPropertyCallback& callback) { walkRDF(rdf, callback, nullptr); }

std::string_view textContents(const XMLNode& element)
{
    const XMLNode* first = element.firstChild();
    if (!first)
        return {};
    // Exactly one child is allowed and it must be text. An element with no children counts as
    // empty text, but one with nested elements throws, so structure is never silently flattened.
    if (first != element.lastChild() || !first->isText())
        throw std::runtime_error(fmt::format("Pure text contents expected in {}", element.name()));
    return first->getAttribute(XMLNode::textAttribute);
}

void textContents(XMLNode& element, std::string_view text)
{
    // Keeps the same rule as the reader above: it adds a text node to an empty element, replaces
    // the text of one with a single text child, and throws otherwise without changing anything.
    XMLNode* first = element.firstChild();
    if (!first) {
        element.addTextNode(text);
        return;
    }
    if (first != element.lastChild() || !first->isText())
        throw std::runtime_error("Enforcement failed");
    first->setAttribute(XMLNode::textAttribute, text);
}

const XMLNode& nodeContents(const XMLNode& element)
{
    // Returns the first child that is not text, so indentation before a container does no harm.
    // Later elements are ignored. An element with only text, or nothing at all, throws.
    for (const XMLNode* child = element.firstChild(); child; child = child->next())
        if (!child->isText())
            return *child;
    throw std::runtime_error(fmt::format("Single child node expected in {}", element.name()));
}

XMPValue parseField(const XMLNode& element, XMPValueTypes kind)
{
    using V = XMPValue;
    switch (kind) {
    case Kind::unset: QUILLO_UNREACHABLE("Cannot parse to type 'unset'");
    case Kind::unknown: return V::unknown(element);
    case Kind::boolean: {
        // Surrounding blanks are removed first; "True" and "1" are true, and any other text is
        // false without an error.
        const std::string_view text = xmp_text::strip(textContents(element));
        return V::boolean(equalsIgnoringCase(text, "true") || text == "1");
    }
    case Kind::dateTime: return toDateTime(textContents(element));
    case Kind::integer: return V::integer(xmp_text::toInt64(textContents(element)));
    case Kind::integers: {
        std::vector<std::int64_t> values;
        // Items 100 and 200 give {100, 200}. One item that is not an integer throws and loses the
        // whole list. An empty container gives an empty list, but a missing one throws.
        forEachItem(nodeContents(element),
                    [&](const XMLNode& item) { values.push_back(xmp_text::toInt64(textContents(item))); });
        return V::integers(std::move(values));
    }
    case Kind::real_: return V::real(xmp_text::toDouble(textContents(element)));
    case Kind::text: return V::text(std::string(textContents(element)));
    case Kind::guid: return V::guid(std::string(textContents(element)));
    case Kind::properName: return V::properName(std::string(textContents(element)));
    case Kind::renditionClass: return V::renditionClass(std::string(textContents(element)));
    case Kind::uri: return V::uri(std::string(textContents(element)));
    case Kind::url: return V::url(std::string(textContents(element)));
    case Kind::texts: return V::texts(readTexts(element));
    case Kind::properNames: return V::properNames(readTexts(element));
    case Kind::languageAlternative: {
        XMPAltLang alt;
        forEachItem(nodeContents(element), [&](const XMLNode& item) {
            // Each item becomes one entry, its xml:lang paired with its text, in document order;
            // repeated languages are kept.
            alt.entries.push_back({std::string(item.getAttribute("xml:lang")), std::string(textContents(item))});
        });
        return alt;
    }
    case Kind::rational: return XMPRational::fromString(textContents(element));
    case Kind::gpsCoordinate: return XMPGPSCoord::fromString(textContents(element));
    case Kind::time: return XMPTime::fromString(textContents(element));
    // False because the fields lie on the property element itself and not in a list item.
    case Kind::resourceEvent: return V::of<Kind::resourceEvent>(readRecord<XMPResourceEvent>(element, false));
    case Kind::resourceRef: return V::of<Kind::resourceRef>(readRecord<XMPResourceRef>(element, false));
    case Kind::creatorContactInfo:
        return V::of<Kind::creatorContactInfo>(readRecord<XMPCreatorContactInfo>(element, false));
    case Kind::flash: return readRecord<XMPFlash>(element, false);
    case Kind::resourceEvents: return V::of<Kind::resourceEvents>(readList<XMPResourceEvent>(element));
    case Kind::resourceRefs: return V::of<Kind::resourceRefs>(readList<XMPResourceRef>(element));
    case Kind::locations: return V::of<Kind::locations>(readList<XMPLocation>(element));
    case Kind::copyrightOwners: return V::of<Kind::copyrightOwners>(readList<XMPCopyrightOwner>(element));
    case Kind::imageCreators: return V::of<Kind::imageCreators>(readList<XMPImageCreator>(element));
    case Kind::registryEntries: return V::of<Kind::registryEntries>(readList<XMPRegistryEntry>(element));
    case Kind::imageSuppliers: return V::of<Kind::imageSuppliers>(readList<XMPImageSupplier>(element));
    case Kind::licensors: return V::of<Kind::licensors>(readList<XMPLicensor>(element));
    case Kind::artworksOrObjects: return V::of<Kind::artworksOrObjects>(readList<XMPArtworkOrObject>(element));
    case Kind::location: {
        // A single location is stored as a list. Its first item is used and further ones are
        // dropped; an empty list gives a location value that holds nothing.
        std::vector<XMPLocation> locations = readList<XMPLocation>(element);
        if (locations.empty())
            return V::location(std::nullopt);
        return V::location(std::move(locations.front()));
    }
    case Kind::dateTimes:
    case Kind::agentName:
    case Kind::locale:
    case Kind::locales:
    case Kind::mimeType: QUILLO_UNREACHABLE("Not implemented");
    }
    QUILLO_UNREACHABLE("Not implemented");
}

} // namespace quillo
