#pragma once
// Writing XMP: merging a map of properties into an XML document (a sidecar
// read earlier, or a new one), and the text of an XMP packet.
//
// Properties whose keys are not in the map are left alone; a value of kind
// unset removes its property. Existing property elements are rewritten in
// place. Prefixes are declared from the namespace table (or, for properties
// read as raw XML, with the namespace they were read with); a prefix without
// a known namespace is never declared empty: such a property is written only
// where the document already declares its prefix.
#include <map>
#include <string>
#include <string_view>

#include "base/metadata/XMPValue.h"
#include "base/xml/XMLDocument.h"

namespace quillo {

using XMPFields = std::map<std::string, XMPValue, std::less<>>;

void writeXMP(XMLDocument& document, const XMPFields& fields);
// Appends the packet of a new document holding the fields.
void writeXMP(std::string& out, const XMPFields& fields, bool pad);
// Appends the packet around the document's text: header, text, blanks up
// to 3,633 bytes when `pad` asks for them and there is room, trailer.
void writeXMP(std::string& out, const XMLDocument& document, bool pad);

// Replaces the content of a property element by the form of the value.
void writeField(XMLNode& element, const XMPValue& value);

// Numbers of kind real_: the shortest text that reads back to the same
// double ("5", "2.5", "48.123456789").
std::string formatXMPReal(double value);

} // namespace quillo
