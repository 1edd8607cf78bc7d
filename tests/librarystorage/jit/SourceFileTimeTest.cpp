/*
 * Checks how the exact modification time of a source's file is recovered when a BSON reply has cut
 * it to milliseconds. The tests build file information with a full time in its cached record, send
 * it through BSON, and expect the ticks back from the record only if that record plainly describes
 * the same file. The second test covers the whole record, where a capture time that merely repeats
 * the modification time has to get the same ticks.
 */
#include "librarystorage/jit/SourceFileTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonReader.h"
#include "librarybase/peer/PeerValues.h"

namespace quillo::jit {
namespace {

// 2009-03-14T12:00:00.1234567Z.
const FileTime taken = FileTime(std::chrono::seconds(1'237'032'000)) + FileTime::duration(1'234'567);

// Rounds down and not towards zero, which matters for times before 1970: -0.1234567 s becomes
// -0.124 s.
FileTime toMilliseconds(FileTime time) { return std::chrono::floor<std::chrono::milliseconds>(time); }

// The file information of a 5,000-byte file modified at `time`, whose
// source has a record of it with no date inside it.
FileInformation informationOf(FileTime time)
{
    // The record agrees with the file in size and time, and its capture time is flagged as a
    // fallback. The tests then break one of these at a time.
    FileInformation information;
    information.accessible = true;
    information.fileSize = 5'000;
    information.timeModified = time;
    information.cachedMetadata.fileSize = 5'000;
    information.cachedMetadata.modifiedStdTime = stdTimeOf(time);
    information.cachedMetadata.captureTime = ZonedTime::utc(stdTimeOf(time));
    information.cachedMetadata.flags = MetadataFlags::captureTimeFallback;
    return information;
}

// As a BSON reply of the peer API brings it.
FileInformation throughBson(const FileInformation& information)
{
    BsonDocument document;
    PeerValue<FileInformation>::appendBson(document.get(), "v", information);
    const BsonView view(document.data());
    // A fresh BSON iterator stands before the first element, so it has to be advanced once before
    // "v" can be read. The value is read while the document that owns the bytes still exists.
    bson_iter_t element = view.begin();
    EXPECT_TRUE(bson_iter_next(&element));
    return PeerValue<FileInformation>::readBson(&element);
}

TEST(SourceFileTime, TheSourcesRecordGivesBackTheTicksThatBsonDrops)
{
    // Makes sure first that BSON does drop the ticks; without that the next check would pass even
    // if nothing were recovered.
    ASSERT_EQ(stdTimeOf(throughBson(informationOf(taken)).timeModified), stdTimeOf(toMilliseconds(taken)));
    EXPECT_EQ(stdTimeOf(sourceModificationTime(throughBson(informationOf(taken)))), stdTimeOf(taken));
    // Before 1970 the millisecond is the one below.
    const FileTime early = FileTime(std::chrono::seconds(-86'400)) - FileTime::duration(1'234'567);
    // The time is 0.1234567 s before a full second, so the millisecond sent is -0.124 s and the
    // ticks to add back are 5,433.
    EXPECT_EQ(stdTimeOf(sourceModificationTime(throughBson(informationOf(early)))), stdTimeOf(early));
    // A JSON reply has the ticks already.
    EXPECT_EQ(stdTimeOf(sourceModificationTime(informationOf(taken))), stdTimeOf(taken));

    struct Case {
        const char* name;
        void (*change)(Metadata&);
    };
    // The millisecond given starts at 1,230,000 ticks of the second and the record says 1,234,567.
    // Adding 10,000 moves it into the next millisecond; taking off 4,568 gives 1,229,999, one tick
    // too early. So the record's time has to lie within the 10,000 ticks of the given one.
    const Case others[] = {
        {"no record", [](Metadata& record) { record = Metadata{}; }},
        {"a record of a file of another size", [](Metadata& record) { record.fileSize = 4'999; }},
        {"a record of the file a millisecond later", [](Metadata& record) { record.modifiedStdTime += 10'000; }},
        {"a record a tick before the millisecond given", [](Metadata& record) { record.modifiedStdTime -= 4'568; }},
        {"a record of a file that was gone",
         [](Metadata& record) { record.flags = record.flags | MetadataFlags::inaccessible; }},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        FileInformation information = throughBson(informationOf(taken));
        // Changed after the trip through BSON, so the file's own time stays as sent and only the
        // record disagrees.
        c.change(information.cachedMetadata);
        // A record that doesn't fit is ignored, and the time sent is used as it is.
        EXPECT_EQ(stdTimeOf(sourceModificationTime(information)), stdTimeOf(toMilliseconds(taken)));
    }
}

TEST(SourceFileTime, AFallbackCaptureTimeGetsTheTicksOfTheModificationTime)
{
    const std::int64_t ticks = stdTimeOf(taken);
    const std::int64_t milliseconds = stdTimeOf(toMilliseconds(taken));
    const Metadata fallback = sourceMetadata(throughBson(informationOf(taken)));
    // The capture time came back in milliseconds too. As a fallback it stands for the modification
    // time, so both must end up equal again.
    EXPECT_EQ(fallback.captureTime.stdTime(), ticks);
    EXPECT_EQ(fallback.captureTime.zone(), ZonedTime::Zone::utc);
    EXPECT_EQ(fallback.modifiedStdTime, ticks);

    struct Case {
        const char* name;
        ZonedTime capture;
        MetadataFlags flags;
        ZonedTime expected;
    };
    // Only a flagged capture time in the same millisecond as the modification time is completed.
    // In the second case the times agree but the flag is absent; in the third the flag is set, but
    // 10,000,000 ticks make a full second of difference.
    const Case cases[] = {
        {"the zone of the capture time is kept", ZonedTime::withOffset(milliseconds, 120),
         MetadataFlags::captureTimeFallback, ZonedTime::withOffset(ticks, 120)},
        {"a date inside the file stays", ZonedTime::utc(milliseconds), MetadataFlags::none,
         ZonedTime::utc(milliseconds)},
        {"a fallback a second away stays", ZonedTime::utc(ticks - 10'000'000), MetadataFlags::captureTimeFallback,
         ZonedTime::utc(ticks - 10'000'000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not sent through BSON, so the modification time has its ticks and the capture time of
        // each case is the only one cut short.
        FileInformation information = informationOf(taken);
        information.cachedMetadata.captureTime = c.capture;
        information.cachedMetadata.flags = c.flags;
        const Metadata record = sourceMetadata(information);
        // The ISO text shows the offset as well as the time, so a lost zone of 120 minutes would
        // be noticed.
        EXPECT_EQ(record.captureTime.toISOExtString(), c.expected.toISOExtString());
        EXPECT_EQ(record.flags, c.flags);
    }
}

} // namespace
} // namespace quillo::jit
