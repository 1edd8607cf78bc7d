/*
 * Merges a sorted map of properties into an XML tree and wraps the tree's text in a packet. The
 * map is cut into runs of neighbouring keys that need the same namespaces, and each run is placed
 * in an rdf:Description that declares them, can take them or is newly made. Properties already
 * there are rewritten or removed first, and the rest are appended; a set of finished keys, shared
 * by both steps, keeps a property from being written twice. Each value becomes XML in writeField,
 * which hands structured values to templates driven by the field tables of the record types.
 */
#include "base/metadata/XMPWriter.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "base/metadata/XMPParser.h"
#include "base/metadata/XMPProperties.h"

namespace quillo {
namespace {

using Kind = XMPValueTypes;
using Namespaces = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view toolkit = "Adobe XMP Core 5.6-c011 79.156380, 2014/05/21-23:38:37";
constexpr std::string_view packetHeader = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
constexpr std::string_view packetTrailer = "\n<?xpacket end=\"w\"?>";
// Counts the whole packet in bytes, header and trailer included.
constexpr std::size_t paddedPacketSize = 3633;

// XML cannot carry C0 controls other than tab, line feed and carriage
// return; each is replaced by U+FFFD.
std::string xmlSafe(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, the bytes of multi-byte UTF-8 characters are negative and would
        // pass for values below 0x20; the cast keeps them out of the test.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            out += "\xEF\xBF\xBD";
        else
            out += c;
    }
    return out;
}

// Has to apply the same test as xmlSafe, since makeXMLSafe relies on it to pick the attributes to
// rewrite.
bool hasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 && u != '\t' && u != '\n' && u != '\r';
    });
}

void setText(XMLNode& node, std::string_view text) { textContents(node, xmlSafe(text)); }

// Raw XML kept from elsewhere may carry control characters in texts and
// attribute values; they are replaced as in every other text.
void makeXMLSafe(XMLNode& top)
{
    // An explicit stack takes the place of recursion, so a deeply nested tree does not use up the
    // call stack. The order of the visits does not matter.
    std::vector<XMLNode*> pending{&top};
    while (!pending.empty()) {
        XMLNode* node = pending.back();
        pending.pop_back();
        // Replacements are gathered first and set afterwards, so that the attributes are not
        // changed while they are being walked.
        std::vector<std::pair<std::string, std::string>> fixed;
        for (const auto& [name, value] : node->attributes())
            if (hasControl(value))
                fixed.emplace_back(name, xmlSafe(value));
        for (const auto& [name, value] : fixed)
            node->setAttribute(name, value);
        for (XMLNode* child = node->firstChild(); child; child = child->next())
            pending.push_back(child);
    }
}

XMLNode& addTextElement(XMLNode& parent, std::string_view name, std::string_view text)
{
    XMLNode& node = parent.addNode(name);
    setText(node, text);
    return node;
}

// An empty list still produces its empty container. Record fields avoid that by testing for
// emptiness before the call; writeField does not.
void writeTextList(XMLNode& parent, std::string_view container, const std::vector<std::string>& items)
{
    XMLNode& list = parent.addNode(container);
    for (const std::string& item : items)
        addTextElement(list, "rdf:li", item);
}

// Declared ahead of its definition because writeRecordField calls it for the entries of a language
// alternative, while writeRecord itself calls writeRecordField.
template <class R>
void writeRecord(XMLNode& node, const R& record, bool inArray);

// Writes a time as nested elements, the form used inside records; a property of kind time is
// written as one text by XMPTime::toString instead. Zero parts are left out: 0 frames at 25/1
// gives only a framerate element with num 25 and denom 1.
void writeTime(XMLNode& node, const XMPTime& time)
{
    if (time.frames != 0)
        addTextElement(node, "frames", fmt::format("{}", time.frames));
    if (time.framerate.num != 0 || time.framerate.denom != 0) {
        XMLNode& rate = node.addNode("framerate");
        if (time.framerate.num != 0)
            addTextElement(rate, "num", fmt::format("{}", time.framerate.num));
        if (time.framerate.denom != 0)
            addTextElement(rate, "denom", fmt::format("{}", time.framerate.denom));
    }
}

