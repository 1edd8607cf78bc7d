#pragma once
// EXIF blocks built entry by entry in the shape of files real programs
// write, for the faults those files showed.
#include <cstdint>
#include <string_view>
#include <vector>

#include "TiffBuilder.h"

namespace quillo::test {

// The block a raw developer (darktable 2.4) puts in the eXIf chunk of the
// PNGs it exports from a camera's file: the first directory holds
// XResolution as a signed long and, at entry 5 before the EXIF pointer, an
// entry of format 0; the capture date lies in the EXIF directory.
inline std::vector<std::uint8_t> darktableExif()
{
    constexpr std::uint16_t noFormat = 0, ascii = 2, uint16 = 3, uint32 = 4, urational = 5, int32 = 9, rational = 10;
    TiffBuilder b(Endian::littleEndian);
    const auto exif = b.directory({
        {0x829A, urational, 1, b.rationals({{20, 1}})},
        {0x829D, urational, 1, b.rationals({{28, 10}})},
        {0x8822, uint16, 1, b.u16(4)},
        {0x8827, uint16, 1, b.u16(1600)},
        {0x9003, ascii, 20, TiffBuilder::text("2017:10:16 17:07:34")},
        {0x9004, ascii, 20, TiffBuilder::text("2017:10:16 17:07:34")},
        {0x9203, rational, 1, b.rationals({{0xFFFFBF0E, 2560}})},
        {0x9204, rational, 1, b.rationals({{20, 10}})},
    });
    const auto first = b.directory({
        {0x00FE, uint32, 1, b.u32(1)},
        {0x010F, ascii, 5, TiffBuilder::text("SONY")},
        {0x0110, ascii, 8, TiffBuilder::text("SLT-A58")},
        {0x0112, uint16, 1, b.u16(1)},
        {0x011A, int32, 1, b.u32(300)},
        {0x0001, noFormat, 1, b.u32(300)},
        {0x0128, uint16, 1, b.u16(2)},
        {0x0131, ascii, 16, TiffBuilder::text("darktable 2.4.0")},
        {0x0132, ascii, 20, TiffBuilder::text("2018:07:18 17:42:25")},
        {0x0213, uint16, 1, b.u16(2)},
        {0x4746, int32, 1, b.u32(1)},
        {0x4749, int32, 1, b.u32(20)},
        {0x8769, uint32, 1, b.u32(exif)},
        {0x9003, ascii, 20, TiffBuilder::text("2017:10:16 17:07:34")},
    });
    b.setFirstDirectory(first);
    return b.bytes();
}

// A phone's block (HTC One M8) with its position as text: each coordinate
// is 26 bytes of three decimals written with decimal commas and no
// terminator, each reference a single letter without one; the date of 19
// bytes has no terminator either.
inline std::vector<std::uint8_t> phoneExifWithTextGPS()
{
    constexpr std::uint16_t ubyte = 1, ascii = 2, uint16 = 3, uint32 = 4, urational = 5;
    TiffBuilder b(Endian::bigEndian);
    const auto raw = [](std::string_view s) { return TiffBuilder::text(s, false); };
    const auto exif = b.directory({
        {0x010F, ascii, 3, TiffBuilder::text("HTC")},
        {0x0110, ascii, 10, raw("HTC One_M8")},
        {0x9003, ascii, 19, raw("2014:04:26 19:09:19")},
        {0x8827, uint16, 1, b.u16(125)},
    });
    const auto gps = b.directory({
        {0x0006, urational, 1, b.rationals({{0, 1024}})},
        {0x0005, ubyte, 1, {0}},
        {0x0002, ascii, 26, raw("52,00000,50,00000,34,01180")},
        {0x0001, ascii, 1, raw("N")},
        {0x0004, ascii, 26, raw("11,00000,10,00000,58,28360")},
        {0x0003, ascii, 1, raw("E")},
        {0x0007, ascii, 25, raw("17,00000,8,00000,29,00000")},
        {0x001B, ascii, 5, raw("ASCII")},
    });
    b.setFirstDirectory(b.directory({
        {0x8769, uint32, 1, b.u32(exif)},
        {0x8825, uint32, 1, b.u32(gps)},
        {0x010F, ascii, 1, TiffBuilder::text("")},
    }));
    return b.bytes();
}

// A camera's block whose GPS directory holds the latitude as ASCII with the
// given bytes (shorter than five, they stand in the entry itself) and the
// longitude as three rationals, each with its reference letter.
inline std::vector<std::uint8_t> exifWithTextLatitude(const std::vector<std::uint8_t>& latitude)
{
    constexpr std::uint16_t ascii = 2, uint32 = 4, urational = 5;
    TiffBuilder b(Endian::littleEndian);
    const auto gps = b.directory({
        {0x0001, ascii, 2, TiffBuilder::text("N")},
        {0x0002, ascii, static_cast<std::uint32_t>(latitude.size()), latitude},
        {0x0003, ascii, 2, TiffBuilder::text("E")},
        {0x0004, urational, 3, b.rationals({{13, 1}, {24, 1}, {3000, 100}})},
    });
    b.setFirstDirectory(b.directory({
        {0x010F, ascii, 6, TiffBuilder::text("Maker")},
        {0x8825, uint32, 1, b.u32(gps)},
    }));
    return b.bytes();
}

} // namespace quillo::test
