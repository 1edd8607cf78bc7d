/*
 * Supplies metadata from LibRaw's decoded records once the file's own entries have been handed on.
 * Values are laid out as EXIF stores them, in little-endian bytes, and go to the handler through
 * passOn() with that byte order stated. Picture size is sent in every case, orientation only when
 * there is a rotation, and GPS and lens fields only when the flags in "mh" show that none came
 * before.
 */
#include "imageio/raw/RawMetadataCompletion.h"

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "imageio/raw/RawLog.h"

namespace quillo {
namespace {

// Shifts make the order independent of the host: 0x11223344 becomes 44 33 22 11.
void putU32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::array<std::uint8_t, 4> intBytes(std::int32_t value)
{
    std::array<std::uint8_t, 4> out{};
    putU32(out.data(), static_cast<std::uint32_t>(value));
    return out;
}

std::array<std::uint8_t, 2> shortBytes(std::uint16_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// Three rationals of 8 bytes in a row, the EXIF layout for degrees, minutes and seconds and for
// the time of day.
std::array<std::uint8_t, 24> tripleBytes(const float (&values)[3])
{
    std::array<std::uint8_t, 24> out{};
    for (int i = 0; i < 3; ++i) {
        const auto one = rawRationalBytes(values[i]);
        std::memcpy(out.data() + 8 * i, one.data(), one.size());
    }
    return out;
}

// A field filled to its last byte has no NUL; its capacity is the length then, and nothing beyond
// it is read.
std::size_t textLength(const char* text, std::size_t capacity)
{
    const void* end = std::memchr(text, '\0', capacity);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : capacity;
}

// A view without the NUL, valid only as long as the field it points into.
std::span<const std::uint8_t> textBytes(const char* text, std::size_t capacity)
{
    return {reinterpret_cast<const std::uint8_t*>(text), textLength(text, capacity)};
}

// The capacity comes from the array type, so a bare pointer does not compile here.
template <std::size_t N>
std::string_view text(const char (&field)[N])
{
    return {field, textLength(field, N)};
}

} // namespace

std::array<std::uint8_t, 8> rawRationalBytes(float value)
{
    std::uint32_t denominator = 1000000;
    double numerator = 0;
    // Also false for not-a-number, which keeps it out of the integer conversion below.
    if (value > 0) {
        // The added half makes the later truncation round to nearest: 2.5 becomes 2500000 over
        // 1000000.
        numerator = double(value * 1000000.0f) + 0.5;
        // Large values (altitudes above 4,294 m) keep their magnitude at a
        // coarser denominator.
        while (numerator > 4294967295.0 && denominator > 1) {
            // For 8848 the first numerator, 8848000000, exceeds 32 bits; one step gives 884800000
            // over 100000, the same value.
            denominator /= 10;
            numerator = double(value) * denominator + 0.5;
        }
        // Huge values and infinity still do not fit at denominator 1, and converting them to 32
        // bits would be undefined.
        if (numerator > 4294967295.0)
            numerator = 4294967295.0;
    }
    std::array<std::uint8_t, 8> out{};
    putU32(out.data(), static_cast<std::uint32_t>(numerator));
    putU32(out.data() + 4, denominator);
    return out;
}

// LibRaw's 3 is a half turn, 5 a quarter turn counter-clockwise and 6 a quarter turn clockwise;
// EXIF writes these as 3, 8 and 6.
std::uint16_t rawOrientation(int flip)
{
    switch (flip) {
    case 3:
        return 3;
    case 5:
        return 8;
    case 6:
        return 6;
    default:
        // Covers the unrotated picture too; completeRawMetadata() then sends no orientation.
        return 0;
    }
}

std::string describeRawLens(const libraw_lensinfo_t& lens)
{
    const auto& notes = lens.makernotes;
    // Placeholders are filled by position, so a new field needs the same place in the text and in
    // the argument list; two swapped numbers would go unnoticed. Doubled braces print as single
    // ones.
    return fmt::format(
        "{{MinFocal={}, MaxFocal={}, MaxAp4MinFocal={}, MaxAp4MaxFocal={}, EXIF_MaxAp={}, LensMake='{}', Lens='{}', "
        "LensSerial='{}', InternalLensSerial='{}', FocalLengthIn35mmFormat={}, "
        "nikon={{EffectiveMaxAp={}, LensIDNumber={}, LensFStops={}, MCUVersion={}, LensType={}}}, "
        "dng={{MinFocal={}, MaxFocal={}, MaxAp4MinFocal={}, MaxAp4MaxFocal={}}}, "
        "makernotes={{LensID={}, Lens='{}', LensFormat={}, LensMount={}, CamID={}, CameraFormat={}, CameraMount={}, "
        "body='{}', FocalType={}, LensFeatures_pre='{}', LensFeatures_suf='{}', MinFocal={}, MaxFocal={}, "
        "MaxAp4MinFocal={}, MaxAp4MaxFocal={}, MinAp4MinFocal={}, MinAp4MaxFocal={}, MaxAp={}, MinAp={}, "
        "CurFocal={}, CurAp={}, MaxAp4CurFocal={}, MinAp4CurFocal={}, MinFocusDistance={}, FocusRangeIndex={}, "
        "LensFStops={}, TeleconverterID={}, Teleconverter='{}', AdapterID={}, Adapter='{}', AttachmentID={}, "
        "Attachment='{}', FocalUnits={}, FocalLengthIn35mmFormat={}}}}}",
        lens.MinFocal, lens.MaxFocal, lens.MaxAp4MinFocal, lens.MaxAp4MaxFocal, lens.EXIF_MaxAp, text(lens.LensMake),
        text(lens.Lens), text(lens.LensSerial), text(lens.InternalLensSerial), lens.FocalLengthIn35mmFormat,
        lens.nikon.EffectiveMaxAp, lens.nikon.LensIDNumber, lens.nikon.LensFStops, lens.nikon.MCUVersion,
        lens.nikon.LensType, lens.dng.MinFocal, lens.dng.MaxFocal, lens.dng.MaxAp4MinFocal, lens.dng.MaxAp4MaxFocal,
        notes.LensID, text(notes.Lens), notes.LensFormat, notes.LensMount, notes.CamID, notes.CameraFormat,
        notes.CameraMount, text(notes.body), notes.FocalType, text(notes.LensFeatures_pre),
        text(notes.LensFeatures_suf), notes.MinFocal, notes.MaxFocal, notes.MaxAp4MinFocal, notes.MaxAp4MaxFocal,
        notes.MinAp4MinFocal, notes.MinAp4MaxFocal, notes.MaxAp, notes.MinAp, notes.CurFocal, notes.CurAp,
        notes.MaxAp4CurFocal, notes.MinAp4CurFocal, notes.MinFocusDistance, notes.FocusRangeIndex, notes.LensFStops,
        notes.TeleconverterID, text(notes.Teleconverter), notes.AdapterID, text(notes.Adapter), notes.AttachmentID,
        text(notes.Attachment), notes.FocalUnits, notes.FocalLengthIn35mmFormat);
}

void completeRawMetadata(const libraw_data_t& data, Vector2i sz, MHW& mh)
{
    namespace f = metadata_fields;
    constexpr Endian le = Endian::littleEndian;
    mh.passOn(f::imageWidth, intBytes(sz.x()), le);
    mh.passOn(f::imageLength, intBytes(sz.y()), le);

    if (const std::uint16_t orientation = rawOrientation(data.sizes.flip))
        mh.passOn(f::orientation, shortBytes(orientation), le);

    const libraw_gps_info_t& gps = data.other.parsed_gps;
    if (!mh.have_gps && gps.gpsparsed) {
        // EXIF wants the letter followed by a NUL. Widening 'N' to 16 bits gives 4E 00 in
        // little-endian order, which is just that.
        mh.passOn(f::gpsLatitudeRef, shortBytes(static_cast<std::uint8_t>(gps.latref)), le);
        mh.passOn(f::gpsLatitude, tripleBytes(gps.latitude), le);
        mh.passOn(f::gpsLongitudeRef, shortBytes(static_cast<std::uint8_t>(gps.longref)), le);
        mh.passOn(f::gpsLongitude, tripleBytes(gps.longitude), le);
        // The altitude itself is an unsigned rational, so this single byte tells above from below
        // sea level.
        const std::uint8_t altref = static_cast<std::uint8_t>(gps.altref);
        mh.passOn(f::gpsAltitudeRef, std::span<const std::uint8_t>(&altref, 1), le);
        mh.passOn(f::gpsAltitude, rawRationalBytes(gps.altitude), le);
        mh.passOn(f::gpsTimeStamp, tripleBytes(gps.gpstimestamp), le);
    }

    // Maker and model are judged separately, and an empty name is left out instead of being sent
    // as an empty field.
    if (!mh.have_lens) {
        const auto make = textBytes(data.lens.LensMake, sizeof data.lens.LensMake);
        if (!make.empty())
            mh.passOn(f::lensMake, make, le);
        const auto model = textBytes(data.lens.Lens, sizeof data.lens.Lens);
        if (!model.empty())
            mh.passOn(f::lensModel, model, le);
    }

    // Asked first because building the text formats dozens of values.
    if (logEnabled(LogLevel::info))
        rawLog.info("{}", describeRawLens(data.lens));
}

} // namespace quillo