// The type of the member picks the branch at compile time. Empty strings and lists, zeros and
// false produce no element, so a reader cannot tell a field holding such a value from one that was
// never set.
template <class R, class T>
void writeRecordField(XMLNode& node, const XMPRecordField<R, T>& field, const R& record)
{
    const T& value = record.*field.member;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.empty())
            addTextElement(node, field.name, value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (value != 0)
            addTextElement(node, field.name, fmt::format("{}", value));
    } else if constexpr (std::is_same_v<T, double>) {
        if (value != 0)
            addTextElement(node, field.name, formatXMPReal(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        // Lower case here, while writeField writes a boolean property as "True" or "False".
        if (value)
            addTextElement(node, field.name, "true");
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        if (!value.empty())
            writeTextList(node.addNode(field.name), "rdf:Bag", value);
    } else if constexpr (std::is_same_v<T, XMPAltLang>) {
        if (!value.entries.empty()) {
            // Inside a record the alternatives are spelled out as plain records under entries and
            // rdf:Bag, unlike the rdf:Alt with xml:lang attributes that writeField makes for a
            // property.
            XMLNode& bag = node.addNode(field.name).addNode("entries").addNode("rdf:Bag");
            for (const XMPAltLang::Entry& entry : value.entries)
                writeRecord(bag.addNode("rdf:li"), entry, false);
        }
    } else {
        // A record field of a type without a branch above stops the build here instead of being
        // dropped silently from the output.
        static_assert(std::is_same_v<T, XMPTime>);
        if (value.frames != 0 || value.framerate.num != 0 || value.framerate.denom != 0)
            writeTime(node.addNode(field.name), value);
    }
}

template <class R>
void writeRecord(XMLNode& node, const R& record, bool inArray)
{
    // Some record types put their fields into an rdf:Description inside the list item. This
    // applies to array items only; a single record has its fields directly in the property
    // element.
    XMLNode* target = &node;
    if constexpr (xmpNestedDescription<R>)
        if (inArray)
            target = &node.addNode("rdf:Description");
    // The table of fields is a tuple chosen by the type of the null pointer. The fold over the
    // comma operator writes the fields one after another in table order, which fixes the order of
    // the elements.
    std::apply([&](const auto&... field) { (writeRecordField(*target, field, record), ...); },
               xmpRecordFields(static_cast<const R*>(nullptr)));
}

template <class R>
void writeRecordList(XMLNode& node, std::string_view container, const std::vector<R>& items, bool parseTypeResource)
{
    XMLNode& list = node.addNode(container);
    for (const R& item : items) {
        XMLNode& li = list.addNode("rdf:li");
        // In RDF/XML this attribute lets the item hold property elements directly, without an
        // rdf:Description around them. Events and references ask for it; the other record lists do
        // not.
        if (parseTypeResource)
            li.setAttribute("rdf:parseType", "Resource");
        writeRecord(li, item, true);
    }
}

// The prefix of a key: the text before the first colon.
std::string_view prefixOf(std::string_view key)
{
    // "dc:title" gives "dc". A key without a colon gives an empty prefix, which predeclared
    // accepts, so such a key asks for no declaration.
    const std::size_t colon = key.find(':');
    return colon == std::string_view::npos ? std::string_view{} : key.substr(0, colon);
}

// Prefixes that XML or the packet itself declares.
bool predeclared(std::string_view prefix) { return prefix.empty() || prefix == "xml" || prefix == "rdf"; }

std::string_view namespaceOf(std::string_view prefix)
{
    if (prefix == "x")
        return "adobe:ns:meta/";
    return getXMPNamespaceURL(prefix);
}

// The declarations that writing a property needs; a prefix mapped to an
// empty name has no namespace known here.
Namespaces namespacesOf(std::string_view key, const XMPValue& value)
{
    Namespaces set;
    auto add = [&](std::string_view prefix) {
        // emplace leaves an existing entry alone, so a prefix that the key has already brought in
        // keeps its namespace.
        if (!predeclared(prefix))
            set.emplace(prefix, namespaceOf(prefix));
    };
    const std::string_view prefix = prefixOf(key);
    if (!predeclared(prefix)) {
        std::string url(namespaceOf(prefix));
        // The table comes first; the namespace that a raw XML value was read with is used only
        // when the table has none for the prefix.
        if (url.empty() && value.is<Kind::unknown>())
            url = value.get<Kind::unknown>().namespaceURL();
        set.emplace(prefix, std::move(url));
    }
    // Structured values need further prefixes for the elements inside them. A new kind with
    // prefixed fields needs a case here, or its elements may end up under an undeclared prefix.
    switch (value.kind()) {
    case Kind::resourceEvent:
    case Kind::resourceEvents: add("stEvt"); break;
    case Kind::resourceRef:
    case Kind::resourceRefs: add("stRef"); break;
    case Kind::creatorContactInfo: add("Iptc4xmpCore"); break;
    case Kind::flash: add("exif"); break;
    case Kind::location:
    case Kind::locations:
        add("Iptc4xmpExt");
        add("exif");
        break;
    case Kind::artworksOrObjects:
    case Kind::registryEntries: add("Iptc4xmpExt"); break;
    case Kind::copyrightOwners:
    case Kind::imageCreators:
    case Kind::imageSuppliers:
    case Kind::licensors: add("plus"); break;
    default: break;
    }
    return set;
}

// Key and value point into the caller's map, so that map has to outlive these entries and keep its
// elements.
struct FieldInfo {
    std::string_view key;
    const XMPValue* value;
    Namespaces namespaces;
};

std::string declarationName(std::string_view prefix) { return "xmlns:" + std::string(prefix); }

// A description matches a group when it declares every prefix with the
// group's namespace name; a prefix without a known name only needs to be
// declared, with any name.
bool matches(const XMLNode& description, const Namespaces& namespaces)
{
    // With {dc: known name} a description lacking xmlns:dc fails here but passes compatible,
    // because writeGroup can add the declaration. An empty set of namespaces matches every
    // description.
    for (const auto& [prefix, url] : namespaces) {
        const std::string* declared = description.attributes().find(declarationName(prefix));
        if (url.empty() ? declared == nullptr : (declared == nullptr || *declared != url))
            return false;
    }
    return true;
}

// A description can take the group's declarations when none of its own
// declarations binds one of the prefixes to another name, and every prefix
// without a known name is declared there already.
bool compatible(const XMLNode& description, const Namespaces& namespaces)
{
    for (const auto& [prefix, url] : namespaces) {
        const std::string* declared = description.attributes().find(declarationName(prefix));
        if (url.empty() ? declared == nullptr : (declared != nullptr && *declared != url))
            return false;
    }
    return true;
}

// Rewrites or removes the group's properties held by a description, and
// marks their keys done.
void updateDescription(XMLNode& description, std::span<const FieldInfo> group, std::set<std::string_view>& done)
{
    // Returns null for a name outside the group; such properties are left as they are.
    auto find = [&](std::string_view name) -> const FieldInfo* {
        for (const FieldInfo& info : group)
            if (info.key == name)
                return &info;
        return nullptr;
    };
    description.opApply([&](XMLNode& child) {
        if (child.isText())
            return;
        if (const FieldInfo* info = find(child.name())) {
            // Unset is tested before the duplicate case, so every element of an unset property
            // goes. Otherwise the first element met is rewritten in place and later ones are
            // removed, also across descriptions, since the caller passes the same set each time.
            if (info->value->isUnset())
                description.removeNode(child);
            else if (done.contains(info->key))
                description.removeNode(child); // a duplicate of a property already written
            else
                writeField(child, *info->value);
            done.insert(info->key);
        }
    });
    // RDF lets a simple property stand as an attribute of its description. These are erased
    // without being marked done, so writeGroup adds a set value again as an element, while an
    // unset one simply disappears. Names are collected first because erasing would disturb the
    // walk, and xmlns: declarations are kept.
    std::vector<std::string> attributes;
    for (const auto& [name, value] : description.attributes())
        if (!name.starts_with("xmlns:") && find(name))
            attributes.push_back(name);
    for (const std::string& name : attributes)
        description.attributes().erase(name);
}

// The prefix is compared literally, so an RDF element is recognised only if it is spelled rdf:RDF
// and declares that prefix itself with the RDF namespace.
bool isRDF(const XMLNode& node)
{
    return node.name() == "rdf:RDF" && node.getAttribute("xmlns:rdf", {}) == rdfNamespaceURL
        && node.attributes().find("xmlns:rdf") != nullptr;
}

// Expects a group that is not empty and whose entries all have equal namespaces, as writeXMP forms
// it; only the first entry's are looked at.
void writeGroup(XMLNode& root, std::span<const FieldInfo> group)
{
    const Namespaces& namespaces = group.front().namespaces;
    std::set<std::string_view> done;
    XMLNode* rdf = nullptr;
    XMLNode* description = nullptr;
    // The search stops after the first RDF element with a match, but within that element all
    // descriptions are visited, so that duplicates in later ones are removed too. The last match
    // receives the new properties. If nothing matches, rdf ends as the last RDF element found.
    for (XMLNode* child = root.firstChild(); child && !description; child = child->next()) {
        if (!isRDF(*child))
            continue;
        rdf = child;
        for (XMLNode* candidate = child->firstChild(); candidate; candidate = candidate->next()) {
            if (candidate->name() != "rdf:Description" || !matches(*candidate, namespaces))
                continue;
            updateDescription(*candidate, group, done);
            description = candidate;
        }
    }
    if (!rdf) {
        rdf = &root.addNode("rdf:RDF");
        rdf->setAttribute("xmlns:rdf", rdfNamespaceURL);
    }
    if (!description) {
        // Second choice: the first description whose declarations do not conflict. It may already
        // hold some of the group's properties, so it is updated as well before anything is added.
        for (XMLNode* candidate = rdf->firstChild(); candidate; candidate = candidate->next()) {
            if (candidate->name() == "rdf:Description" && compatible(*candidate, namespaces)) {
                description = candidate;
                break;
            }
        }
        if (description) {
            updateDescription(*description, group, done);
        } else {
            // Properties whose prefix has no known namespace need a
            // description that declares it; without one they are not written.
            bool unknownPrefix = false;
            for (const auto& [prefix, url] : namespaces)
                unknownPrefix = unknownPrefix || url.empty();
            if (unknownPrefix)
                return;
            description = &rdf->addNode("rdf:Description");
            description->setAttribute("rdf:about", "");
        }
    }
    // Makes up for what a compatible or new description lacks. Prefixes without a known namespace
    // are skipped; here they are either declared already or the method has returned.
    for (const auto& [prefix, url] : namespaces) {
        const std::string name = declarationName(prefix);
        if (!url.empty() && !description->attributes().find(name))
            description->setAttribute(name, url);
    }
    // Leaves the properties that no element held before, including those that were attributes; an
    // unset value has nothing to add.
    for (const FieldInfo& info : group)
        if (!done.contains(info.key) && !info.value->isUnset())
            writeField(description->addNode(info.key), *info.value);
}

} // namespace

