/*
 * Gathers a file's metadata from the file itself and from its XMP sidecar, and writes changes to
 * the sidecar instead of the file. Both sources feed one handler, whose callback evaluates the
 * lazy values and decides what a failing field leaves behind. Image and movie read failures are
 * logged so that the sidecar still gets its turn, while a sidecar that cannot be parsed is not
 * overwritten. Adding document ids uses the whole path: read both sources, fill the gaps, and
 * write just the additions.
 */
#include "cache/metadataio/MetadataIO.h"

#include <algorithm>
#include <unordered_set>

#include "base/metadata/XMPParser.h"
#include "base/text/Uuid.h"
#include "base/xml/XMLParser.h"
#include "cache/imagecache/VideoFileReader.h"
#include "cache/metadataio/MetadataIOLog.h"
#include "cache/metadataio/SidecarFiles.h"
#include "core/hash/KeyedHash.h"
#include "filesystem/FileType.h"
#include "imageio/ImageLoader.h"

namespace quillo {
namespace {

// Text that is not well-formed XML adds no fields and is merely logged, so whatever the handler
// already received stays.
void parseXMPText(std::string_view text, std::string_view path, XMPMetadataHandler& handler)
{
    XMLDocument document;
    if (!parseXMLString(document, text, path)) {
        metadataIOLog.warn("Failed to parse XMP metadata XML block.");
        return;
    }
    parseXMP(document, [&](std::string_view key, const XMPLazyValue& value) { return handler.set(key, value); });
}

void readFileItself(URLNode file, XMPMetadataHandler& handler)
{
    switch (getFileType(file.encodedName())) {
    case FileType::image:
        try {
            // The settings ask for no image, as the handler wants just the metadata.
            loadImage(file.url(), handler, ImageLoadSettings::noImage());
        } catch (const std::exception& error) {
            metadataIOLog.warn("Failed to load image {}: {}", file.toString(), error.what());
        }
        break;
    case FileType::movie:
        try {
            readVideoProperties(file.url(), {}, intoHandler(handler));
        } catch (const std::exception& error) {
            metadataIOLog.warn("Failed to open video stream for '{}': {}", file.toString(), error.what());
        }
        break;
    // The file is itself a sidecar, so its text is parsed directly.
    case FileType::xmp: {
        auto text = readSidecarFile(file);
        if (text)
            parseXMPText(*text, file.toString(), handler);
        break;
    }
    default:
        break;
    }
}

std::vector<std::string> splitLevels(std::string_view entry)
{
    std::vector<std::string> levels;
    // Without this, an empty entry would come back as one empty level.
    if (entry.empty())
        return levels;
    std::size_t start = 0;
    while (true) {
        auto bar = entry.find('|', start);
        // At the last level `bar` is npos, and substr cuts the oversized count off at the end:
        // "places|beach" gives "places" and "beach".
        levels.emplace_back(entry.substr(start, bar - start));
        if (bar == std::string_view::npos)
            break;
        start = bar + 1;
    }
    return levels;
}

} // namespace

const std::vector<std::string_view>& sidecarFields()
{
    static const std::vector<std::string_view> fields = {
        "aux:Lens",         "tiff:Make",          "exif:Flash",          "tiff:Model",
        "exif:FNumber",     "tiff:DateTime",      "xmpDM:duration",      "tiff:ImageWidth",
        "exif:FocalLength", "exif:GPSAltitude",   "exif:GPSLatitude",    "tiff:ImageLength",
        "tiff:Orientation", "xmpMM:DocumentID",   "xmpMM:InstanceID",    "exif:ExposureTime",
        "exif:GPSLongitude", "exif:GPSAltitudeRef", "exif:ISOSpeedRatings", "exif:DateTimeOriginal",
        "exif:DateTimeDigitized", "Iptc4xmpExt:DigImageGUID", "xmpMM:OriginalDocumentID",
    };
    return fields;
}

void loadFullMetadata(URLNode file, URLNode sidecar, XMPMetadataHandler& handler)
{
    // The file is read before the sidecar. The callbacks here store with insert_or_assign, so of
    // two values delivered for one key the later one stays.
    if (file)
        readFileItself(file, handler);
    if (sidecar) {
        if (auto text = readSidecarFile(sidecar))
            parseXMPText(*text, sidecar.toString(), handler);
    }
    // Called once, after both sources, and also when either node is null.
    handler.finalize();
}

XMPFields loadFullMetadata(URLNode file, MetadataAccess& access)
{
    URLNode sidecar = access.getXMPSidecar(file, false);
    XMPFields result;
    XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
        try {
            result.insert_or_assign(std::string(key), value());
        } catch (const std::exception& error) {
            metadataIOLog.warn("Failed to process XMP metadata field {} - setting to unknown: {}", key, error.what());
            // The key is kept with an unknown value, so the caller can tell a field that failed
            // from one that is absent.
            result.insert_or_assign(std::string(key), XMPValue::of<XMPValue::Kind::unknown>(XMPUnknownNode{}));
        }
        return true;
    });
    loadFullMetadata(file, sidecar, handler);
    return result;
}

