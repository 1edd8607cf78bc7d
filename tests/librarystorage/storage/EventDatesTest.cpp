// An event's dates from the capture times of its files.
#include <map>

#include <gtest/gtest.h>

#include "librarystorage/storage/EventDates.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

// Events are built from files with chosen capture times, updateEventDates is run with a callback
// that supplies each file's metadata, and the resulting start, end and key times are compared.
// Times count steps of 100 nanoseconds, so an hour is 3600 times 10,000,000. All expected values
// are given relative to base.
constexpr std::int64_t hour = 36'000'000'000;
constexpr std::int64_t base = 63'700'000'000 * 10'000'000; // 2019-12-xx

// One file to create. The extension in its name matters too: the .xmp and .pdf files have real
// times and still give the event no dates.
struct Shot {
    const char* name;
    std::int64_t time; // 0: no capture time
    bool fallback;
    std::int32_t offsetMinutes = 0;
};

TEST(EventDatesTest, StartEndAndKeyTimeFromTheCaptures)
{
    struct Case {
        const char* what;
        std::vector<Shot> shots;
        bool written;
        std::int64_t start, end, key;
    };
    // Start and end are the earliest and latest time used. The key is the middle one in time
    // order, and the later one of two: base and base + hour give base + hour. One real time shuts
    // out the fallbacks, even a real time of zero, which then leaves nothing to write.
    const Case cases[] = {
        {"no media files", {{"a.xmp", base, false}, {"b.pdf", base, false}}, false, 0, 0, 0},
        {"only fallback times are used", {{"a.jpg", base + hour, true}, {"b.jpg", base, true}}, true, base,
            base + hour, base + hour},
        {"a real time wins over fallbacks", {{"a.jpg", base + 5 * hour, true}, {"b.jpg", base + hour, false}},
            true, base + hour, base + hour, base + hour},
        {"a zero real time beside fallbacks: nothing", {{"a.jpg", 0, false}, {"b.jpg", base, true}}, false, 0, 0,
            0},
        {"three: the middle one is the key",
            {{"a.jpg", base + 2 * hour, false}, {"b.jpg", base, false}, {"c.jpg", base + hour, false}}, true, base,
            base + 2 * hour, base + hour},
    };
    test::runInLoop([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Library library;
            library.initializeRootNode(RootNodeData{});
            EventNodeData eventData;
            // Filled before the update, as the callback looks up with at(), which throws for a
            // file without a record.
            std::map<std::uint64_t, Metadata> records;
            for (const Shot& shot : c.shots) {
                FileNodeData file;
                file.path = NodePath(Text(shot.name));
                const auto node = library.create(std::move(file));
                eventData.files.add(node);
                Metadata record;
                record.captureTime = ZonedTime::withOffset(shot.time, shot.offsetMinutes);
                if (shot.fallback)
                    record.flags = record.flags | MetadataFlags::captureTimeFallback;
                records[node.runtimeID().asInteger()] = record;
            }
            const auto event = library.create(std::move(eventData));
            library.rootNode().events().add(event);
            updateEventDates(event, [&](Node<FileNodeData> file) { return records.at(file.runtimeID().asInteger()); });
            if (!c.written) {
                // Dates that are not written keep their default values.
                EXPECT_EQ(event.startTime(), LocalDateTime());
                EXPECT_EQ(event.keyTime(), DateTime());
                continue;
            }
            EXPECT_EQ(event.startTime().stdTime, c.start);
            EXPECT_EQ(event.endTime().stdTime, c.end);
            EXPECT_EQ(event.keyTime(), LocalDateTime(c.key, 0).toDateTime());
        }
    });
}

TEST(EventDatesTest, TheKeyTimeIsInTheCapturesOwnZone)
{
    test::runInLoop([&] {
        Library library;
        library.initializeRootNode(RootNodeData{});
        FileNodeData file;
        file.path = NodePath(Text("a.jpg"));
        const auto node = library.create(std::move(file));
        EventNodeData eventData;
        eventData.files.add(node);
        const auto event = library.create(std::move(eventData));
        Metadata record;
        record.captureTime = ZonedTime::withOffset(base, 120);
        updateEventDates(event, [&](Node<FileNodeData>) { return record; });
        // 120 minutes become 72,000,000,000 steps of 100 nanoseconds.
        EXPECT_EQ(event.startTime().utcOffset, 120 * 60 * 10'000'000LL);
        // The key is the local clock time of the capture, base plus the two hours of its offset,
        // taken with offset zero.
        EXPECT_EQ(event.keyTime(), LocalDateTime(base + 2 * hour, 0).toDateTime());
    });
}

} // namespace
} // namespace quillo
