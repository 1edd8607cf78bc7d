#include "librarystorage/storage/LocationPatterns.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/url/URLEncoding.h"
#include "librarybase/rules/PathPatterns.h"

namespace quillo {
namespace {

std::string expand(std::string_view pattern, const DateTime& date, const std::string* caption)
{
    auto append = [&](std::string& out, std::string_view name) {
        if (name == "M")
            out += fmt::format("{}", date.month);
        else if (name == "d")
            out += fmt::format("{}", date.day);
        else if (name == "MM")
            out += fmt::format("{:02}", date.month);
        else if (name == "dd")
            out += fmt::format("{:02}", date.day);
        else if (name == "yy")
            out += fmt::format("{:02}", ((date.year % 100) + 100) % 100);
        else if (name == "year")
            out += fmt::format("{}", date.year);
        else if (name == "yyyy")
            out += fmt::format("{:04}", date.year);
        else if (caption && (name == "caption" || name == "event caption"))
            out += *caption;
        else
            throw std::runtime_error("Unsupported variable: " + std::string(name));
    };
    std::string result;
    if (pattern.empty())
        return result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = pattern.find_first_of("/\\", start);
        const std::string_view segment = pattern.substr(start, end == std::string_view::npos ? end : end - start);
        if (!result.empty() || start > 0)
            result += '/';
        result += encodePathSegment(sanitizeSegment(replaceVars(append, segment)));
        if (end == std::string_view::npos)
            return result;
        start = end + 1;
    }
}

} // namespace

std::string getEventLocation(const EventMetadata& metadata, std::string_view pattern)
{
    return expand(pattern, metadata.keyTime, &metadata.caption);
}

std::string getEventLocation(Node<EventNodeData> event, std::string_view pattern)
{
    if (!event)
        return getEventLocation(EventMetadata{"---", DateTime{2019, 1, 1, 12, 0, 0}}, pattern);
    return getEventLocation(EventMetadata{std::string(event.caption().str()), event.keyTime()}, pattern);
}

std::string getShoeBoxMediaLocation(const DateTime& captureDate, std::string_view pattern)
{
    return expand(pattern, captureDate, nullptr);
}

} // namespace quillo
