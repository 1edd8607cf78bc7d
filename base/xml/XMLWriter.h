#pragma once
// The compact XML writer: no declaration, no line breaks, no indentation,
// and every element with a start and an end tag (never "<x/>").
//
// Text escapes "&", "<", ">" and line feed and carriage return ("&#10;",
// "&#13;"); attribute values additionally escape '"' ("&quot;") and "'"
// ("&#39;"). Names are written as they are. Text and values must be valid
// UTF-8; otherwise std::runtime_error is thrown, after the output before the
// bad sequence was written.
#include <string_view>

#include "base/text/Format.h"

namespace quillo {

class XMLNode;
class XMLDocument;

// A "$text" node writes its escaped content; any other node its element.
void writeXML(const XMLNode& node, TextOutput out);
// The root element; for a document still under the unnamed "$invalid" root,
// the root's children one after another.
void writeXML(const XMLDocument& document, TextOutput out);

void writeEscapedText(std::string_view text, TextOutput out);
void writeEscapedAttribute(std::string_view value, TextOutput out);

} // namespace quillo
