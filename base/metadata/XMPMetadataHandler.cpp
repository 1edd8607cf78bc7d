/*
 * Sorts native picture fields as they arrive: one with a direct conversion goes straight to the
 * callback, one that needs partners is copied into a map, and a time zone field updates shared
 * state. Properties that arrive as XMP are passed through, and the native fields they stand for
 * are remembered. The finalizing step then joins the stored fields into dates and coordinates,
 * leaving out those already covered by XMP. Both set() overloads must therefore have run for the
 * whole picture before finalize(), which also clears all the state they share.
 */
#include "base/metadata/XMPMetadataHandler.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/metadata/FieldDecoding.h"
#include "base/metadata/GPSCoordinateText.h"
#include "base/metadata/NativeToXMP.h"
#include "base/metadata/XMPErrors.h"
#include "base/metadata/XMPProperties.h"
#include "base/metadata/XMPTextReader.h"
#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.imaging.metadata.handler");
namespace mf = metadata_fields;

// Fields that mean nothing alone and wait for finalize(). Each one listed here must also be named
// in one of the calls made there; otherwise it is stored, never emitted, and reported by the
// warning at the end.
constexpr MetadataField heldFields[] = {
    mf::dateTime,           mf::subSecTime,          mf::offsetTime,       mf::dateTimeOriginal,
    mf::subSecTimeOriginal, mf::offsetTimeOriginal,  mf::dateTimeDigitized, mf::subSecTimeDigitized,
    mf::offsetTimeDigitized, mf::gpsLatitude,        mf::gpsLatitudeRef,   mf::gpsLongitude,
    mf::gpsLongitudeRef,
};

bool isHeld(MetadataField field) { return std::find(std::begin(heldFields), std::end(heldFields), field) != std::end(heldFields); }

std::string_view textOf(const std::vector<std::uint8_t>& data)
{
    // EXIF text usually ends in a NUL, and anything after the first one is dropped. Without a NUL,
    // find() gives npos and substr() keeps everything. The view points into the vector, so it must
    // not outlive it.
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    return all.substr(0, all.find('\0'));
}

std::string fieldName(MetadataField field)
{
    const std::string_view name = metadataFieldName(field);
    // A field without a name is printed as its number, padded to 0x and 16 hex digits.
    return name.empty() ? fmt::format("{:#018x}", static_cast<std::uint64_t>(field)) : std::string(name);
}

} // namespace

