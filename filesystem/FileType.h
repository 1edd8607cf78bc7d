#pragma once
// File kinds and image classes, decided by the file name's extension alone.
#include <cstdint>
#include <string_view>

namespace quillo {

enum class FileType : std::int32_t { image = 0, movie = 1, audio = 2, document = 3, xmp = 4, unknown = 5 };

enum class ImageFileClass : std::int32_t { other = 0, raw = 1, jpeg = 2, tiff = 3, photoshop = 4 };

// segment: the encoded name of a path's last segment ("IMG_0001.JPG").
// The extension is matched lower-cased, without decoding percent escapes.
FileType getFileType(std::string_view segment);
ImageFileClass getImageFileClass(std::string_view segment);
// Images and movies; audio, documents and XMP files are not media.
bool isMediaFile(std::string_view segment);

} // namespace quillo
