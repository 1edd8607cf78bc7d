/*
 * Presents the metadata in a clip's XML file as an XMP file that exists only in memory, under a
 * URL scheme of its own. wrapToXAVC packs the XML file's address and an XMP name into one URL, and
 * unwrapFromXAVC recovers the address. Lookups and reads go through generateXMP, which reads and
 * parses the XML anew at each call. An empty text means that there is no XMP to serve. Writing and
 * renaming are refused.
 */
#include "librarystorage/import/XAVCStorageHandler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/handles/CountedRef.h"
#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPTime.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "base/xml/XMLDocument.h"
#include "base/xml/XMLNode.h"
#include "base/xml/XMLParser.h"
#include "core/log/Log.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.importer");

// The synthesised text in memory. Closing only marks the stream closed;
// reads past `limit` bytes fail instead of ending quietly.
class ClosableMemoryStream : public RandomAccessStream {
public:
    ClosableMemoryStream(std::string data, std::uint64_t position, std::uint64_t limit)
        : m_data(std::move(data)), m_position(position), m_limit(limit)
    {
    }

    bool isOpen() const override { return !m_closed; }
    bool readable() const override { return true; }
    bool writable() const override { return true; }
    std::size_t read(std::span<std::byte> buffer) override
    {
        // A position past the end leaves nothing available, so reading there returns 0 and does
        // not fail.
        const std::uint64_t available = m_position < m_data.size() ? m_data.size() - m_position : 0;
        const std::uint64_t allowed = m_position < m_limit ? m_limit - m_position : 0;
        // Fails only if data really lies beyond the limit. With 100 bytes of text and a limit of
        // 60, a first read of 80 throws; with a limit of 200, a read of 300 returns the 100 bytes.
        if (buffer.size() > allowed && available > allowed)
            throw std::runtime_error("Read beyond the size limit of the stream");
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), available));
        std::memcpy(buffer.data(), m_data.data() + m_position, count);
        m_position += count;
        return count;
    }
    void write(std::span<const std::byte> bytes) override
    {
        // After a seek past the end, the gap is filled with zero bytes before the write.
        if (m_position > m_data.size())
            m_data.resize(m_position);
        const auto at = static_cast<std::size_t>(m_position);
        if (at + bytes.size() > m_data.size())
            m_data.resize(at + bytes.size());
        std::memcpy(m_data.data() + at, bytes.data(), bytes.size());
        m_position += bytes.size();
    }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::uint64_t tell() const override { return m_position; }
    std::uint64_t size() const override { return m_data.size(); }
    void truncate(std::uint64_t length) override { m_data.resize(static_cast<std::size_t>(length)); }
    void flush() override {}
    void finalize() override {}
    void close() override { m_closed = true; }

private:
    std::string m_data;
    std::uint64_t m_position = 0;
    std::uint64_t m_limit;
    bool m_closed = false;
};

void readElement(const XMLNode& element, XMPFields& fields)
{
    const std::string& name = element.name();
    if (name == "Device") {
        fields["tiff:Model"] = XMPValue::properName(std::string(element.getAttribute("modelName")));
        fields["tiff:Make"] = XMPValue::properName(std::string(element.getAttribute("manufacturer")));
    } else if (name == "Duration") {
        fields["xmpDM:duration"] = XMPValue(XMPTime::fromString(element.getAttribute("value")));
    } else if (name == "CreationDate") {
        const std::string_view text = element.getAttribute("value");
        // The dash tells the two ISO forms apart: 2024-01-31 passes, while 20240131T1015 has a
        // digit at index 4 and is refused.
        if (text.size() < 10 || text[4] != '-')
            throw std::runtime_error("Not an ISO 8601 extended date: " + std::string(text));
        const XMPDateTime time = toDateTime(text);
        fields["exif:DateTimeOriginal"] = XMPValue(time);
        fields["exif:DateTimeDigitized"] = XMPValue(time);
    }
}

} // namespace

URL wrapToXAVC(const URL& nested, std::string_view xmpFileName)
{
    std::vector<URLPathSegment> segments;
    segments.push_back({"", '/'});
    const bool hasHost = !nested.host().empty();
    segments.push_back({nested.scheme() + (hasHost ? "rp" : "ap"), '/'});
    if (hasHost)
        segments.push_back({encodePathSegment(nested.host()), '/'});
    // The loop skips the empty segment before the leading slash and drops other empty ones, so
    // doubled slashes do not come back on unwrapping.
    const auto& nestedSegments = nested.path().segments();
    for (std::size_t i = 1; i < nestedSegments.size(); ++i)
        if (!nestedSegments[i].name.empty())
            segments.push_back({nestedSegments[i].name, '/'});
    segments.push_back({encodePathSegment(xmpFileName), 0});
    return URL(std::string(xavcScheme), {}, URLPath(std::move(segments)));
}

URL unwrapFromXAVC(const URL& xavcURL)
{
    const auto& segments = xavcURL.path().segments();
    if (segments.empty() || !segments.front().name.empty())
        throw std::runtime_error("Invalid quillo-xavc URL");
    // The scheme segment must hold at least one character before its two-letter ending.
    if (segments.size() < 3 || segments[1].name.size() <= 2)
        throw std::runtime_error("Invalid nested schema: " + xavcURL.toString());
    const std::string& schemeSegment = segments[1].name;
    const std::string scheme = schemeSegment.substr(0, schemeSegment.size() - 2);
    std::size_t first = 2;
    std::string host;
    // Only "ap" is tested for; any other ending means that a host segment follows.
    if (!schemeSegment.ends_with("ap")) {
        host = decodePercent(segments[2].name);
        first = 3;
    }
    std::vector<URLPathSegment> path;
    path.push_back({"", '/'});
    // Stops before the last segment, which is the XMP name and no part of the nested address.
    for (std::size_t i = first; i + 1 < segments.size(); ++i)
        path.push_back({segments[i].name, '/'});
    // Clears the slash after the last name, so that the result names a file and not a folder.
    if (path.size() > 1)
        path.back().separator = 0;
    return URL(scheme, host, URLPath(std::move(path)));
}