namespace metadata_text {

bool TimeValue::allZero() const { return std::all_of(std::begin(parts), std::end(parts), [](std::int64_t p) { return p == 0; }); }

TimeValue parseTimeValue(std::string_view text)
{
    TimeValue value;
    std::size_t count = 0;
    std::size_t start = 0;
    // Stops at six parts so that the array is never overrun; later text is ignored. Missing parts
    // stay 0: "2021:05" gives 2021, 5, 0, 0, 0, 0. A trailing separator makes start equal to
    // size(), which substr() still accepts.
    while (start <= text.size() && count < 6) {
        const std::size_t end = text.find_first_of(" :/", start);
        const std::string_view piece =
            xmp_text::strip(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // Blank pieces are skipped without taking a slot, so a date made only of spaces and colons
        // comes out all zero instead of failing.
        if (!piece.empty()) {
            // Signs are refused here, before the number is read, so "2021:-5" is an error and not
            // a negative month.
            if (piece.front() == '+' || piece.front() == '-')
                throw XMPNumberError(fmt::format("Not a date or time part: '{}'", piece));
            value.parts[count++] = xmp_text::toInt64(piece);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return value;
}

std::int32_t parseTimeOffset(std::string_view input)
{
    std::string_view text = xmp_text::strip(input);
    if (text.empty())
        return 0;
    // The sign is kept apart from the hours because it must also apply to the minutes, even when
    // the hours are 0: "-00:30" gives -30, and "-03:30" gives -180 - 30 = -210.
    std::int64_t sign = 1;
    if (text.front() == '-' || text.front() == '+') {
        sign = text.front() == '-' ? -1 : 1;
        text = xmp_text::strip(text.substr(1));
    }
    std::int64_t minutes = 0;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        std::string_view rest = text;
        minutes = sign * xmp_text::readInteger(rest, -1000, 1000) * 60;
    } else {
        // The hours may be absent, as in ":30", which gives 30 minutes.
        if (colon > 0)
            minutes = sign * xmp_text::toInt64(text.substr(0, colon)) * 60;
        std::string_view after = xmp_text::strip(text.substr(colon + 1));
        if (!after.empty())
            minutes += sign * xmp_text::readInteger(after, -100000, 100000);
    }
    // Offsets must stay under one day either way: "23:59" gives 1439 and passes, "24:00" gives
    // 1440 and throws.
    if (minutes <= -24 * 60 || minutes >= 24 * 60)
        throw XMPDateTimeError(fmt::format("Invalid time zone offset: {}", input));
    return static_cast<std::int32_t>(minutes);
}

} // namespace metadata_text

XMPMetadataHandler::XMPMetadataHandler(Callback callback) : m_handler(std::move(callback)) {}

XMPMetadataHandler::~XMPMetadataHandler()
{
    // Destructors are noexcept by default, so an exception that got out of here would end the
    // program. After an explicit finalize() nothing is stored any more, and this second run emits
    // nothing.
    try {
        finalize();
    } catch (const std::exception& e) {
        logger.debug("Finalizing metadata failed: {}", e.what());
    } catch (...) {
        logger.debug("Finalizing metadata failed");
    }
}

bool XMPMetadataHandler::set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
{
    if (const NativeToXMPConversion* conversion = findNativeToXMPConversion(field)) {
        try {
            // The lambda refers to the caller's bytes and is run only if the callback reads the
            // value. That happens inside this try block, which is why conversion errors, and any
            // other standard exception from the callback, are caught here.
            const auto produce = [&] { return conversion->convert(bytes, endian); };
            return m_handler(true, conversion->property->key, XMPLazyValue(produce));
        } catch (const std::exception& e) {
            logger.debug("Reading metadata field {} failed: {}", fieldName(field), e.what());
            return true;
        }
    }
    if (isHeld(field)) {
        // The bytes are copied because the span belongs to the caller and the value is needed only
        // in finalize(). A repeated field replaces the earlier one. The byte order is kept with
        // the data, since the numbers are decoded later.
        m_multiFields[field] = FieldValue{{bytes.begin(), bytes.end()}, endian};
        return true;
    }
    // Only the first 16-bit number is used, as whole hours: -5 becomes a fixed zone of -300
    // minutes. It serves as the fallback for dates that have no offset field of their own.
    if (field == mf::timeZoneOffset && bytes.size() >= 2) {
        const auto hours = detail::readNumber<std::int16_t>(bytes.data(), endian);
        if (hours > -24 && hours < 24)
            m_timeZone = {TimeZone::Kind::fixed, hours * 60};
        else
            logger.debug("Ignoring time zone offset of {} hours", hours);
    }
    return true;
}

bool XMPMetadataHandler::set(std::string_view key, const XMPLazyValue& value)
{
    // Recorded before the callback runs and whatever it answers. Since the combined values are
    // emitted only in finalize(), it does not matter whether the XMP property or the native fields
    // came first.
    if (const XMPFieldDefinition* definition = getXMPFieldDefinition(key))
        m_encounteredMultifields.insert(definition->mappedFields.begin(), definition->mappedFields.end());
    return m_handler(false, key, value);
}

const XMPMetadataHandler::FieldValue* XMPMetadataHandler::held(MetadataField field) const
{
    const auto it = m_multiFields.find(field);
    return it == m_multiFields.end() ? nullptr : &it->second;
}

void XMPMetadataHandler::finalize()
{
    // Clears the state on every way out, including an exception that is not a std::exception, so
    // fields of one picture cannot leak into the next.
    struct Reset {
        XMPMetadataHandler& handler;
        ~Reset()
        {
            handler.m_multiFields.clear();
            handler.m_timeZone = {};
            handler.m_encounteredMultifields.clear();
        }
    } reset{*this};

    // No zone field was seen, so dates without their own offset are taken as local time. Done
    // before the first date is handled, because the zone is copied there.
    if (m_timeZone.kind == TimeZone::Kind::unset)
        m_timeZone.kind = TimeZone::Kind::local;
    namespace xf = xmp_fields;
    // A value that fails while the callback reads it loses only that value.
    const auto guarded = [](MetadataField field, const auto& handle) {
        try {
            return handle();
        } catch (const std::exception& e) {
            logger.diagnostic("Skipping metadata field {}: {}", fieldName(field), e.what());
            return true;
        }
    };
    const auto date = [&](MetadataField field, MetadataField subSecond, MetadataField offset, std::string_view key) {
        return guarded(field, [&] { return handleDateTime(field, subSecond, offset, key); });
    };
    const auto coordinate = [&](MetadataField field, MetadataField reference, std::string_view key) {
        return guarded(field, [&] { return handleGPSCoord(field, reference, key); });
    };
    // The && chain stops at the first false from the callback, so no later value is offered once
    // it has asked to stop.
    const bool complete = date(mf::dateTime, mf::subSecTime, mf::offsetTime, xf::dateTime.key)
        && date(mf::dateTimeOriginal, mf::subSecTimeOriginal, mf::offsetTimeOriginal, xf::dateTimeOriginal.key)
        && date(mf::dateTimeDigitized, mf::subSecTimeDigitized, mf::offsetTimeDigitized, xf::dateTimeDigitized.key)
        && coordinate(mf::gpsLongitude, mf::gpsLongitudeRef, xf::gpsLongitude.key)
        && coordinate(mf::gpsLatitude, mf::gpsLatitudeRef, xf::gpsLatitude.key);
    // Checked only after a full run: a stopped run leaves fields behind for a good reason. Each
    // handler erases its own fields even when it emits nothing, so what remains here was claimed
    // by none of them.
    if (complete && !m_multiFields.empty()) {
        std::string names;
        for (const auto& [field, value] : m_multiFields)
            names += (names.empty() ? "" : ", ") + fieldName(field);
        logger.warn("Not all multi fields handled: {}", names);
    }
}

bool XMPMetadataHandler::handleDateTime(MetadataField date, MetadataField subSecond, MetadataField offset,
                                        std::string_view key)
{
    // Erases the three fields on return, not earlier, because the pointers from held() and the
    // lambda below refer to the map entries until the callback is done. Being declared before the
    // early returns, it also covers dates that are skipped.
    struct Remove {
        std::map<MetadataField, FieldValue>& fields;
        MetadataField a, b, c;
        ~Remove()
        {
            fields.erase(a);
            fields.erase(b);
            fields.erase(c);
        }
    } remove{m_multiFields, date, subSecond, offset};

    // Only the main date field decides; an XMP property that covers just the subseconds or the
    // offset does not suppress the date.
    if (m_encounteredMultifields.contains(date))
        return true;
    const FieldValue* dateValue = held(date);
    if (!dateValue)
        return true;
    // A copy, so that an offset belonging to this date does not affect the other dates.
    TimeZone zone = m_timeZone;
    if (const FieldValue* offsetValue = held(offset)) {
        try {
            zone = {TimeZone::Kind::fixed, metadata_text::parseTimeOffset(textOf(offsetValue->data))};
        } catch (const std::exception& e) {
            logger.debug("Reading metadata field {} failed: {}", fieldName(offset), e.what());
            return true;
        }
    }
    const FieldValue* subSecondValue = held(subSecond);
    const auto produce = [&]() -> XMPValue {
        const metadata_text::TimeValue time = metadata_text::parseTimeValue(textOf(dateValue->data));
        // EXIF writers use zeros or blanks for an unknown date. Such a value is passed on as a
        // default XMPDateTime, before month 0 and day 0 get into a civil time.
        if (time.allZero())
            return XMPDateTime();
        XMPCivilTime civil;
        civil.year = time.parts[0];
        // Keeps the casts to unsigned below from wrapping or cutting a value. It is no calendar
        // check: month 13 gets through this loop. The year is not limited here.
        for (int i = 1; i < 6; ++i)
            if (time.parts[i] < 0 || time.parts[i] > 99)
                throw XMPDateTimeError(fmt::format("Invalid date or time: {}", textOf(dateValue->data)));
        civil.month = static_cast<unsigned>(time.parts[1]);
        civil.day = static_cast<unsigned>(time.parts[2]);
        civil.hour = static_cast<unsigned>(time.parts[3]);
        civil.minute = static_cast<unsigned>(time.parts[4]);
        civil.second = static_cast<unsigned>(time.parts[5]);
        if (subSecondValue) {
            const std::string_view digits = textOf(subSecondValue->data);
            try {
                // The digits are a decimal fraction, so leading zeros count: "5" is half a second
                // and "05" a twentieth. The fraction is cut down to whole ticks. Text that is not
                // a number loses only the subseconds, and the date keeps its whole seconds.
                const double fraction = xmp_text::toDouble("0." + std::string(digits));
                if (fraction < 1)
                    civil.ticks = static_cast<std::int64_t>(fraction * XMPDateTime::ticksPerSecond);
            } catch (const XMPNumberError&) {
                logger.diagnostic("Failed to parse {}: '{}'", fieldName(subSecond), digits);
            }
        }
        if (zone.kind == TimeZone::Kind::fixed)
            return XMPDateTime::withOffset(civil, zone.offsetMinutes);
        return XMPDateTime::local(civil);
    };
    return m_handler(true, key, XMPLazyValue(produce));
}

bool XMPMetadataHandler::handleGPSCoord(MetadataField coordinate, MetadataField reference, std::string_view key)
{
    // As with dates, the entries must live until the callback returns, since the producer reads
    // them through pointers.
    struct Remove {
        std::map<MetadataField, FieldValue>& fields;
        MetadataField a, b;
        ~Remove()
        {
            fields.erase(a);
            fields.erase(b);
        }
    } remove{m_multiFields, coordinate, reference};

    if (m_encounteredMultifields.contains(coordinate))
        return true;
    const FieldValue* coordinateValue = held(coordinate);
    if (!coordinateValue)
        return true;
    const FieldValue* referenceValue = held(reference);
    // A letter with its terminator, or (as some writers store it) without.
    const bool referenceFits = referenceValue && (referenceValue->data.size() == 1 || referenceValue->data.size() == 2);
    const auto produce = [&]() -> XMPValue {
        double parts[3] = {0, 0, 0};
        char ref = 0;
        if (isCoordinateText(coordinateValue->data)) {
            const CoordinateText text = readCoordinateText(textOf(coordinateValue->data));
            std::copy(std::begin(text.parts), std::end(text.parts), parts);
            // The separate reference field wins over a letter inside the text. With neither, the
            // hemisphere is unknown and the value fails.
            if (referenceFits)
                ref = static_cast<char>(referenceValue->data[0]);
            else if (text.reference)
                ref = text.reference;
            else if (!referenceValue)
                throw std::runtime_error("Missing GPS coordinate reference.");
            else
                throw std::runtime_error("Metadata array size mismatch.");
            if (text.negative) // a signed decimal: south or west
                ref = ref == 'N' ? 'S' : ref == 'E' ? 'W' : ref;
        } else {
            if (!referenceValue)
                throw std::runtime_error("Missing GPS coordinate reference.");
            // Three fractions of two 32-bit numbers each, for degrees, minutes and seconds: 3 * 8
            // = 24 bytes.
            if (coordinateValue->data.size() != 24 || !referenceFits)
                throw std::runtime_error("Metadata array size mismatch.");
            for (int i = 0; i < 3; ++i) {
                const std::uint8_t* p = coordinateValue->data.data() + 8 * i;
                const auto num = detail::readNumber<std::uint32_t>(p, coordinateValue->endian);
                const auto denom = detail::readNumber<std::uint32_t>(p + 4, coordinateValue->endian);
                if (denom == 0)
                    throw std::runtime_error("Invalid GPS coordinate: a part has denominator 0.");
                parts[i] = static_cast<double>(num) / denom;
            }
            ref = static_cast<char>(referenceValue->data[0]);
        }
        XMPGPSCoord result;
        switch (ref) {
        case 'N': result.reference = XMPGPSCoord::Ref::north; break;
        case 'S': result.reference = XMPGPSCoord::Ref::south; break;
        case 'E': result.reference = XMPGPSCoord::Ref::east; break;
        case 'W': result.reference = XMPGPSCoord::Ref::west; break;
        default: throw std::runtime_error(fmt::format("Invalid GPS coordinate reference: {}", nativeText({&ref, 1})));
        }
        // The parts are summed and split again because any of them may carry a fraction. 48/1,
        // 51/1, 2952/100 gives about 48.8582, so 48 degrees and 51.492 minutes; 485/10, 0/1, 0/1
        // gives 48 degrees and 30 minutes.
        const double x = parts[0] + (parts[1] + parts[2] / 60) / 60;
        const double degrees = std::floor(x);
        // Written as a negated comparison so that NaN is refused as well. Converting such a value
        // to int32_t would be undefined.
        if (!(degrees < 2147483648.0))
            throw std::runtime_error("Invalid GPS coordinate: degrees out of range.");
        result.degrees = static_cast<std::int32_t>(degrees);
        result.minutes = (x - degrees) * 60;
        return result;
    };
    return m_handler(true, key, XMPLazyValue(produce));
}

} // namespace quillo
