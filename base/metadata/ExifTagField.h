#pragma once
// The named field a tag of an EXIF or IPTC block stands for, when the tag's
// raw bytes can be read as that field. Writers store some tags in a type of
// their own (a signed long for a resolution, a long for an orientation):
// such a tag is left out with a diagnostic line naming it, and the block's
// other tags are read as usual.
#include <optional>

#include "base/metadata/ExifTagInfo.h"

namespace quillo {

// Formats of one element size and kind stand for each other (unsigned or
// signed, text or bytes); a field of a fixed number of numbers needs just
// that many, also when its numbers are bytes (an altitude reference, an
// urgency). GPS coordinates may also be given as text that reads as one.
bool tagFitsField(const ExifTagInfo& tag, MetadataField field);

// The field of the tag's group and number when the tag fits it; nothing for
// a tag without a named field, or (with the diagnostic line) one that does
// not fit.
std::optional<MetadataField> fieldOfTag(const ExifTagInfo& tag);

} // namespace quillo
