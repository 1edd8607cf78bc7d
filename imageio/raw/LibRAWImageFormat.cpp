/*
 * Accepts a file by its extension alone, ignoring ASCII case, and passes accepted ones on to the
 * worker process.
 */
#include "imageio/raw/LibRAWImageFormat.h"

#include <algorithm>
#include <string>

#include "imageio/raw/RawWorkerClient.h"

namespace quillo {
namespace {

std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

bool LibRAWImageFormat::isSupportedExtension(std::string_view extension)
{
    const std::string lower = lowerAscii(extension);
    // The search relies on the table being lower case and sorted; a misplaced entry could be
    // missed. "CR2" becomes "cr2" and is found, while ".cr2" with its dot is not.
    return std::binary_search(supportedExtensions.begin(), supportedExtensions.end(), std::string_view(lower));
}

ImageIOStatus LibRAWImageFormat::load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                                      const ImageLoadSettings& settings, ImageLoadResult& result)
{
    // Refused before the stream is touched, so its position is unchanged.
    if (!isSupportedExtension(extension))
        return ImageIOStatus::unsupportedFormat;
    // LibRaw runs in a worker process: a file that crashes it must not end the server.
    return loadRawIsolated(stream, extension, metadata, settings, result);
}

} // namespace quillo
