#pragma once
// Reading the properties of an XMP packet already parsed into an XML tree.
// Properties are recognised by their qualified names as written (no
// namespace processing); known ones are parsed as their table kind, others
// are handed on as raw XML, empty unknown elements are dropped. Values are
// parsed only when the callback reads them, and parse errors reach the
// callback then. Nothing is caught here.
#include <string>
#include <string_view>

#include "base/metadata/XMPLazyValue.h"
#include "base/xml/XMLDocument.h"

namespace quillo {

// Walks every rdf:RDF child of the root; a false answer of the callback
// ends the walk of that rdf:RDF element.
void parseXMP(const XMLDocument& document, const XMPPropertyCallback& callback);
// Walks one rdf:RDF element; throws for any other element.
void parseXMP(const XMLNode& rdf, const XMPPropertyCallback& callback);

// One property element parsed as the given kind.
XMPValue parseField(const XMLNode& element, XMPValueTypes kind);

// The text of an element with at most one child, a text node.
std::string_view textContents(const XMLNode& element);
// Sets the text of an element that holds no child or one text node.
void textContents(XMLNode& element, std::string_view text);
// The first child that is not a text node.
const XMLNode& nodeContents(const XMLNode& element);

} // namespace quillo
