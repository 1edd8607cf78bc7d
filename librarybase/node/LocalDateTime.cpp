#include "librarybase/node/LocalDateTime.h"
#include "librarybase/node/LocalDateTimeWire.h"

#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/JsonExcerpt.h"

namespace quillo {

namespace {

void checkOffset(std::int64_t offset)
{
    if (offset <= -LocalDateTime::offsetLimit || offset >= LocalDateTime::offsetLimit)
        throw std::runtime_error(
            fmt::format("LocalDateTime UTC offset must be less than 24 hours, got {} ticks.", offset));
}

template <class Json>
std::int64_t readJsonInteger(const Json& json, const char* name)
{
    const Json& member = json.at(name);
    if (member.is_number_unsigned()) {
        const auto value = member.template get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(INT64_MAX))
            throw std::runtime_error(fmt::format("LocalDateTime member \"{}\" is out of range.", name));
        return static_cast<std::int64_t>(value);
    }
    if (!member.is_number_integer())
        throw std::runtime_error(fmt::format("LocalDateTime member \"{}\" must be an integer.", name));
    return member.template get<std::int64_t>();
}

std::int64_t readBsonInteger(const bson_iter_t& element, const char* name)
{
    switch (bson_iter_type(&element)) {
    case BSON_TYPE_INT32:
        return bson_iter_int32(&element);
    case BSON_TYPE_INT64:
        return bson_iter_int64(&element);
    default:
        throw std::runtime_error(fmt::format("LocalDateTime member \"{}\" must be an integer.", name));
    }
}

} // namespace

LocalDateTime::LocalDateTime(const ZonedTime& time)
    : stdTime(time.stdTime()), utcOffset(time.utcOffsetSeconds() * ticksPerSecond)
{
}

LocalDateTime LocalDateTime::currTime()
{
    const std::int64_t now = ULIDGenerator::systemClock();
    return LocalDateTime(ZonedTime::local(now));
}

ZonedTime LocalDateTime::toZonedTime() const
{
    checkOffset(utcOffset);
    return ZonedTime::withOffset(stdTime, static_cast<std::int32_t>(utcOffset / ticksPerMinute));
}

DateTime LocalDateTime::toDateTime() const
{
    checkOffset(utcOffset);
    // Split before adding the offset so that no value overflows.
    std::int64_t days = stdTime / ticksPerDay;
    std::int64_t rest = stdTime % ticksPerDay + utcOffset; // (-2 days, 2 days)
    while (rest < 0) {
        rest += ticksPerDay;
        --days;
    }
    while (rest >= ticksPerDay) {
        rest -= ticksPerDay;
        ++days;
    }
    const CivilDate date = civilFromDays(days);
    const std::int64_t seconds = rest / ticksPerSecond;
    DateTime result;
    result.year = static_cast<std::int16_t>(date.year); // |year| < 29230 for any int64 tick count
    result.month = static_cast<std::uint8_t>(date.month);
    result.day = static_cast<std::uint8_t>(date.day);
    result.hour = static_cast<std::uint8_t>(seconds / 3600);
    result.minute = static_cast<std::uint8_t>(seconds / 60 % 60);
    result.second = static_cast<std::uint8_t>(seconds % 60);
    return result;
}

nlohmann::json LocalDateTime::toJson() const
{
    return nlohmann::json{{"stdTime", stdTime}, {"utcOffset", utcOffset}};
}

namespace {

template <class Json>
LocalDateTime readJson(const Json& json)
{
    if (!json.is_object())
        throw std::runtime_error("LocalDateTime JSON value must be an object.");
    if (!json.contains("stdTime"))
        throw std::runtime_error("LocalDateTime member \"stdTime\" must be an integer.");
    LocalDateTime result;
    result.stdTime = readJsonInteger(json, "stdTime");
    const char* offsetName = json.contains("utcOffset") ? "utcOffset" : json.contains("gmtOffset") ? "gmtOffset" : nullptr;
    if (!offsetName)
        throw std::runtime_error("LocalDateTime JSON value missing utcOffset field: " + jsonExcerpt(json));
    result.utcOffset = readJsonInteger(json, offsetName);
    checkOffset(result.utcOffset);
    return result;
}

} // namespace

LocalDateTime LocalDateTime::fromJson(const nlohmann::json& json) { return readJson(json); }

LocalDateTime LocalDateTime::fromJson(const nlohmann::ordered_json& json) { return readJson(json); }

namespace wire {

void Codec<LocalDateTime>::appendBSON(bson_t* document, const char* key, const LocalDateTime& value)
{
    bson_t child;
    checkAppend(bson_append_document_begin(document, key, -1, &child));
    checkAppend(bson_append_int64(&child, "stdTime", -1, value.stdTime));
    checkAppend(bson_append_int64(&child, "utcOffset", -1, value.utcOffset));
    checkAppend(bson_append_document_end(document, &child));
}

LocalDateTime Codec<LocalDateTime>::fromBSON(const bson_iter_t* element, Place place)
{
    if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
        throwWrongType(place, "a document");
    bson_iter_t child;
    if (!bson_iter_recurse(element, &child))
        throwInvalid(place, "malformed document.");
    bool haveTime = false;
    bool haveOffset = false;
    bool haveOldOffset = false;
    LocalDateTime result;
    std::int64_t oldOffset = 0;
    while (bson_iter_next(&child)) {
        const std::string_view key = bson_iter_key(&child);
        if (key == "stdTime") {
            result.stdTime = readBsonInteger(child, "stdTime");
            haveTime = true;
        } else if (key == "utcOffset") {
            result.utcOffset = readBsonInteger(child, "utcOffset");
            haveOffset = true;
        } else if (key == "gmtOffset") {
            oldOffset = readBsonInteger(child, "gmtOffset");
            haveOldOffset = true;
        }
    }
    if (!haveTime)
        throw std::runtime_error("LocalDateTime member \"stdTime\" must be an integer.");
    if (!haveOffset) {
        if (!haveOldOffset)
            throw std::runtime_error("LocalDateTime BSON value missing utcOffset field.");
        result.utcOffset = oldOffset;
    }
    checkOffset(result.utcOffset);
    return result;
}

} // namespace wire

} // namespace quillo
