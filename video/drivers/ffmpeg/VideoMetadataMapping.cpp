/*
 * Turns FFmpeg dictionary entries into XMP key and value pairs. The walk hands each entry's key
 * and text to the field parser, which picks a conversion by exact key name and reports the XMP key
 * it belongs under, and the result then goes to the callback. Conversion errors travel as
 * exceptions from the small parsing helpers up to the walk, so one bad entry does not stop the
 * others. No state is kept between entries.
 */
#include "video/drivers/ffmpeg/VideoMetadataMapping.h"

#include <charconv>
#include <chrono>
#include <stdexcept>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPProperties.h"
#include "base/metadata/XMPRecords.h"
#include "core/log/Log.h"
#include "video/drivers/ffmpeg/FFmpegLibrary.h"

namespace quillo {

namespace {

const LogChannel logger("nurvel.video.drivers.ffmpeg");

// Accepts the whole text or nothing: "90" and "+90" give 90, while "90 deg", "", a lone "+" and a
// value beyond 64 bits all throw. `what` is only used to name the value in the message.
std::int64_t parseInteger(std::string_view text, std::string_view what)
{
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // std::from_chars takes a minus sign but rejects a plus, so the plus is skipped by hand.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [next, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || next != end || begin == end)
        throw std::runtime_error("Invalid " + std::string(what) + ": " + std::string(text));
    return value;
}

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Containers may put a space between date and time. "2020-01-02 03:04:05\n" is trimmed first, so
// that only the inner space is left to become the T.
XMPDateTime fromISOText(std::string_view text)
{
    std::string iso(trim(text));
    for (auto& c : iso)
        if (c == ' ')
            c = 'T';
    return parseXMPDateTime(iso);
}

// 100 ns intervals since 1601-01-01 00:00:00 UTC.
XMPDateTime fromWindowsFileTime(std::string_view text)
{
    const auto ticks = parseInteger(text, "file time");
    constexpr std::int64_t ticksPerDay = 86400LL * XMPDateTime::ticksPerSecond;
    std::int64_t days = ticks / ticksPerDay;
    std::int64_t rest = ticks % ticksPerDay;
    // Division truncates towards zero, so a time before 1601 leaves a negative rest. Borrowing one
    // day keeps the time of day positive: -1 gives day -1 and the last tick of that day, in
    // 1600-12-31.
    if (rest < 0) {
        rest += ticksPerDay;
        --days;
    }
    using namespace std::chrono;
    const sys_days epoch = sys_days(year(1601) / January / 1);
    const year_month_day date(epoch + std::chrono::days(days));
    XMPCivilTime civil;
    civil.year = int(date.year());
    civil.month = unsigned(date.month());
    civil.day = unsigned(date.day());
    const std::int64_t seconds = rest / XMPDateTime::ticksPerSecond;
    civil.hour = unsigned(seconds / 3600);
    civil.minute = unsigned(seconds / 60 % 60);
    civil.second = unsigned(seconds % 60);
    civil.ticks = rest % XMPDateTime::ticksPerSecond;
    return XMPDateTime::utc(civil);
}

} // namespace

std::int64_t orientationFromRotation(std::int64_t degrees)
{
    // Indexed by clockwise quarter turns: 0, 90, 180 and 270 degrees.
    static constexpr std::int64_t orientations[] = {1, 6, 3, 8};
    // Nearest quarter turn, rounding halves up; floor division keeps
    // negative angles on the same grid as positive ones.
    const std::int64_t shifted = degrees + 45;
    // 90 gives 135 / 90 = 1, so orientation 6. -90 gives -45 / 90 = 0, lowered to -1 by the floor
    // step, which wraps to index 3 and orientation 8.
    std::int64_t quarter = shifted / 90;
    if (shifted % 90 != 0 && shifted < 0)
        --quarter;
    const std::int64_t index = ((quarter % 4) + 4) % 4;
    return orientations[index];
}

std::string parseVideoMetadataField(std::string_view key, std::string_view text, XMPValue& value)
{
    // Cleared first, so that an unknown key does not leave the caller with an earlier entry's
    // value.
    value = XMPValue();
    namespace f = xmp_fields;
    if (key == "Make") {
        value = XMPValue::properName(std::string(text));
        return std::string(f::make.key);
    }
    if (key == "Model" || key == "WM/ToolName") {
        value = XMPValue::properName(std::string(text));
        return std::string(f::model.key);
    }
    if (key == "title") {
        value = XMPValue(XMPAltLang(std::string(text)));
        return std::string(f::title.key);
    }
    if (key == "Copyright") {
        value = XMPValue(XMPAltLang(std::string(text)));
        return std::string(f::copyrightNotice.key);
    }
    if (key == "rotate") {
        value = XMPValue::integer(orientationFromRotation(parseInteger(text, "rotation")));
        return std::string(f::orientation.key);
    }
    if (key == "DateTime") {
        value = XMPValue(parseXMPDateTime(text));
        return std::string(f::dateTime.key);
    }
    if (key == "DateTimeOriginal") {
        value = XMPValue(parseXMPDateTime(text));
        return std::string(f::dateTimeOriginal.key);
    }
    if (key == "DateTimeDigitized") {
        value = XMPValue(parseXMPDateTime(text));
        return std::string(f::dateTimeDigitized.key);
    }
    // Shares its XMP key with DateTimeDigitized and WM/EncodingTime. A file that carries several
    // of them makes the callback run once for each with the same key, in dictionary order.
    if (key == "creation_time") {
        value = XMPValue(fromISOText(text));
        return std::string(f::dateTimeDigitized.key);
    }
    if (key == "WM/EncodingTime") {
        value = XMPValue(fromWindowsFileTime(text));
        return std::string(f::dateTimeDigitized.key);
    }
    return {};
}

void iterateVideoMetadata(const AVDictionary* metadata, const VideoMetadataCallback& callback)
{
    if (!metadata)
        return;
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back continues after it.
    while ((entry = ffmpeg().av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const std::string key = entry->key ? entry->key : "";
        const std::string text = entry->value ? entry->value : "";
        XMPValue value;
        std::string xmpKey;
        try {
            xmpKey = parseVideoMetadataField(key, text, value);
        } catch (const std::exception& error) {
            logger.warn("Failed to parse video metadata field {}: {}", key, error.what());
            continue;
        }
        // The callback runs outside the try block, so its own exceptions end the walk and reach
        // the caller instead of being logged as parse failures.
        if (!xmpKey.empty())
            callback(xmpKey, value);
    }
}

} // namespace quillo
