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
// reported. Entries of an unknown format (0 or above 13), entries whose
// values lie outside the data, directories whose entry table does not fit
// and directories already read are skipped.
//
// The work is bounded by the block's size: each directory entry read costs
// one unit, each tag reported one unit and one per value byte, and reading
// stops quietly once exifWorkBudget is spent. A sound block costs at most
// about twice its size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/metadata/ExifTagInfo.h"

namespace quillo {

constexpr std::uint64_t exifWorkBudget(std::uint64_t blockSize)
{
    return 4 * blockSize + 4096;
}

// The largest EXIF block a container's reader hands to parseExif. A JPEG's
// APP1 holds at most 64 KiB, and camera blocks copied into other files with
// their maker notes stay well below this.
constexpr std::size_t maxExifBlockSize = std::size_t{1} << 20;

void parseExif(std::span<const std::uint8_t> data, const ExifTagCallback& callback);

} // namespace quillo
