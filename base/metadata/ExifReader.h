#pragma once
// Reading a TIFF-structured EXIF block: the first directory and its chain,
// the EXIF, GPS and interoperability directories and the camera makers'
// notes. Values are not interpreted; each tag goes to the callback as raw
// bytes in directory order, a sub-directory's tags where its pointer stands.
// The directories chained after the first (EXIF's thumbnail) report under
// MetadataGroup::ifd1, and their pointers to sub-directories are not followed.
//
// A malformed block throws std::runtime_error ("Invalid EXIF marker", "EXIF
// offset out of range", "Invalid read offset"); tags reported before stay
// reported. Entries whose values lie outside the data, directories whose
// entry table does not fit and directories already read are skipped.
#include <cstdint>
#include <span>

#include "base/metadata/ExifTagInfo.h"

namespace quillo {

void parseExif(std::span<const std::uint8_t> data, const ExifTagCallback& callback);

} // namespace quillo
