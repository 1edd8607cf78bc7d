/*
 * Pairs native metadata fields with XMP properties and turns their raw bytes into XMP values. A
 * caller looks up a field's table entry and calls the function stored in it with the bytes and
 * their byte order. That function is usually an instance of one template, which picks its branch
 * at compile time from the decoded type and the property's kind. Text is cut and repaired by
 * nativeText before it becomes a value or is split into a list.
 */
#include "base/metadata/NativeToXMP.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <type_traits>

#include "base/metadata/FieldDecoding.h"
#include "base/metadata/XMPProperties.h"
#include "base/metadata/XMPTextReader.h"

namespace quillo {
namespace {

using Kind = XMPValueTypes;
namespace mf = metadata_fields;
namespace xf = xmp_fields;

// Length of the valid UTF-8 sequence at the front of `s`, or 0.
std::size_t validSequence(std::string_view s)
{
    // Bytes are compared as unsigned, since a signed char would make those from 0x80 up negative.
    // The first byte is read unchecked, so the text must not be empty.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    std::size_t n;
    // The range allowed for the second byte; some lead bytes narrow it below.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // A lower second byte would be an overlong form of a code point below U+0800.
        if (c == 0xE0)
            lo = 0xA0;
        // ED followed by A0 or more would encode a UTF-16 surrogate, which UTF-8 forbids.
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        // Less than 90 here would be an overlong form of a code point below U+10000.
        if (c == 0xF0)
            lo = 0x90;
        // F4 90 and up would lie beyond U+10FFFF.
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    // A sequence cut off by the end of the text counts as invalid.
    if (s.size() < n)
        return 0;
    if (b(1) < lo || b(1) > hi)
        return 0;
    for (std::size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return n;
}

std::vector<std::string> splitTrimmed(std::string_view text, char separator)
{
    std::vector<std::string> pieces;
    // Empty text gives no pieces at all, whereas empty stretches between separators are kept:
    // "a;;b" gives three pieces.
    if (text.empty())
        return pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        pieces.emplace_back(xmp_text::strip(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos)
            break;
        start = at + 1;
    }
    return pieces;
}

template <class T>
constexpr bool isRational = std::is_same_v<T, URational> || std::is_same_v<T, SRational>;

// Each pairing of field and kind is compiled separately, so one that fits no branch stops the
// build at a static_assert instead of failing at run time.
template <MetadataField F, Kind K>
XMPValue convert(std::span<const std::uint8_t> bytes, Endian endian)
{
    const auto decoded = decodeField<F>(bytes, endian);
    using T = std::remove_cvref_t<decltype(decoded)>;
    if constexpr (std::is_same_v<T, std::string>) {
        // Cleaned before splitting, so nothing behind a zero byte can become a list entry. The
        // semicolon split undoes the joining done by the IPTC reader: "sea;sky" becomes two texts
        // again.
        const std::string text = nativeText(decoded);
        if constexpr (K == Kind::languageAlternative)
            return XMPAltLang(text);
        else if constexpr (K == Kind::texts)
            return XMPValue::texts(splitTrimmed(text, ';'));
        else if constexpr (K == Kind::properNames)
            return XMPValue::texts(splitTrimmed(text, '\n'));
        else
            return XMPValue::of<K>(text);
    } else if constexpr (isRational<T>) {
        static_assert(K == Kind::rational);
        // Both parts are handed over without dividing, so a value such as 1/3 is not rounded here.
        return XMPRational{decoded.nom, decoded.denom};
    } else if constexpr (std::is_same_v<T, std::vector<std::uint16_t>>) {
        static_assert(K == Kind::integers);
        return XMPValue::integers(std::vector<std::int64_t>(decoded.begin(), decoded.end()));
    } else if constexpr (K == Kind::flash) {
        // EXIF packs the flash state into bits: 0 fired, 1-2 return light, 3-4 mode, 5 no flash
        // function, 6 red-eye reduction. 0x19 gives fired, mode 3, return 0 and the other two
        // false.
        const unsigned v = decoded;
        return XMPFlash{(v & 1) != 0, (v & 0x20) != 0, (v >> 3) & 3, (v & 0x40) != 0, (v >> 1) & 3};
    } else if constexpr (K == Kind::real_) {
        return XMPValue::real(static_cast<double>(decoded));
    } else {
        // What remains must be an integer on both sides; any other pairing has to get a branch of
        // its own above.
        static_assert(K == Kind::integer && std::is_integral_v<T>);
        return XMPValue::integer(static_cast<std::int64_t>(decoded));
    }
}

// IPTC stores the urgency as one digit character: '5' is urgency 5.
XMPValue convertUrgency(std::span<const std::uint8_t> bytes, Endian endian)
{
    const auto octet = static_cast<std::uint8_t>(decodeField<mf::iptcUrgency>(bytes, endian));
    // Without this range check a binary 5 would become 5 - 48 = -43.
    if (octet < '0' || octet > '9')
        throw std::runtime_error("Invalid IPTC urgency");
    return XMPValue::integer(octet - '0');
}

// The kind comes from the property's own definition, so an entry cannot disagree with it. The two
// names may differ, as with colorSpace and exifColorSpace.
#define QUILLO_CONVERSION(native, property)                                                                            \
    NativeToXMPConversion { mf::native, &xf::property, &convert<mf::native, xf::property.type> }

// Urgency is written out because its digit character needs its own function. The look-up takes the
// first match, so a second entry for a field would never be found; a new entry also changes the
// count asserted below.
constexpr NativeToXMPConversion conversions[] = {
    QUILLO_CONVERSION(imageWidth, imageWidth),
    QUILLO_CONVERSION(imageLength, imageLength),
    QUILLO_CONVERSION(orientation, orientation),
    QUILLO_CONVERSION(xResolution, xResolution),
    QUILLO_CONVERSION(yResolution, yResolution),
    QUILLO_CONVERSION(resolutionUnit, resolutionUnit),
    QUILLO_CONVERSION(imageDescription, imageDescription),
    QUILLO_CONVERSION(make, make),
    QUILLO_CONVERSION(model, model),
    QUILLO_CONVERSION(artist, artist),
    QUILLO_CONVERSION(copyright, copyright),
    QUILLO_CONVERSION(colorSpace, exifColorSpace),
    QUILLO_CONVERSION(exposureTime, exposureTime),
    QUILLO_CONVERSION(fNumber, fNumber),
    QUILLO_CONVERSION(exposureProgram, exposureProgram),
    QUILLO_CONVERSION(isoSpeedRatings, isoSpeedRatings),
    QUILLO_CONVERSION(exposureBiasValue, exposureBiasValue),
    QUILLO_CONVERSION(flash, flash),
    QUILLO_CONVERSION(focalLength, focalLength),
    QUILLO_CONVERSION(sensingMethod, sensingMethod),
    QUILLO_CONVERSION(focalLengthIn35mmFilm, focalLengthIn35mmFilm),
    QUILLO_CONVERSION(lensModel, lensModel),
    QUILLO_CONVERSION(rating, imageRating),
    QUILLO_CONVERSION(gpsAltitudeRef, gpsAltitudeRef),
    QUILLO_CONVERSION(gpsAltitude, gpsAltitude),
    QUILLO_CONVERSION(interopIndex, interoperabilityIndex),
    QUILLO_CONVERSION(iptcTitle, title),
    QUILLO_CONVERSION(iptcDescription, description),
    QUILLO_CONVERSION(iptcCopyrightNotice, copyrightNotice),
    QUILLO_CONVERSION(iptcCreator, creator),
    QUILLO_CONVERSION(iptcKeywords, keywords),
    QUILLO_CONVERSION(iptcSubjectReference, subjectCode),
    QUILLO_CONVERSION(iptcSupplementalCategories, supplementalCategories),
    QUILLO_CONVERSION(iptcIntellectualGenre, intellectualGenre),
    QUILLO_CONVERSION(iptcCountryCode, countryCode),
    QUILLO_CONVERSION(iptcSublocation, location),
    QUILLO_CONVERSION(iptcCityName, city),
    QUILLO_CONVERSION(iptcProvinceState, provinceState),
    QUILLO_CONVERSION(iptcCountryName, countryName),
    QUILLO_CONVERSION(iptcHeadline, headline),
    QUILLO_CONVERSION(iptcSpecialInstruction, instructions),
    QUILLO_CONVERSION(iptcTransmissionReference, transmissionReference),
    QUILLO_CONVERSION(iptcDescriptionWriter, descriptionWriter),
    QUILLO_CONVERSION(iptcJobTitle, creatorJobTitle),
    QUILLO_CONVERSION(iptcCredit, credit),
    QUILLO_CONVERSION(iptcSource, source),
    QUILLO_CONVERSION(iptcCategory, category),
    NativeToXMPConversion{mf::iptcUrgency, &xf::urgency, &convertUrgency},
};
#undef QUILLO_CONVERSION
static_assert(std::size(conversions) == 48);

} // namespace

std::string nativeText(std::string_view bytes)
{
    // Without a zero byte find gives npos and the whole text is kept.
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        // Valid sequences are copied whole. The bytes 43 61 66 E9 give "Caf" and one replacement
        // character, because E9 announces two more bytes that are not there.
        if (const std::size_t n = validSequence(bytes)) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        } else {
            out += "\xEF\xBF\xBD";
            // Dropping a single byte lets reading resume at the next one: C3 41 gives a
            // replacement character and then "A".
            bytes.remove_prefix(1);
        }
    }
    return out;
}

const NativeToXMPConversion* findNativeToXMPConversion(MetadataField field)
{
    // Compares the packed value, so format, type and count must match as well as group and tag.
    // The result points into a static table and stays valid throughout.
    for (const NativeToXMPConversion& c : conversions)
        if (c.field == field)
            return &c;
    return nullptr;
}

std::span<const NativeToXMPConversion> nativeToXMPConversions() { return conversions; }

} // namespace quillo
