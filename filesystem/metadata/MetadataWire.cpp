/*
 * Supports the wire templates with code that needs no template parameter: errors that name the
 * record and field concerned, file times as text, and checks on BSON results. The throw functions
 * all raise std::runtime_error, so one handler catches them.
 */
#include "filesystem/metadata/MetadataWire.h"

#include <fmt/format.h>

#include "base/bson/BsonNesting.h"

namespace quillo::wire {

namespace {

std::string describe(Place place)
{
    // An empty field name means the record as a whole. Otherwise a message begins like: Field
    // "fileSize" of Metadata.
    if (place.field.empty())
        return std::string(place.record);
    return fmt::format("Field \"{}\" of {}", place.field, place.record);
}

} // namespace

void throwMissing(Place place)
{
    throw std::runtime_error(fmt::format("Missing field \"{}\" in {}.", place.field, place.record));
}

void throwWrongType(Place place, std::string_view expected)
{
    throw std::runtime_error(fmt::format("{}: expected {}.", describe(place), expected));
}

void throwOutOfRange(Place place)
{
    throw std::runtime_error(fmt::format("{}: value out of range.", describe(place)));
}

void throwTooMany(Place place, std::size_t limit)
{
    throw std::runtime_error(fmt::format("{}: more than {} entries.", describe(place), limit));
}

void throwWrongCount(Place place, std::size_t expected, std::size_t actual)
{
    throw std::runtime_error(fmt::format("{}: expected {} entries, got {}.", describe(place), expected, actual));
}

void throwTooShort(Place place, std::size_t expected, std::size_t actual)
{
    throw std::runtime_error(fmt::format("{}: expected {} bytes, got {}.", describe(place), expected, actual));
}

void throwInvalid(Place place, std::string_view reason)
{
    throw std::runtime_error(fmt::format("{}: {}", describe(place), reason));
}

void throwUnknownName(Place place, std::string_view name)
{
    throw std::runtime_error(fmt::format("{}: unknown member name \"{}\".", describe(place), name));
}

FileTime fileTimeFromISO(std::string_view text, Place place)
{
    std::int64_t stdTime = 0;
    try {
        stdTime = ZonedTime::fromISOExtString(text).stdTime();
    } catch (const std::runtime_error& error) {
        // Throws again with the field's place in front, since the time parser knows only the text.
        throwInvalid(place, error.what());
    }
    // Guards the subtraction below, which would overflow for earlier instants. The upper end needs
    // no test because the subtraction lowers the value.
    if (stdTime < std::numeric_limits<std::int64_t>::min() + ULID::unix_base)
        throwOutOfRange(place);
    return FileTime(FileTime::duration(stdTime - ULID::unix_base));
}

std::string fileTimeToISO(FileTime value)
{
    return ZonedTime::utc(stdTimeOf(value)).toISOExtString();
}

void checkAppend(bool appended)
{
    // libbson reports a failed append by returning false, so a result not passed through here
    // would lose a field silently.
    if (!appended)
        throw std::runtime_error("The BSON document is too large.");
}

// Run this before reading a document's fields. The nesting check has to come first, as deep
// nesting could use up the stack during validation.
void checkDocument(const bson_t* document)
{
    // bson_validate recurses once per level.
    checkBsonNesting(bson_get_data(document), document->len);
    std::size_t offset = 0;
    if (!bson_validate(document, BSON_VALIDATE_NONE, &offset))
        throw std::runtime_error(fmt::format("Malformed BSON document at byte {}.", offset));
}

} // namespace quillo::wire
