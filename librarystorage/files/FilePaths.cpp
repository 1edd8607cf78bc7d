/*
 * Translates between encoded internet paths and native ones. parseFilePath validates the text
 * first, then splits it at "/" and decodes each segment by itself; native and parentNative join
 * the decoded segments again. internetPathOf goes the other way and encodes part by part, so that
 * separators stay distinct from the characters inside a name.
 */
#include "librarystorage/files/FilePaths.h"

#include <string_view>

#include "base/net/Http.h"
#include "base/url/URLEncoding.h"

namespace quillo::files {

namespace {

[[noreturn]] void refusePath(const std::string& message) { throw HttpStatusError(400, message); }

} // namespace

std::filesystem::path FilePath::native() const
{
    std::string text;
    for (const std::string& segment : segments) {
        text += '/';
        text += segment;
    }
    return text.empty() ? std::filesystem::path("/") : std::filesystem::path(text);
}

std::filesystem::path FilePath::parentNative() const
{
    // The root has no segment to drop, so it is its own parent.
    FilePath parent{segments, false};
    if (!parent.segments.empty())
        parent.segments.pop_back();
    return parent.native();
}

FilePath parseFilePath(const InternetPath& path)
{
    try {
        checkInternetPath(path.text);
    } catch (const std::runtime_error& error) {
        refusePath(error.what());
    }
    const std::string_view text = path.text;
    if (text.empty() || text.front() != '/')
        refusePath("Path is not absolute.");
    FilePath parsed;
    std::string_view rest = text.substr(1);
    if (rest.empty())
        return parsed;
    // Just one slash is taken off: "/a//" leaves "a/", whose empty last segment is refused below,
    // as is that of "//".
    if (rest.back() == '/') {
        parsed.trailingSlash = true;
        rest.remove_suffix(1);
    }
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view encoded = rest.substr(0, slash);
        if (encoded.empty())
            refusePath("Path has an empty segment.");
        if (dotSegmentKind(encoded) != DotSegment::none)
            refusePath("Path has a \".\" or \"..\" segment.");
        // Decoding follows the split, so "a%2Fb" is still one segment here. It must be refused,
        // since native would join it as two levels.
        std::string segment = decodePercent(encoded);
        if (segment.find('/') != std::string::npos || segment.find('\0') != std::string::npos)
            refusePath("Path segment holds an encoded separator or NUL.");
        parsed.segments.push_back(std::move(segment));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return parsed;
}

std::string internetPathOf(const std::filesystem::path& native)
{
    std::string path;
    // The relative path leaves out the root, and a trailing slash shows up as an empty part: "/a/"
    // becomes "/a".
    for (const std::filesystem::path& part : native.relative_path()) {
        if (part.empty())
            continue;
        path += '/';
        path += encodePathSegment(part.native());
    }
    return path.empty() ? "/" : path;
}

} // namespace quillo::files
