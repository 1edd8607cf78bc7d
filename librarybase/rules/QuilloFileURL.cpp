#include "librarybase/rules/QuilloFileURL.h"

#include <exception>
#include <string>

#include "base/text/Hex.h"
#include "base/url/URLEncoding.h"
#include "base/url/URLSchemes.h"
#include "core/Assert.h"

namespace quillo {

namespace {

// The scheme is written with "//" before its host.
void registerScheme()
{
    [[maybe_unused]] static const bool registered = (registerCommonInternetScheme(quilloFileScheme, 0), true);
}

// The extension of the decoded last segment of a stored path: from the
// last "." that is not the name's first character; empty when there is
// none or the path cannot be decoded.
std::string extensionOf(const NodePath& path)
{
    std::string name;
    try {
        name = URLPath::parse(path.view()).lastName();
    } catch (const std::exception&) {
        return {};
    }
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// A form-encoded text: "+" is a blank, "%XX" a byte. Throws for a bad escape.
std::string decodeFormText(std::string_view text)
{
    std::string plus(text);
    for (char& c : plus)
        if (c == '+')
            c = ' ';
    return decodePercent(plus);
}

// The value of the first form field of that name; empty when it is absent
// or has no value.
std::string formField(std::string_view query, std::string_view name)
{
    while (true) {
        const std::size_t end = query.find('&');
        const std::string_view field = query.substr(0, end);
        const std::size_t equals = field.find('=');
        const std::string key = decodeFormText(field.substr(0, equals));
        const std::string value =
            equals == std::string_view::npos ? std::string() : decodeFormText(field.substr(equals + 1));
        if (key == name)
            return value;
        if (end == std::string_view::npos)
            return {};
        query.remove_prefix(end + 1);
    }
}

} // namespace

URL getQuilloFileURL(Node<FileNodeData> file)
{
    registerScheme();
    const FileNodeData& record = data(file);
    std::string path = "/";
    path += toHex(record.checksum, true);
    path += encodePathSegment(extensionOf(record.path));
    return URL(std::string(quilloFileScheme), id(file).toString(), URLPath::parse(path));
}

void decodeQuilloFileURL(const URL& url, NodeID& fileID, StrongChecksum& checksum, bool& onlyCached)
{
    fileID = NodeID();
    checksum = {};
    onlyCached = false;
    QUILLO_ASSERT(url.scheme() == quilloFileScheme,
                  "Unexpected file schema for decoding quillo-file URL: " + url.scheme());
    try {
        fileID = NodeID::fromString(url.host());
    } catch (const std::exception&) {
        return;
    }
    try {
        const std::string path = url.path().toString();
        if (!path.starts_with('/')) {
            fileID = NodeID();
            return;
        }
        const std::size_t dot = path.find('.');
        checksum = toStrongChecksum(std::string_view(path).substr(1, dot == std::string::npos ? dot : dot - 1));
        if (url.query().empty())
            return;
        const std::string value = formField(url.query(), "only-cached");
        if (!value.empty() && value != "false")
            onlyCached = true;
    } catch (const std::exception&) {
        fileID = NodeID();
    }
}

URLNode getReadURLNode(Node<FileNodeData> file)
{
    const FileNodeData& record = data(file);
    if (record.localFlags.has(LocalFileFlag::importing) || record.localFlags.has(LocalFileFlag::jitCache))
        return record.importSourceURL;
    const URLNode own = file.tryGetURL();
    if (own && (!record.localFlags.has(LocalFileFlag::missing) || record.flags.has(FileFlag::inTrash)))
        return own;
    return urlNode(getQuilloFileURL(file));
}

URL getReadURL(Node<FileNodeData> file)
{
    const URLNode url = getReadURLNode(file);
    return url ? url.url() : URL();
}

} // namespace quillo
