/*
 * Gathers the metadata of an event's visible media files, drops unusable times, and derives the
 * earliest, latest and middle one. The event is written only at the very end, so both early
 * returns leave its old dates standing.
 */
#include "librarystorage/storage/EventDates.h"

#include <algorithm>

#include "core/runtime/Task.h"
#include "filesystem/FileType.h"
#include "librarystorage/import/ShoeBoxTarget.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo {

void updateEventDates(Node<EventNodeData> event, const FileMetadataGetter& metadata)
{
    std::vector<Metadata> records;
    for (const auto file : filesOf(event)) {
        if (file.flags().hidden() || !isMediaFile(URLPath::parse(file.path().str()).lastName()))
            continue;
        records.push_back(metadata(file));
        // A large event lets other tasks run after record 10, 20 and so on.
        if (records.size() % 10 == 0)
            yieldUninterruptible();
    }
    if (records.empty())
        return;
    const auto isFallback = [](const Metadata& record) {
        return (record.flags & MetadataFlags::captureTimeFallback) != MetadataFlags{};
    };
    const bool fallbackOnly = std::all_of(records.begin(), records.end(), isFallback);
    std::vector<ZonedTime> times;
    // A time of 0 counts as none. Fallback times take part only when every record is a fallback
    // one.
    for (const Metadata& record : records)
        if (record.captureTime.stdTime() != 0 && (fallbackOnly || !isFallback(record)))
            times.push_back(record.captureTime);
    if (times.empty())
        return;
    const auto earlier = [](const ZonedTime& a, const ZonedTime& b) { return a.stdTime() < b.stdTime(); };
    const ZonedTime start = *std::min_element(times.begin(), times.end(), earlier);
    // The first of the latest ones in list order.
    ZonedTime end = times.front();
    for (const ZonedTime& time : times)
        if (time.stdTime() > end.stdTime())
            end = time;
    // The middle element is the median only in sorted order: of four times index 2, the third, is
    // taken, of three times index 1.
    std::stable_sort(times.begin(), times.end(), earlier);
    event.startTime(LocalDateTime(start));
    event.endTime(LocalDateTime(end));
    event.keyTime(civilCaptureTime(times[times.size() / 2]));
}

} // namespace quillo
