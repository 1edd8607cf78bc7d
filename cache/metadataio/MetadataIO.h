#pragma once
// A file's metadata as one XMP property map (its own fields overlaid by its
// XMP sidecar), and keeping sidecars in step with such maps.
#include <functional>
#include <string>
#include <vector>

#include "base/metadata/XMPMetadataHandler.h"
#include "base/metadata/XMPWriter.h"
#include "cache/metadataio/MetadataAccess.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

// The 23 keys a new sidecar takes over from its file.
const std::vector<std::string_view>& sidecarFields();

// Feeds the file's properties, then the sidecar's, into the handler and
// finalizes it. Either node may be null. Failures to read the file itself
// are logged; read errors of an existing sidecar propagate.
void loadFullMetadata(URLNode file, URLNode sidecar, XMPMetadataHandler& handler);
// The map form: the sidecar's values win; a value that cannot be produced
// is kept as an empty unknown value.
XMPFields loadFullMetadata(URLNode file, MetadataAccess& access);

// Every level of a hierarchical keyword becomes a keyword, every keyword
// not in the hierarchy a one-level entry.
void makeKeywordsConsistent(std::vector<std::string>& keywords, std::vector<std::string>& hierarchical);

// Merges the fields into the sidecar (unset values remove their property).
// The file is replaced through a synced temporary sibling, so a reader sees
// the old or the new file, never a part. A sidecar with content that does
// not parse as XML is an error and stays untouched. Rewrites of one sidecar
// are serialised.
void modifyXMPSidecar(URLNode sidecar, const XMPFields& fields);

// Adds missing document ids (a new random one for the document id, which
// the instance and original ids copy); returns what was added.
XMPFields manifestDocumentID(XMPFields& xmp);
// Fills `xmp` with the file's full metadata and writes ids it lacked into
// its sidecar. Throws "Failed to create XMP sidecar file for <url>".
void manifestDocumentID(URLNode file, MetadataAccess& access, XMPFields& xmp);

// The text of a new sidecar for the file: the sidecar fields it has, then
// whatever `edit` changes.
std::string generateXMPSidecar(URLNode file, const std::function<void(XMPFields&)>& edit = {});

} // namespace quillo
