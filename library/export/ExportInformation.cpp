/*
 * Plans an export in two steps that share one ExportedFileInformation. planExportTarget fills in
 * source, target and encoder settings; completeExportPlan needs that source and adds what depends
 * on the file's metadata. There one XMP map is given document IDs, rewritten as that of a derived
 * file and filtered into the packet, while size and orientation are read from the unfiltered map.
 */
#include "library/export/ExportInformation.h"

#include "core/text/PathText.h"

#include <array>
#include <stdexcept>

#include "base/text/Uuid.h"
#include "cache/metadataio/MetadataIO.h"
#include "filesystem/FileType.h"
#include "library/export/ExportOrientation.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/rules/QuilloFileURL.h"

namespace quillo {

namespace {

std::optional<std::int64_t> integerOf(const XMPFields& md, std::string_view key)
{
    const auto found = md.find(key);
    if (found == md.end() || !found->second.is<XMPValueTypes::integer>())
        return std::nullopt;
    return found->second.get<XMPValueTypes::integer>();
}

std::string textOf(const XMPValue& value)
{
    switch (value.kind()) {
    case XMPValueTypes::guid:
        return value.get<XMPValueTypes::guid>();
    case XMPValueTypes::text:
        return value.get<XMPValueTypes::text>();
    case XMPValueTypes::uri:
        return value.get<XMPValueTypes::uri>();
    default:
        return {};
    }
}

// Compares the part up to and including the colon as a whole, so "exif:" matches exif:FNumber but
// not exifEX:LensModel. A key without a colon matches nothing.
bool hasPrefix(std::string_view key, std::initializer_list<std::string_view> prefixes)
{
    const auto colon = key.find(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view prefix = key.substr(0, colon + 1);
    for (const auto p : prefixes)
        if (prefix == p)
            return true;
    return false;
}

} // namespace

void makeRendition(XMPFields& md, URLNode sourceURL, const std::string& renditionKind)
{
    const auto get = [&](std::string_view key) {
        const auto found = md.find(key);
        return found == md.end() ? std::string() : textOf(found->second);
    };
    // The source's IDs are read out before the entries are overwritten below. If it has DocumentID
    // A and no others, A also serves as its instance and its original: the rendition keeps A as
    // OriginalDocumentID, names A twice in DerivedFrom, and gets one fresh ID for document and
    // instance.
    const std::string srcdoc = get("xmpMM:DocumentID");
    std::string srcinst = get("xmpMM:InstanceID");
    if (srcinst.empty())
        srcinst = srcdoc;
    std::string origdoc = get("xmpMM:OriginalDocumentID");
    if (origdoc.empty())
        origdoc = srcdoc;
    md.erase(std::string("xmpMM:Ingredients"));
    const std::string fresh = uuidToString(randomUuid());
    md["xmpMM:DocumentID"] = XMPValue::guid(fresh);
    md["xmpMM:InstanceID"] = XMPValue::guid(fresh);
    md["xmpMM:OriginalDocumentID"] = XMPValue::guid(origdoc);
    md["xmpMM:DerivedFrom"] =
        XMPValue::of<XMPValueTypes::resourceRef>(XMPResourceRef{srcdoc, sourceURL.toString(), srcinst, {}});
    md["xmpMM:RenditionClass"] = XMPValue::renditionClass(renditionKind);
}

// The three partial modes keep listed namespaces alone; xmpMM: is in each list, so the IDs set by
// makeRendition survive.
XMPFields filterExportMetadata(const XMPFields& md, ExportMetadataMode mode, bool includeGPS)
{
    XMPFields kept;
    for (const auto& [key, value] : md) {
        const bool gps = key.starts_with("exif:GPS");
        bool keep = false;
        switch (mode) {
        case ExportMetadataMode::all:
            keep = includeGPS || !gps;
            break;
        case ExportMetadataMode::exifAndIPTCOnly:
            keep = hasPrefix(key, {"exif:", "dc:", "Iptc4xmpCore:", "Iptc4xmpExt:", "xmpRights:", "photoshop:",
                                   "xmpMM:"});
            break;
        case ExportMetadataMode::exifOnly:
            keep = hasPrefix(key, {"exif:", "xmpMM:"});
            break;
        case ExportMetadataMode::iptcOnly:
            keep = hasPrefix(key, {"dc:", "Iptc4xmpCore:", "Iptc4xmpExt:", "xmpRights:", "photoshop:", "xmpMM:"});
            break;
        case ExportMetadataMode::none:
            keep = false;
            break;
        }
        // GPS keys lie in the exif: namespace, so the lists above can let them through and they
        // are taken out here.
        if (mode != ExportMetadataMode::all && gps && !includeGPS)
            keep = false;
        // completeExportPlan passes the orientation on as info.reorientation; if the tag stayed as
        // well, a viewer would turn the turned pixels again.
        if (keep && key != "tiff:Orientation")
            kept.emplace(key, value);
    }
    return kept;
}

ExportedFileInformation planExportTarget(Node<FileNodeData> file, URLNode targetDirectory,
                                         const ExportSettings& settings, const FolderCounter& allocateCounter,
                                         const Metadata& cachedMetadata)
{
    // A file whose readable URL is not its own, or that has no URL, is refused here, before any
    // folder counter is drawn.
    const URLNode own = getURLNode(file);
    if (!own || getReadURLNode(file) != own)
        throw std::runtime_error("A file that is not available locally cannot be exported");

    const NodePath path = file.path();
    const std::string_view name = lastSegment(path.view());
    ExportedFileInformation info;
    info.formatExtension = getExtension(file, settings.imageFormat);

    std::string relative;
    if (!settings.filenamePattern.empty()) {
        relative = getFilenameForPattern(file, info.formatExtension, cachedMetadata, settings.filenamePattern.view(),
                                         [&](const std::string& folder) {
                                             // folder is the part of the name built so far, empty
                                             // when the variable stands in the first segment. The
                                             // start count is an offset: a counter of 4 and a
                                             // start of 10 give 14.
                                             const URLNode at = folder.empty() ? targetDirectory
                                                                               : exportTargetInside(targetDirectory,
                                                                                                    folder);
                                             return allocateCounter(at) + settings.filenameStartCount;
                                         });
    } else {
        // Cuts at the last dot: IMG_1.v2.CR2 exported as JPEG becomes IMG_1.v2.jpg, and a name
        // without a dot just gains the extension.
        const auto dot = name.rfind('.');
        relative = std::string(dot == std::string_view::npos ? name : name.substr(0, dot)) + "." + info.formatExtension;
    }

    info.source = file;
    info.target = exportTargetInside(targetDirectory, relative);
    // Goes with getExtension, which leaves files other than images their own extension.
    info.copyVerbatim = getFileType(name) != FileType::image;
    info.imageSettings.quality = settings.imageFormatQuality;
    info.imageSettings.flags = ImageSaveFlags{ImageSaveFlag::optimize, ImageSaveFlag::progressive};
    return info;
}

void completeExportPlan(ExportedFileInformation& info, const ExportSettings& settings, MetadataAccess& access)
{
    const URLNode own = getURLNode(info.source);
    const NodePath path = info.source.path();
    const std::string_view name = lastSegment(path.view());
    XMPFields md;
    // A file that is not media leaves md empty, so its source size falls back to 1 x 1 and it gets
    // no packet. For media, manifestDocumentID runs first because makeRendition derives from the
    // IDs in md.
    if (isMediaFile(name)) {
        manifestDocumentID(own, access, md);
        makeRendition(md, own, "screen");
    }

    std::int64_t width = integerOf(md, "tiff:ImageWidth").value_or(1);
    std::int64_t height = integerOf(md, "tiff:ImageLength").value_or(1);
    const XMPFields kept = filterExportMetadata(md, settings.metadataMode, !settings.excludeGPS);

    const auto orientation = integerOf(md, "tiff:Orientation").value_or(0);
    const ReorientationMode reorient = exportReorientation(orientation);
    // Swapped before sizing so that limits apply to the upright image: 6000 x 4000 with
    // orientation 6 is planned as 4000 x 6000.
    if (swapsAxes(reorient))
        std::swap(width, height);

    info.outputSize = exportOutputSize(settings, width, height);
    info.reorientation = reorient;
    info.xmpPacket.clear();
    if (!kept.empty())
        writeXMP(info.xmpPacket, kept, true);
}

ExportedFileInformation collectExportedFileInformation(Node<FileNodeData> file, URLNode targetDirectory,
                                                       const ExportSettings& settings,
                                                       const FolderCounter& allocateCounter,
                                                       const Metadata& cachedMetadata, MetadataAccess& access)
{
    // Planning first means that a refused file or target throws before the full metadata is read
    // and a sidecar possibly changed.
    ExportedFileInformation info = planExportTarget(file, targetDirectory, settings, allocateCounter, cachedMetadata);
    completeExportPlan(info, settings, access);
    return info;
}

} // namespace quillo
