/*
 * Works out names, targets and pixel sizes of exported files and a hash over their settings.
 * getFilenameForPattern builds an encoded relative path, with the extension getExtension picked,
 * and exportTargetInside resolves it below the target folder. disambiguateTargets then works on
 * the list of planned files and numbers the duplicates. What cannot be planned is thrown, and no
 * state is kept between calls.
 */
#include "library/export/ExportPlanning.h"

#include "core/text/PathText.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/url/URLEncoding.h"
#include "core/Assert.h"
#include "filesystem/FileType.h"
#include "librarybase/rules/NodeCaptions.h"
#include "librarybase/rules/PathPatterns.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {

namespace {

constexpr std::int64_t intMax = std::numeric_limits<std::int32_t>::max();

// The negated tests also refuse NaN, and the casts below are defined just for values in the int
// range.
GenVector<std::int32_t, 2> checkedSize(double width, double height)
{
    if (!(width >= 1.0) || !(height >= 1.0) || width > static_cast<double>(intMax) ||
        height > static_cast<double>(intMax))
        throw std::runtime_error("Export output size out of range");
    return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

// Civil date of a count of days since 1 January of year 1.
struct CaptureDay {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Counts in years that begin on 1 March, which puts a leap day at the end of its year, and in eras
// of 400 years. Day 0 gives z = 306, yoe = 0, doy = 306 and mp = 10, so d = 1 and m = 1; January
// belongs to the March year before, and y + 1 makes it year 1.
CaptureDay civilFromDays(std::int64_t daysSinceYear1)
{
    std::int64_t z = daysSinceYear1 - 719162 + 719468; // to days since 0000-03-01
    // Shifted for negative days so that the division rounds down: z = -1 falls in era -1, not 0,
    // and doe stays within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

// Takes the day by the clock at capture: with an offset of one hour, 23:30 becomes 00:30 of the
// next day. Without a usable offset the stored time counts unshifted.
CaptureDay captureDate(const Metadata& metadata)
{
    constexpr std::int64_t ticksPerDay = 864'000'000'000LL;
    const ZonedTime time = metadata.captureTime;
    std::int64_t offset = 0;
    try {
        offset = time.utcOffsetSeconds() * 10'000'000LL;
    } catch (const std::exception&) {
    }
    const std::int64_t ticks = time.stdTime() + offset;
    // Division truncates toward zero, so a negative time needs a correction: -1 tick gives 0 and
    // then -1.
    std::int64_t days = ticks / ticksPerDay;
    if (ticks % ticksPerDay < 0)
        --days;
    return civilFromDays(days);
}

} // namespace

// The directory counts for absolute targets alone, so in other modes the same settings hash alike
// whatever the folder. A null directory enters as an empty JSON string.
std::string exportSettingsHashInput(const ExportSettings& settings, ExportTargetMode mode, URLNode targetDirectory)
{
    std::string input = exportSettingsToJson(settings);
    input += exportTargetModeToJson(mode);
    if (mode == ExportTargetMode::absolute)
        input += nlohmann::json(targetDirectory ? targetDirectory.toString() : std::string()).dump();
    return input;
}

FixedBytes<16> exportSettingsHash(const ExportSettings& settings, ExportTargetMode mode, URLNode targetDirectory)
{
    const std::string input = exportSettingsHashInput(settings, mode, targetDirectory);
    FixedBytes<16> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16)
        throw std::runtime_error("Failed to compute export settings checksum");
    return digest;
}

GenVector<std::int32_t, 2> exportOutputSize(const ExportSettings& settings, std::int64_t width, std::int64_t height)
{
    if (width < 1 || height < 1)
        throw std::runtime_error("Export output size out of range");
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    switch (settings.sizeMode) {
    case ExportSizeMode::original:
        return checkedSize(w, h);
    case ExportSizeMode::limitDimensions: {
        // A limit of 0 leaves its side open by standing at intMax. The width sets the scale if the
        // height then fits: 6000 x 4000 with limits 3000 and 0 gives 3000 x 2000. Otherwise the
        // height does: limits 3000 and 1000 give 1500 x 1000.
        const double boxW = settings.sizeDimensionLimit[0] > 0 ? settings.sizeDimensionLimit[0] : intMax;
        const double boxH = settings.sizeDimensionLimit[1] > 0 ? settings.sizeDimensionLimit[1] : intMax;
        if (h * boxW / w <= boxH)
            return checkedSize(boxW, std::round(h * boxW / w));
        return checkedSize(std::round(w * boxH / h), boxH);
    }
    case ExportSizeMode::limitPixelCount: {
        const double limit = static_cast<double>(settings.sizeMegapixelLimit) * 1'000'000.0;
        if (settings.sizeMegapixelLimit == 0 || w * h <= limit)
            return checkedSize(w, h);
        // The root spreads the reduction over both sides: 6000 x 4000 limited to 6 megapixels
        // gives s = 0.5 and 3000 x 2000. Rounding down keeps the product within the limit.
        const double s = std::sqrt(limit / (w * h));
        return checkedSize(std::floor(w * s), std::floor(h * s));
    }
    case ExportSizeMode::exact:
        return checkedSize(settings.sizeDimension[0], settings.sizeDimension[1]);
    }
    throw std::runtime_error("Export output size out of range");
}

std::string getExtension(Node<FileNodeData> file, ExportImageFormat format)
{
    const NodePath path = file.path();
    const std::string_view name = lastSegment(path.view());
    // The chosen format applies to images alone; another file keeps its extension, answered
    // without the dot, or empty.
    if (getFileType(name) != FileType::image) {
        const auto ext = splitExtension(name).second;
        return std::string(ext.empty() ? ext : ext.substr(1));
    }
    switch (format) {
    case ExportImageFormat::jpeg:
        return "jpg";
    case ExportImageFormat::tiff:
        return "tif";
    case ExportImageFormat::png:
        return "png";
    }
    return "jpg";
}

std::string getFilenameForPattern(Node<FileNodeData> file, std::string_view ext, const Metadata& metadata,
                                  std::string_view pattern, const PatternCounter& counter)
{
    const CaptureDay date = captureDate(metadata);
    std::string result;
    // result holds the finished segments while the next one is filled, so a counter variable
    // passes on the folder it stands in, such as "2024" for a counter below a year folder. Each
    // counter variable makes a call of its own.
    auto putValue = [&](std::string& out, std::string_view name) {
        if (name == "d")
            out += fmt::format("{}", date.day);
        else if (name == "dd")
            out += fmt::format("{:02}", date.day);
        else if (name == "m")
            out += fmt::format("{}", date.month);
        else if (name == "mm")
            out += fmt::format("{:02}", date.month);
        else if (name == "yy")
            out += fmt::format("{:02}", ((date.year % 100) + 100) % 100);
        else if (name == "yyyy")
            out += fmt::format("{:04}", date.year);
        else if (!name.empty() && name.size() <= 6 && name.find_first_not_of('n') == std::string_view::npos)
            out += fmt::format("{:0{}}", counter(result), name.size());
        else if (name == "ext")
            out += ext;
        else if (name == "name") {
            const NodePath path = file.path();
            // Decoded because the whole segment is encoded below; a %20 would otherwise come out
            // as %2520.
            out += decodePercent(splitExtension(lastSegment(path.view())).first);
        } else if (name == "event") {
            const auto event = as<EventNodeData>(ownerID(file));
            out += event ? std::string(getNodeCaption(event).view()) : std::string("unknown");
        } else
            throw std::runtime_error("Unsupported variable: " + std::string(name));
    };
    std::size_t start = 0;
    while (true) {
        // Splitting comes before the variables are filled in, so a slash in an event caption does
        // not start a folder.
        const auto end = pattern.find_first_of("/\\", start);
        const std::string_view part = pattern.substr(start, end == std::string_view::npos ? end : end - start);
        const std::string segment = sanitizeSegment(replaceVars(putValue, part));
        if (!result.empty())
            result += '/';
        result += encodePathSegment(segment);
        if (end == std::string_view::npos)
            return result;
        start = end + 1;
    }
}

URLNode exportTargetInside(URLNode folder, std::string_view relativePath)
{
    const auto refuse = [] { return std::runtime_error("Export target is outside the target folder"); };
    if (!folder || relativePath.empty())
        throw refuse();
    URLNode target = folder;
    std::size_t start = 0;
    while (true) {
        const auto end = relativePath.find('/', start);
        const std::string_view segment =
            relativePath.substr(start, end == std::string_view::npos ? end : end - start);
        // Tests the decoded form as well, so a segment such as a%2Fb is refused. The empty test
        // rules out leading, trailing and doubled slashes.
        if (segment.empty() || dotSegmentKind(segment) != DotSegment::none || decodePercent(segment).find_first_of("/\\") !=
                                                                    std::string::npos)
            throw refuse();
        target = target / segment;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (!folder.isAncestorOf(target))
        throw refuse();
    return target;
}

void disambiguateTargets(std::vector<ExportedFileInformation>& files, const std::vector<URLNode>& reserved)
{
    // Reserved URLs count as taken from the start; among the files, the first with a given target
    // keeps it.
    std::unordered_set<URLNode> used(reserved.begin(), reserved.end());
    for (auto& entry : files) {
        if (!entry.target)
            continue;
        if (used.insert(entry.target).second)
            continue;
        const auto [stem, ext] = splitExtension(entry.target.encodedName());
        const URLNode folder = entry.target.parent();
        const std::size_t limit = files.size() + reserved.size();
        // Before this entry is placed, at most limit - 1 URLs are in use, so one of the numbers 1
        // to limit is free. Three files planned as a.jpg become, before encoding, a.jpg, a (1).jpg
        // and a (2).jpg.
        for (std::size_t g = 1;; ++g) {
            QUILLO_ASSERT(g <= limit, "Export file disambiguation counter higher than amount of files!?");
            const URLNode candidate = folder / fmt::format("{}{}{}", stem, encodePathSegment(fmt::format(" ({})", g)), ext);
            if (used.insert(candidate).second) {
                entry.target = candidate;
                break;
            }
        }
    }
}

} // namespace quillo
