/*
 * Receives the metadata entries LibRaw meets while parsing and hands the known ones to the
 * handler. onRawExifField() sorts out the group and byte order and wraps LibRaw's stream;
 * handleRawField() checks the entry and reads its value from the current position. An exception is
 * stored in "mh" until the loader rethrows it after opening.
 */
#include "imageio/raw/RawMetadataReader.h"

#include <vector>

#include "imageio/raw/RawLog.h"

namespace quillo {

MetadataGroup mapRawGroup(int rawgrp)
{
    if (rawgrp == 0)
        return MetadataGroup::exif;
    // A low digit of zero marks a TIFF directory: 0x20 is taken, while 0x25 falls through to 255,
    // a group the callback ignores.
    if ((rawgrp & 0xF) == 0)
        return MetadataGroup::tiff;
    return static_cast<MetadataGroup>(255);
}

void handleRawField(MetadataGroup group, std::uint16_t tag, int type, int len, Endian endian,
                    libraw_abstract_datastream_t& stream, MHW& mh)
{
    const auto field = findMetadataField(group, tag);
    if (!field) {
        rawLog.verboseDebug("Unknown RAW {} tag: {:X}", metadataGroupName(group), tag);
        return;
    }
    const ExifFormat format = metadataFormat(*field);
    if (type != static_cast<int>(format)) {
        rawLog.debug("RAW metadata field {} has wrong type: {}", metadataFieldName(*field), type);
        return;
    }
    if (len <= 0) {
        rawLog.debug("RAW metadata field {} has no elements: {}", metadataFieldName(*field), len);
        return;
    }
    // The 64-bit product cannot overflow for any positive len.
    const std::uint64_t bytes = std::uint64_t(len) * metadataFormatSize(format);
    const std::int64_t size = stream.size(stream.userptr);
    const std::int64_t position = stream.tell(stream.userptr);
    // A failed tell() or a position at or past the end leaves nothing, so the field is refused.
    const std::uint64_t left = size > position && position >= 0 ? std::uint64_t(size - position) : 0;
    // Must precede the allocation, since the length comes from the file.
    if (bytes > left || bytes > maxRawFieldBytes) {
        rawLog.debug("RAW metadata field {} is too long: {} bytes", metadataFieldName(*field), bytes);
        return;
    }
    std::vector<std::uint8_t> value(static_cast<std::size_t>(bytes));
    // Asked for as one item of full length, so a short read does not count as success.
    if (stream.read(value.data(), value.size(), 1, stream.userptr) != 1) {
        rawLog.debug("Failed to read RAW metadata field {}", metadataFieldName(*field));
        return;
    }
    mh.set(*field, value, endian);
}

extern "C" void onRawExifField(void* context, int tag, int type, int len, unsigned int ord, void* ifp, INT64)
{
    MHW& mh = *static_cast<MHW*>(context);
    // After the first failure, later fields are skipped and the stored exception is kept.
    if (mh.failed())
        return;
    try {
        const MetadataGroup group = mapRawGroup(tag >> 16);
        if (group != MetadataGroup::tiff && group != MetadataGroup::exif)
            return;
        libraw_abstract_datastream_t stream{};
        libraw_wrap_ifp_stream(ifp, &stream);
        // 0x4D4D is "MM", TIFF's mark for big-endian data.
        const Endian endian = ord == 0x4D4D ? Endian::bigEndian : Endian::littleEndian;
        handleRawField(group, static_cast<std::uint16_t>(tag & 0xFFFF), type, len, endian, stream, mh);
    } catch (...) {
        // The exception must not unwind through LibRaw's own frames.
        mh.keepFailure(std::current_exception());
    }
}

} // namespace quillo
