#pragma once
// Reading XML text into an XMLDocument.
#include <string_view>

#include "base/xml/XMLDocument.h"

namespace quillo {

// Fills `document` from `text`: the first top-level element becomes the
// root (added to whatever the root already holds: same-named attributes are
// replaced, children appended). Whitespace-only text between tags is
// dropped; comments, processing instructions and CDATA sections are left
// out. Malformed XML - including a repeated attribute name and a reference
// to an entity other than the five predefined ones or a character - is
// logged and gives false with the document unchanged. Text that is not
// valid UTF-8 throws std::runtime_error; what was converted before stays.
// `path` names the source for the caller only.
bool parseXMLString(XMLDocument& document, std::string_view text, std::string_view path);

} // namespace quillo