void makeKeywordsConsistent(std::vector<std::string>& keywords, std::vector<std::string>& hierarchical)
{
    const std::size_t entryCount = keywords.size();
    // A snapshot of the keywords as given, so that levels appended below are not mistaken for the
    // caller's own.
    const std::unordered_set<std::string, KeyedHash> entry(keywords.begin(), keywords.end());
    std::unordered_set<std::string, KeyedHash> seen;
    std::unordered_set<std::string, KeyedHash> appended;
    // With keywords "beach", "sky" and the path "places|beach|north", this loop appends "places"
    // and "north" to the keywords. The next loop finds "beach" among the levels seen and adds just
    // "sky" to the paths.
    for (const auto& path : hierarchical) {
        for (auto& level : splitLevels(path)) {
            if (!entry.contains(level) && !appended.contains(level)) {
                keywords.push_back(level);
                appended.insert(level);
            }
            // Moved last, because the tests and copies above still need the text.
            seen.insert(std::move(level));
        }
    }
    // In the keywords' own order, once each.
    for (std::size_t i = 0; i < entryCount; ++i) {
        if (seen.insert(keywords[i]).second)
            hierarchical.push_back(keywords[i]);
    }
}

void modifyXMPSidecar(URLNode sidecar, const XMPFields& fields)
{
    // The whole read-modify-write holds the sidecar's lock, off the event loop.
    runFileWork([&] {
        // Taken before the read: a change made by another holder of the lock between reading and
        // replacing would otherwise be lost.
        SidecarLock lock(sidecar);
        XMLDocument document;
        auto text = readSidecarFile(sidecar);
        // A missing, empty or whitespace-only sidecar counts as blank and starts from an empty
        // document. Other text must parse, and the throw comes before the file is replaced.
        bool blank = !text || std::all_of(text->begin(), text->end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\r' || c == '\n';
        });
        if (!blank && !parseXMLString(document, *text, sidecar.toString()))
            throw std::runtime_error("The XMP sidecar '" + sidecar.toString() +
                                     "' cannot be read as XML; it was left unchanged");
        // The fields are written into the parsed document, not a fresh one, so the sidecar's
        // existing content is the starting point.
        writeXMP(document, fields);
        replaceSidecarFile(sidecar, document.toString());
    });
}

// Fills in missing ids in `xmp` and returns just those it added, which lets the caller skip the
// write when there are none. With no ids present, the three share one new guid; with only a
// document id D, the other two become D.
XMPFields manifestDocumentID(XMPFields& xmp)
{
    XMPFields added;
    XMPValue documentID;
    if (auto found = xmp.find("xmpMM:DocumentID"); found != xmp.end()) {
        documentID = found->second;
    } else {
        documentID = XMPValue::guid(uuidToString(randomUuid()));
        xmp.emplace("xmpMM:DocumentID", documentID);
        added.emplace("xmpMM:DocumentID", documentID);
    }
    for (const char* key : {"xmpMM:InstanceID", "xmpMM:OriginalDocumentID"}) {
        if (!xmp.contains(key)) {
            xmp.emplace(key, documentID);
            added.emplace(key, documentID);
        }
    }
    return added;
}

void manifestDocumentID(URLNode file, MetadataAccess& access, XMPFields& xmp)
{
    URLNode sidecar = access.getXMPSidecar(file, false);
    {
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
            try {
                // The value is evaluated before the map is touched, so a field that throws leaves
                // any earlier entry for its key as it was.
                xmp.insert_or_assign(std::string(key), value());
            } catch (const std::exception&) {
                metadataIOLog.warn("Failed to parse metadata field {}", key);
            }
            return true;
        });
        loadFullMetadata(file, sidecar, handler);
    }
    XMPFields added = manifestDocumentID(xmp);
    // Returning here means that a file which already has its ids gets no new sidecar; creation is
    // requested only below.
    if (added.empty())
        return;
    sidecar = access.getXMPSidecar(file, true);
    if (!sidecar)
        throw std::runtime_error("Failed to create XMP sidecar file for " + file.toString());
    modifyXMPSidecar(sidecar, added);
    // Comes after the write, so that the owner of the files looks at the new content.
    access.checkForChanges(sidecar);
}

std::string generateXMPSidecar(URLNode file, const std::function<void(XMPFields&)>& edit)
{
    const auto& keep = sidecarFields();
    XMPFields fields;
    {
        XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue& value) {
            // Fields outside the list are skipped before their value is evaluated. Returning true
            // is the same answer as for a stored field.
            if (std::find(keep.begin(), keep.end(), key) == keep.end())
                return true;
            try {
                fields.insert_or_assign(std::string(key), value());
            } catch (const std::exception&) {
                metadataIOLog.warn("Failed to parse metadata field {}", key);
            }
            return true;
        });
        // The null sidecar limits the result to what the file itself holds.
        loadFullMetadata(file, URLNode{}, handler);
    }
    // Runs after the filter, so the caller may add fields that are not in the list, or change and
    // remove those that are.
    if (edit)
        edit(fields);
    XMLDocument document;
    writeXMP(document, fields);
    return document.toString();
}

} // namespace quillo
