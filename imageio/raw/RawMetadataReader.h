#pragma once
// LibRaw's EXIF-parser callback: the TIFF and EXIF directory entries of a
// RAW file become native metadata fields for the load's MHW.
#include <cstdint>

#include "base/metadata/MetadataField.h"
#include "imageio/raw/LibRawDataStream.h"
#include "imageio/raw/RawMetadataSink.h"

namespace quillo {

// Values above this are refused before anything is allocated.
inline constexpr std::uint64_t maxRawFieldBytes = 16u << 20;

// The group of LibRaw's directory code: exif for 0, tiff for a multiple
// of 16, else 255 (no group).
MetadataGroup mapRawGroup(int rawgrp);

// Reads one entry of the group's directory from the stream (at the value)
// and hands it to the wrapper. Entries with an unknown tag, a wrong type,
// no elements, a value longer than the stream or the cap, or a failed read
// are skipped with a log line.
void handleRawField(MetadataGroup group, std::uint16_t tag, int type, int len, Endian endian,
                    libraw_abstract_datastream_t& stream, MHW& mh);

// The callback registered with libraw_set_exifparser_handler; context is the
// MHW. Never throws: a failure is kept in the MHW.
extern "C" void onRawExifField(void* context, int tag, int type, int len, unsigned int ord, void* ifp,
                               INT64 base);

} // namespace quillo