std::string formatXMPReal(double value)
{
    // The shortest form of a double needs at most 24 characters, so the buffer cannot run out and
    // the error code is not tested. to_chars writes no terminating zero; the returned pointer
    // marks the end.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void writeField(XMLNode& element, const XMPValue& value)
{
    // Asks for the first child anew each round, so no pointer to a removed node is used.
    while (XMLNode* child = element.firstChild())
        element.removeNode(*child);
    switch (value.kind()) {
    // Removing a property is the callers' task: updateDescription and writeGroup both test for
    // unset before they come here.
    case Kind::unset: throw std::runtime_error("Cannot write type 'unset'");
    case Kind::unknown:
        // Works on the node that addNode returns, since the value's own node is const. A value
        // without a node leaves the element empty.
        if (const XMLNode* node = value.get<Kind::unknown>().node())
            makeXMLSafe(element.addNode(*node));
        return;
    case Kind::boolean: setText(element, value.get<Kind::boolean>() ? "True" : "False"); return;
    case Kind::dateTime: setText(element, toDateTimeString(value.get<Kind::dateTime>())); return;
    case Kind::integer: setText(element, fmt::format("{}", value.get<Kind::integer>())); return;
    case Kind::integers: {
        XMLNode& seq = element.addNode("rdf:Seq");
        for (std::int64_t v : value.get<Kind::integers>())
            addTextElement(seq, "rdf:li", fmt::format("{}", v));
        return;
    }
    case Kind::real_: setText(element, formatXMPReal(value.get<Kind::real_>())); return;
    case Kind::text: setText(element, value.get<Kind::text>()); return;
    case Kind::guid: setText(element, value.get<Kind::guid>()); return;
    case Kind::properName: setText(element, value.get<Kind::properName>()); return;
    case Kind::renditionClass: setText(element, value.get<Kind::renditionClass>()); return;
    case Kind::uri: setText(element, value.get<Kind::uri>()); return;
    case Kind::url: setText(element, value.get<Kind::url>()); return;
    case Kind::texts: writeTextList(element, "rdf:Seq", value.get<Kind::texts>()); return;
    case Kind::properNames: writeTextList(element, "rdf:Seq", value.get<Kind::properNames>()); return;
    // Each entry becomes one item with its language in xml:lang; the entries keep their order.
    case Kind::languageAlternative: {
        XMLNode& alt = element.addNode("rdf:Alt");
        for (const XMPAltLang::Entry& entry : value.get<Kind::languageAlternative>().entries) {
            XMLNode& li = alt.addNode("rdf:li");
            li.setAttribute("xml:lang", xmlSafe(entry.lang));
            setText(li, entry.value);
        }
        return;
    }
    case Kind::resourceEvent: writeRecord(element, value.get<Kind::resourceEvent>(), false); return;
    case Kind::resourceRef: writeRecord(element, value.get<Kind::resourceRef>(), false); return;
    case Kind::creatorContactInfo: writeRecord(element, value.get<Kind::creatorContactInfo>(), false); return;
    case Kind::flash: writeRecord(element, value.get<Kind::flash>(), false); return;
    case Kind::resourceEvents: writeRecordList(element, "rdf:Seq", value.get<Kind::resourceEvents>(), true); return;
    case Kind::resourceRefs: writeRecordList(element, "rdf:Seq", value.get<Kind::resourceRefs>(), true); return;
    case Kind::rational: {
        const XMPRational& r = value.get<Kind::rational>();
        setText(element, fmt::format("{}/{}", r.num, r.denom));
        return;
    }
    case Kind::gpsCoordinate: {
        const XMPGPSCoord& c = value.get<Kind::gpsCoordinate>();
        static constexpr char refs[] = {'N', 'S', 'E', 'W'};
        const auto ref = static_cast<std::size_t>(c.reference);
        // 48 degrees and 7.5 minutes north give "48,7.5N", the two-part form that
        // XMPGPSCoord::fromString reads. The reference serves as an index into the table, and a
        // value beyond its four letters is written as N.
        setText(element, fmt::format("{},{}{}", c.degrees, formatXMPReal(c.minutes), ref < 4 ? refs[ref] : 'N'));
        return;
    }
    case Kind::time: setText(element, value.get<Kind::time>().toString()); return;
    case Kind::location:
        // A single location is still written as a list of one item, the same shape as locations;
        // without a location the element stays empty.
        if (const auto& location = value.get<Kind::location>())
            writeRecordList(element, "rdf:Bag", std::vector<XMPLocation>{*location}, false);
        return;
    case Kind::locations: writeRecordList(element, "rdf:Bag", value.get<Kind::locations>(), false); return;
    case Kind::artworksOrObjects:
        writeRecordList(element, "rdf:Bag", value.get<Kind::artworksOrObjects>(), false);
        return;
    case Kind::registryEntries: writeRecordList(element, "rdf:Bag", value.get<Kind::registryEntries>(), false); return;
    case Kind::licensors: writeRecordList(element, "rdf:Bag", value.get<Kind::licensors>(), false); return;
    case Kind::copyrightOwners: writeRecordList(element, "rdf:Bag", value.get<Kind::copyrightOwners>(), false); return;
    case Kind::imageCreators: writeRecordList(element, "rdf:Bag", value.get<Kind::imageCreators>(), false); return;
    case Kind::imageSuppliers: writeRecordList(element, "rdf:Bag", value.get<Kind::imageSuppliers>(), false); return;
    case Kind::dateTimes:
    case Kind::agentName:
    case Kind::locale:
    case Kind::locales:
    case Kind::mimeType: throw std::runtime_error("Not implemented");
    }
    throw std::runtime_error("Not implemented");
}

void writeXMP(XMLDocument& document, const XMPFields& fields)
{
    XMLNode& root = document.rootNode();
    // A document with no root yet carries a placeholder name. It is replaced before the test
    // below, so that a new document gets the same two attributes as one read earlier.
    if (root.name() == XMLDocument::invalidRootName)
        root.name("x:xmpmeta");
    if (root.name() == "x:xmpmeta") {
        root.setAttribute("xmlns:x", "adobe:ns:meta/");
        root.setAttribute("x:xmptk", toolkit);
    }
    // The map is already in ascending byte order of its keys.
    std::vector<FieldInfo> infos;
    infos.reserve(fields.size());
    for (const auto& [key, value] : fields) {
        if (prefixOf(key) == "xmlns" || key.empty())
            continue; // not a property name
        infos.push_back({key, &value, namespacesOf(key, value)});
    }
    // Only neighbours are joined: with xmpMM:DocumentID, xmpMM:History holding events, and
    // xmpMM:InstanceID, the middle one also needs stEvt and so makes three groups. They can still
    // share one description: the second group finds it compatible and adds stEvt, and the third
    // then matches it.
    for (std::size_t begin = 0; begin < infos.size();) {
        std::size_t end = begin + 1;
        while (end < infos.size() && infos[end].namespaces == infos[begin].namespaces)
            ++end;
        writeGroup(root, std::span<const FieldInfo>(infos).subspan(begin, end - begin));
        begin = end;
    }
}

void writeXMP(std::string& out, const XMLDocument& document, bool pad)
{
    const std::string text = document.toString();
    out += packetHeader;
    out += text;
    const std::size_t unpadded = packetHeader.size() + text.size() + packetTrailer.size();
    // With 3,000 bytes unpadded, 633 blanks are added; from 3,633 bytes on there are none. Only
    // this packet is measured, not what out held before, and the blanks go before the trailer so
    // that they lie inside the packet.
    if (pad && unpadded <= paddedPacketSize - 1)
        out.append(paddedPacketSize - unpadded, ' ');
    out += packetTrailer;
}

void writeXMP(std::string& out, const XMPFields& fields, bool pad)
{
    XMLDocument document;
    writeXMP(document, fields);
    writeXMP(out, document, pad);
}

} // namespace quillo
