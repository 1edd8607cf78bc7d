#pragma once
// The camera RAW adapter, second in the loading chain: files with one of the
// RAW extensions are opened with LibRaw and delivered as their embedded
// preview or developed (at half size when that meets the size target, and
// only over the requested crop), with their TIFF and EXIF metadata and the
// fields LibRaw decodes itself.
#include <array>
#include <cstdint>
#include <string_view>

#include "imageio/ImageFormat.h"

namespace quillo {

struct LibRAWImageFormat {
    static constexpr std::string_view name = "LibRAWImageFormat";

    // Lower case, sorted by byte value.
    static constexpr std::array<std::string_view, 49> supportedExtensions = {
        "3fr", "ari", "arw", "bay", "bmq", "cap", "cine", "cr2", "cr3", "crw", "cs1", "data", "dc2",
        "dcr", "dcs", "dng", "drf", "dsc", "eip", "erf", "fff", "gpr", "ia",  "iiq", "k25", "kdc",
        "mdc", "mef", "mos", "mrw", "nef", "nrw", "obm", "orf", "pef", "ptx", "pxn", "r3d", "raf",
        "raw", "rdc", "rw2", "rwl", "rwz", "sr2", "srf", "srw", "sti", "x3f"};

    // Files up to this size are read into memory when a development may follow.
    static constexpr std::uint64_t maxInMemorySize = 0x3FFFFFF;

    static bool isSupportedExtension(std::string_view extension);

    static ImageIOStatus load(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                              const ImageLoadSettings& settings, ImageLoadResult& result);
    static ImageIOStatus save(CountedRef<const ImageBuffer> image, ImageOutputStream& stream,
                              std::string_view extension, const ImageSaveSettings& settings,
                              const MetadataMap& metadata)
    {
        return saveNotSupported(std::move(image), stream, extension, settings, metadata);
    }
};

} // namespace quillo
