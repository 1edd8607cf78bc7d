/*
 * Finds or makes the shoe-box folder for a file by turning its capture time into a local calendar
 * date and expanding the root's pattern with it.
 */
#include "librarystorage/import/ShoeBoxTarget.h"

#include "filesystem/url/URLLock.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/LocationPatterns.h"

namespace quillo {

DateTime civilCaptureTime(const ZonedTime& time)
{
    constexpr std::int64_t ticksPerSecond = 10'000'000;
    constexpr std::int64_t daysFrom0001To1970 = 719162;
    std::int64_t seconds = time.stdTime() / ticksPerSecond + time.utcOffsetSeconds();
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Division truncates towards zero, so a negative time needs a correction: -3600 seconds gives
    // day 0 and -3600, which becomes day -1 at 82800, or 23:00.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = days - daysFrom0001To1970 + 719468;
    // Years start on 1 March here, which puts the leap day last. For days = 719162, z is 719468,
    // era 4, yoe 369, doy 306 and mp 10, giving 1 January of 369 + 1600 + 1 = 1970.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {static_cast<std::int16_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
            static_cast<std::uint8_t>(secondOfDay / 3600), static_cast<std::uint8_t>(secondOfDay / 60 % 60),
            static_cast<std::uint8_t>(secondOfDay % 60)};
}

Node<ShoeBoxFolderNodeData> getShoeBoxTargetFolder(
    Library& library, URLNode libraryFolder, const Metadata& metadata, bool create)
{
    const auto root = library.rootNode();
    const std::string location
        = getShoeBoxMediaLocation(civilCaptureTime(metadata.captureTime), root.shoeBoxLocationPattern().view());
    const URLNode url = libraryFolder / URLPath::parse(location);
    // The folder at the place, else one made for the place that had to take
    // a numbered name beside it.
    Node<ShoeBoxFolderNodeData> found;
    // Kept apart from the exact match, so that the exact one wins whatever order the folders come
    // in.
    Node<ShoeBoxFolderNodeData> numbered;
    root.shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
        const URLNode at = folder.tryGetURL();
        if (!found && at == url)
            found = folder;
        if (!numbered && at && folder.path().view() == location && at.parent() == url.parent())
            numbered = folder;
    });
    if (!found)
        found = numbered;
    if (found || !create)
        return found;
    ShoeBoxFolderNodeData data;
    data.path = NodePath(Text(location));
    const auto folder = library.create(std::move(data), NodeID::generate());
    root.shoeBox().folders().add(folder);
    // The parent is locked, not just the place itself, as the directory may have to take another
    // name beside it.
    URLLock lock = writeLockURLNodes({url.parent()});
    createNodeFolder(lock, folder, url);
    return folder;
}

} // namespace quillo
