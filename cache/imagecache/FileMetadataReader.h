#pragma once
// One media file turned into the cache's record and extended fields: which
// reader serves which kind of file, how XMP properties land in the fields,
// the capture-time precedence and the weak image id.
#include <cstdint>
#include <functional>

#include "base/handles/CountedRef.h"
#include "base/image/ImageTile.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "cache/imagecache/FileContent.h"
#include "filesystem/metadata/ExtendedMetadataFields.h"
#include "filesystem/metadata/Metadata.h"
#include "filesystem/url/URLNode.h"

namespace quillo {

// Sides larger than this, read from a file's own metadata, are not believed.
inline constexpr std::int64_t maxRecordedImageSide = 1 << 20;

// Reads the file at the URL (size, modification time, weak checksum and its
// metadata); `preview`, when given, receives an embedded thumbnail with its
// letterbox bars cut off. Throws when the file cannot be read, and
// FileChangedError when it changed while it was read.
void loadMetadataFromDisk(URLNode url, Metadata& record, ExtendedMetadataFields& fields,
                          CountedRef<ImageTile>* preview);
// The same over a file opened by the caller, whose bytes stay held for
// later readers; the caller checks that the file did not change.
void loadMetadataFromContent(FileContent& content, Metadata& record, ExtendedMetadataFields& fields,
                             CountedRef<ImageTile>* preview);

// The reading step over values given by the caller: `load` feeds the
// file's properties into the handler. A property whose value cannot be
// read is left out with a diagnostic line naming it.
void loadMetadata(std::uint64_t fileSize, ZonedTime modified, const MetadataBytes16& weakChecksum,
                  const std::function<void(XMPMetadataHandler&)>& load, Metadata& record,
                  ExtendedMetadataFields& fields);

// MD5 over the digitized time, ISO, exposure time, aperture and focal
// length, and make and model unless the make is Olympus; first 4 bytes.
std::uint32_t computeWeakImageID(std::int64_t digitizedStdTime, const ExtendedMetadataFields& fields);

// The name-based (SHA-1, version 5) UUID of a text in the nil name space.
MetadataBytes16 uuidV5OfText(std::string_view text);

} // namespace quillo
