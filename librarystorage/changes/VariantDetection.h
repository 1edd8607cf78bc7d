#pragma once
// Recognising an added image as an edit of an older image of its container
// (IMG_0042-Edit.tif beside IMG_0042.CR2), and the XMP media-management
// fields that record such a derivation.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/metadata/XMPWriter.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

class Library;

// The derived name (last segment without its last extension) begins with
// the base name and is longer; letter case counts.
bool matchesPrefix(std::string_view baseSegment, std::string_view derivedSegment);

// The source's path relative to the variant's, the variant's file name
// counting as one more folder level: "../IMG_1.tif" beside it.
std::string sourcePathRelativeTo(URLNode variant, URLNode source);

// The version-5 UUID (SHA-1, nil namespace) of a checksum, as text.
std::string checksumDocumentID(const FixedBytes<28>& checksum);

// One source of a variant: its XMP fields, its path relative to the variant
// and its strong checksum.
struct SourceResourceInfo {
    XMPFields md;
    std::string path;
    FixedBytes<28> checksum{};
    bool operator==(const SourceResourceInfo&) const = default;

    // Its "xmpMM:DocumentID", else the UUID of its checksum.
    std::string documentID() const;
};

// A variant of one source: fresh document and instance IDs, the source's
// original document ID and a reference to the source.
void makeNewVariantOf(XMPFields& target, const SourceResourceInfo& source);
// A composite of several sources (at least one): fresh IDs and one
// ingredient per source.
void makeDerivedFrom(XMPFields& target, const std::vector<SourceResourceInfo>& sources);

// A value equal to the default of its kind: unset, false, zero, the zero
// time, an empty text or list, a record without content. Floating-point
// values and GPS coordinates are never empty.
bool isEmptyXMPValue(const XMPValue& value);
// What an edit should take over from its source: the source's fields that
// the edit lacks or holds empty, except the orientation.
XMPFields missingFields(const XMPFields& edit, const XMPFields& source);

// The cached modification time of a file; none when nothing is known.
using ModifiedTimeOf = std::function<std::optional<std::int64_t>(Node<FileNodeData>)>;

// The files of the new file's container it may be an edit of: same file
// type, not in the trash, names extended by the new file's name, modified
// no later than it.
std::vector<Node<FileNodeData>> sourceCandidates(Library& library, Node<FileNodeData> file,
                                                 const ModifiedTimeOf& modifiedTime);
// The oldest candidate, or null.
Node<FileNodeData> chooseOriginal(Library& library, Node<FileNodeData> file, const ModifiedTimeOf& modifiedTime);

} // namespace quillo
