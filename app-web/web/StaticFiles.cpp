/*
 * Turns a request path into a file below a canonical root and answers with a response that streams
 * it. The path is checked twice: segment by segment as text while it is joined to the root, then
 * as a whole once symbolic links are resolved. Refusals and misses leave as exceptions with their
 * HTTP status.
 */
#include "app-web/web/StaticFiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>

#include "base/net/HttpRouter.h"
#include "base/url/URLEncoding.h"

namespace quillo::web {

namespace {

std::string lowerExtension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Whether "inner" is "outer" or lies below it; both canonical.
bool isInside(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    // Compares whole path elements, not characters: /srv/web2 is not inside /srv/web, as the
    // mismatch comes at web2, before the end of "outer".
    auto [innerAt, outerAt] = std::mismatch(inner.begin(), inner.end(), outer.begin(), outer.end());
    return outerAt == outer.end();
}

[[noreturn]] void refuse() { throw HttpStatusError(403, "Forbidden"); }
[[noreturn]] void notFound() { throw HttpStatusError(404, "Not found"); }

} // namespace

// Resolved once here, because a root that still held a link would not match the resolved files in
// isInside.
StaticFiles::StaticFiles(const std::filesystem::path& root) : m_root(std::filesystem::canonical(root)) {}

std::string_view StaticFiles::contentTypeOf(const std::filesystem::path& file)
{
    const std::string extension = lowerExtension(file);
    if (extension == ".html" || extension == ".htm")
        return "text/html; charset=UTF-8";
    if (extension == ".css")
        return "text/css; charset=UTF-8";
    if (extension == ".js")
        return "text/javascript; charset=UTF-8";
    if (extension == ".png")
        return "image/png";
    if (extension == ".svg")
        return "image/svg+xml";
    if (extension == ".ico")
        return "image/x-icon";
    return "application/octet-stream";
}

HttpResponse StaticFiles::serve(const HttpRequest& request) const
{
    std::string_view path = request.path();
    if (path.empty() || path.front() != '/')
        refuse();
    std::filesystem::path file = m_root;
    // Starts behind the leading slash. "/css/a.css" gives css (1 to 4) and a.css (5 to 10); "at"
    // is then 11, past the size of 10, and the loop ends.
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = std::min(path.find('/', at), path.size());
        std::string_view encoded = path.substr(at, end - at);
        at = end + 1;
        // Doubled and trailing slashes add nothing, so "/" names the root itself and ends as 404,
        // not being a regular file.
        if (encoded.empty())
            continue;
        std::string segment;
        try {
            segment = decodePercent(encoded);
        } catch (const std::exception&) {
            refuse();
        }
        // Tested after decoding, so that an encoded separator is seen as well. The length 3 is
        // needed because the set contains a NUL.
        if (segment == "." || segment == ".." ||
            segment.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
            refuse();
        file /= segment;
    }
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (error)
        notFound();
    if (!isInside(real, m_root))
        refuse();
    if (!std::filesystem::is_regular_file(real, error))
        notFound();
    const std::uintmax_t size = std::filesystem::file_size(real, error);
    // Shared with the reader below, which keeps the file open after serve has returned.
    auto stream = std::make_shared<std::ifstream>(real, std::ios::binary);
    if (error || !*stream)
        notFound();
    HttpResponse response;
    response.headers.emplace_back("Content-Type", std::string(contentTypeOf(real)));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.bodyLength = size;
    response.bodyReader = [stream](char* data, std::size_t length) -> std::size_t {
        stream->read(data, static_cast<std::streamsize>(length));
        return static_cast<std::size_t>(stream->gcount());
    };
    return response;
}

void StaticFiles::addRoute(HttpRouter& router) const
{
    // The route holds a pointer to this object, which must outlive its use by the router.
    router.addPrefix("GET", "/", [this](HttpRequest& request) { return serve(request); });
}

} // namespace quillo::web