// An oversized file gives nullopt after a warning, while one that cannot be opened throws.
std::optional<std::string> readCardXML(const StorageNode& file)
{
    const auto refuse = [&] {
        logger.warn("Refused card file {}: it is larger than the limit of {} bytes for a card's XML file.",
                    file.url().toString(), maxCardXMLSize);
        return std::nullopt;
    };
    if (file.size() > maxCardXMLSize)
        return refuse();
    FileStream stream = file.open(FileMode::read);
    if (!stream.isOpen())
        throw std::runtime_error("Failed to open " + file.url().toString() + " for reading");
    // The file may have grown since its size was read.
    const std::string bytes = stream.readAll(maxCardXMLSize);
    stream.close();
    if (bytes.size() > maxCardXMLSize)
        return refuse();
    return toUtf8Text(bytes);
}

XMPFields readXAVCFields(const StorageNode& xmlFile)
{
    XMPFields fields;
    try {
        const std::optional<std::string> text = readCardXML(xmlFile);
        if (!text)
            return fields;
        XMLDocument document;
        if (!parseXMLString(document, *text, xmlFile.url().toString())) {
            logger.warn("Failed to parse xml file '{}'.", xmlFile.url().toString());
            return fields;
        }
        document.rootNode().opApply([&](const XMLNode& element) {
            if (element.isText())
                return 0;
            // Caught per element, so a bad creation date costs only the date fields and leaves the
            // device and duration in place.
            try {
                readElement(element, fields);
            } catch (const std::exception& e) {
                logger.warn("Failed to parse metadata field {}: {}", element.name(), e.what());
            }
            return 0;
        });
    } catch (const std::exception& e) {
        logger.debug("Reading clip metadata failed: {}", e.what());
        // A failure outside the single elements discards what was gathered, so callers do not get
        // a partial result from a broken read.
        fields.clear();
    }
    return fields;
}

std::string XAVCStorageHandler::generateXMP(const URL& url)
{
    try {
        const StorageNode nested = lookupStorageNode(unwrapFromXAVC(url));
        if (!nested || nested.isDirectory())
            return {};
        const XMPFields fields = readXAVCFields(nested);
        // Without a recognised field the answer is an empty text, not an XMP document with nothing
        // in it.
        if (fields.empty())
            return {};
        XMLDocument document;
        writeXMP(document, fields);
        return document.toString();
    } catch (const std::exception& e) {
        logger.debug("No XMP for {}: {}", url.toString(), e.what());
        return {};
    }
}

StorageNode XAVCStorageHandler::lookupNode(const URL& url) const
{
    try {
        const StorageNode nested = lookupFileNode(unwrapFromXAVC(url));
        if (!nested || !nested.info().isFile)
            return {};
        FileInfo info;
        info.name = nested.name();
        // The size is known only by generating the text, so each lookup of an existing file costs
        // a full read and parse of the XML.
        info.size = generateXMP(url).size();
        // Taken from the XML file, so a change there shows as a change of the XMP.
        info.timeModified = nested.info().timeModified;
        info.isFile = true;
        return StorageNode(this, std::move(info), url);
    } catch (const std::exception& e) {
        logger.warn("Failed to lookup quillo-xavc node. {}", e.what());
        return {};
    }
}

FileStream XAVCStorageHandler::openFile(const URL& url, FileMode mode, IOPriority) const
{
    // Other modes get a stream that is not open, not an exception.
    if (mode != FileMode::read)
        return {};
    std::string text = generateXMP(url);
    if (text.empty())
        return {};
    return FileStream(CountedRef<ClosableMemoryStream>::create(std::move(text), 0, toEndOfFile));
}

FileStream XAVCStorageHandler::readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                                              IOPriority) const
{
    std::string text = generateXMP(url);
    if (text.empty())
        return {};
    // An offset equal to the size is accepted and gives a stream already at its end.
    if (offset > text.size())
        throw std::runtime_error("Offset beyond the end of " + url.toString());
    // The limit is a position in the text, not a length: offset 10 and length 20 give 30.
    // toEndOfFile is a marker, so the offset is not added to it.
    const std::uint64_t limit = length == toEndOfFile ? toEndOfFile : offset + length;
    return FileStream(CountedRef<ClosableMemoryStream>::create(std::move(text), offset, limit));
}

std::string XAVCStorageHandler::readBinary(const URL& url, IOPriority) const { return generateXMP(url); }

// Throws, where openFile answers a mode other than reading with an empty stream.
void XAVCStorageHandler::writeBinary(const URL& url, std::string_view, IOPriority) const
{
    throw std::runtime_error("Cannot write to " + url.toString());
}

void XAVCStorageHandler::rename(const URL& from, const URL&) const
{
    throw std::runtime_error("Cannot rename in quillo-xavc: " + from.toString());
}

bool registerXAVCStorageHandler() { return addStorageHandler(std::make_shared<XAVCStorageHandler>()); }

} // namespace quillo
