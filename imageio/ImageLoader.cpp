/*
 * Turns a URL, path, open file or stream into a decoded image by narrowing each form to the next.
 * A URL is settled to one existing file and an extension, the file is wrapped in a buffered
 * stream, and the stream overload offers it to the adapters in turn. Adapter statuses go to the
 * log only, while callers get the result record, which stays empty if nothing was loaded.
 */
#include "imageio/ImageLoader.h"

#include <exception>

#include "base/storage/Storage.h"
#include "base/storage/StorageNode.h"
#include "base/storage/VFS.h"
#include "core/log/Log.h"
#include "imageio/ImageFormat.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.imageio");

// Drops at most one dot: ".jpg" becomes "jpg" and "..jpg" becomes ".jpg". The result is a view
// into the caller's characters, which must outlive it.
std::string_view withoutLeadingDot(std::string_view extension)
{
    if (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    return extension;
}

// Whole-file fallback when the storage hands out no open stream.
ImageLoadResult loadWholeFile(const StorageNode& node, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings)
{
    MemoryInputStream stream(node.readBinary(IOPriority{}));
    return loadImage(stream, extension, metadata, settings);
}

// Decodes from the open file, or from a full read of the node if opening failed. "probed" only
// selects the wording of the error message.
ImageLoadResult loadOpened(FileStream& file, const StorageNode& node, std::string_view extension,
                           MetadataSink& metadata, const ImageLoadSettings& settings, bool probed)
{
    if (!file.isOpen()) {
        try {
            // The try block covers decoding as well as reading, so a standard exception from
            // either is logged and becomes an empty result. The opened-file path below passes
            // exceptions on to the caller.
            return loadWholeFile(node, extension, metadata, settings);
        } catch (const std::exception& error) {
            if (probed)
                logger.error("loadImage: failed to open file '{}'", node.url().toString());
            else
                logger.error("loadImage: failed to open/read {}: {}", node.url().toString(), error.what());
            return {};
        }
    }
    try {
        // The FileStream overload leaves the file open, so it is closed here on both the normal
        // and the throwing path.
        ImageLoadResult result = loadImage(file, extension, metadata, settings);
        file.close();
        return result;
    } catch (...) {
        file.close();
        throw;
    }
}

} // namespace

std::string_view fileNameExtension(std::string_view fileName)
{
    // "a.tar.gz" gives "gz", while ".jpg" and "photo" give nothing. "photo." also gives an empty
    // text, since substr may start at the very end.
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return fileName.substr(dot + 1);
}

ImageLoadResult loadImage(const URL& url, MetadataSink& metadata, const ImageLoadSettings& settings)
{
    logger.debug("Load image by path: {}", url.toString());
    // Logs from its destructor, so the closing line appears on every return and also when an
    // exception leaves the function.
    struct Done {
        ~Done() { logger.debug("Load image by path done"); }
    } done;

    const std::string fileName = url.name();
    // A format set by the caller wins over the file name: "photo.png" with ".jpg" in the settings
    // is loaded as "jpg".
    std::string extension(withoutLeadingDot(settings.formatExtension));
    if (extension.empty())
        extension = fileNameExtension(fileName);

    if (!extension.empty()) {
        const StorageNode node = lookupFileNode(url);
        if (!node)
            return {};
        FileStream file = node.open(FileMode::read, settings.ioPriority);
        return loadOpened(file, node, extension, metadata, settings, false);
    }

    // For "photo" this looks up "photo.jpg", then "photo.jpeg" and so on beside it. The first node
    // found settles the matter: if it can't be opened or decoded, later candidates aren't tried.
    for (std::string_view candidateExtension : imageProbeExtensions) {
        const URL candidate = url.parent().withSegment(fileName + "." + std::string(candidateExtension));
        const StorageNode node = lookupFileNode(candidate);
        if (!node)
            continue;
        FileStream file = node.open(FileMode::read, settings.ioPriority);
        logger.debug("Loading with added extension: {}", candidate.toString());
        return loadOpened(file, node, candidateExtension, metadata, settings, true);
    }
    logger.error("loadImage: no file with a known image extension found: {}", url.toString());
    return {};
}

ImageLoadResult loadImage(const VirtualPath& path, MetadataSink& metadata, const ImageLoadSettings& settings)
{
    return loadImage(buildVFSURL(path, -1), metadata, settings);
}

ImageLoadResult loadImage(FileStream& file, std::string_view extension, MetadataSink& metadata,
                          const ImageLoadSettings& settings)
{
    BufferedInputStream buffered(file);
    return loadImage(buffered, extension, metadata, settings);
}

ImageLoadResult loadImage(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                          const ImageLoadSettings& settings)
{
    extension = withoutLeadingDot(extension);
    ImageLoadResult result;
    for (const ImageFormatEntry& format : imageFormatChain()) {
        logger.verboseDebug("Try to load image ({}) with {}", extension, format.name);
        const ImageIOStatus status = format.load(stream, extension, metadata, settings, result);
        logger.verboseDebug("Image load result: {} (image={})", imageIOStatusName(status), bool(result.image));
        if (status != ImageIOStatus::unsupportedFormat) {
            logger.debug("Image load result for {} with {}: {}", extension, format.name, imageIOStatusName(status));
            return result;
        }
        // The adapter may have read ahead before declining, and the next one expects the stream at
        // the start of the data.
        stream.seek(0);
    }
    logger.debug("No image load handler found that supports {}", extension);
    return result;
}

} // namespace quillo
