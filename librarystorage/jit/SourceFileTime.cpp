/*
 * Restores time precision lost in transfer by comparing the rounded times with the ticks in the
 * cached record. Both functions fall back to the values as received when the record does not fit.
 */
#include "librarystorage/jit/SourceFileTime.h"

#include <chrono>

#include "filesystem/ULID.h"

namespace quillo::jit {
namespace {

constexpr std::int64_t ticksPerMillisecond = 10'000;

bool describesAFile(const Metadata& record)
{
    return !record.empty() && !hasFlag(record.flags, MetadataFlags::inaccessible);
}

// The same instant in the zone of "like".
ZonedTime inZoneOf(const ZonedTime& like, std::int64_t stdTime)
{
    // Only the instant is replaced; the zone and offset stay, so the time still reads as local to
    // its source.
    switch (like.zone()) {
    case ZonedTime::Zone::fixedOffset:
        return ZonedTime::withOffset(stdTime, like.offsetMinutes());
    case ZonedTime::Zone::local:
        return ZonedTime::local(stdTime);
    case ZonedTime::Zone::utc:
        break;
    }
    return ZonedTime::utc(stdTime);
}

} // namespace

FileTime sourceModificationTime(const FileInformation& information)
{
    const Metadata& record = information.cachedMetadata;
    if (!describesAFile(record) || record.fileSize != information.fileSize)
        return information.timeModified;
    // The subtraction moves the record's ticks to FileTime's epoch. A record ending in .1234567 s
    // floors to .123 and is returned whole if .123 was given, but not if .124 was.
    const FileTime recorded{FileTime::duration(record.modifiedStdTime - ULID::unix_base)};
    // The BSON form rounds towards minus infinity.
    if (std::chrono::floor<std::chrono::milliseconds>(recorded) != information.timeModified)
        return information.timeModified;
    return recorded;
}

Metadata sourceMetadata(const FileInformation& information)
{
    Metadata record = information.cachedMetadata;
    if (!describesAFile(record) || !hasFlag(record.flags, MetadataFlags::captureTimeFallback))
        return record;
    const std::int64_t apart = record.captureTime.stdTime() - record.modifiedStdTime;
    // Differences of 1 to 9,999 ticks count as rounding. At 4,567 ticks apart the capture time is
    // replaced; at 10,000 it is a time of its own.
    if (apart != 0 && apart > -ticksPerMillisecond && apart < ticksPerMillisecond)
        record.captureTime = inZoneOf(record.captureTime, record.modifiedStdTime);
    return record;
}

} // namespace quillo::jit
