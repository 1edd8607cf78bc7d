#pragma once
// Recognising the camera maker's note of an EXIF block by its leading bytes
// and the camera make and model (raw tag values, terminator included).
#include <cstdint>
#include <span>

#include "base/metadata/MetadataField.h"

namespace quillo {

struct MakerNoteDirectory {
    MetadataGroup group = MetadataGroup::unknown; // unknown: not read as a directory
    std::uint64_t offset = 0;                     // of the directory within the note
};

// Throws "Invalid read offset" for a Fujifilm note too short to hold its
// directory offset.
MakerNoteDirectory findMakerNoteDirectory(std::span<const std::uint8_t> note, std::span<const std::uint8_t> make,
                                          std::span<const std::uint8_t> model, Endian endian);

} // namespace quillo
