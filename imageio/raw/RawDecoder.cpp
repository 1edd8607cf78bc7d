/*
 * Loads one RAW picture with LibRaw: opens it from memory or through the stream callbacks, sets
 * the development parameters, then takes an embedded preview or develops the sensor data. Order
 * matters. The EXIF handler must be in place before opening, because fields arrive while LibRaw
 * parses; the parameters depend on sizes and sensor data known only after opening; and the
 * completion of metadata comes last, as it fills only gaps. LibRaw's error codes and decoding
 * failures turn into statuses, while a failure of the caller's metadata handler is rethrown.
 */
#include "imageio/raw/RawDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include <libraw/libraw.h>

#include "imageio/raw/LibRAWImageFormat.h"
#include "imageio/raw/LibRawStream.h"
#include "imageio/raw/RawDevelopment.h"
#include "imageio/raw/RawLog.h"
#include "imageio/raw/RawMetadataCompletion.h"
#include "imageio/raw/RawMetadataReader.h"
#include "imageio/raw/RawMetadataSink.h"
#include "imageio/raw/RawPixels.h"
#include "imageio/raw/RawPreview.h"

namespace quillo {
namespace {

// One LibRaw handle and the file bytes it reads, released together: the
// bytes only after the handle is closed.
class LibRawHandle {
public:
    // May give null; loadRawInProcess() checks get() before any other use.
    LibRawHandle() : m_data(libraw_init(0)) {}
    ~LibRawHandle()
    {
        if (m_data) {
            libraw_recycle(m_data);
            libraw_close(m_data);
        }
        std::free(m_buffer);
    }
    // A copy would close the same handle and free the same buffer twice.
    LibRawHandle(const LibRawHandle&) = delete;
    LibRawHandle& operator=(const LibRawHandle&) = delete;

    libraw_data_t* get() const { return m_data; }
    // The handle keeps ownership, so the caller must not free the result. Call it once per handle,
    // since the pointer is overwritten. At least one byte is asked for because malloc(0) may
    // return null, which would pass for a lack of memory.
    void* takeBuffer(std::size_t size)
    {
        m_buffer = std::malloc(std::max<std::size_t>(size, 1));
        return m_buffer;
    }

private:
    libraw_data_t* m_data;
    void* m_buffer = nullptr;
};

// The maker's name sits in a fixed array, so strnlen bounds the search for its end.
bool isPanasonic(const libraw_data_t& data)
{
    const char* make = data.idata.normalized_make;
    return std::string_view(make, strnlen(make, sizeof data.idata.normalized_make)) == "Panasonic";
}

// Rounds up: 4001 x 3000 gives 2001 x 1500.
Vector2i halfSizeOf(Vector2i size) { return {(size.x() + 1) / 2, (size.y() + 1) / 2}; }

// The result of a development: sizes and crop at the scale it ran at.
void describeDevelopment(ImageLoadResult& result, const RawDevelopment& development, Vector2i sz)
{
    // The size LibRaw really produced, which also sets the extent of the crop below.
    const Vector2i tileSize = result.image->size();
    if (development.crop.isEmpty()) {
        result.uncroppedSize = tileSize;
        result.cropRect = {{0, 0}, tileSize};
        return;
    }
    // The crop is kept in full-size coordinates, so its origin is halved to match the image. For
    // 6000 x 4000 and a crop from (101, 50), a half-size run gives an uncropped size of 3000 x
    // 2000 and an origin of (50, 25).
    const bool half = development.halfSize;
    result.uncroppedSize = half ? halfSizeOf(sz) : sz;
    const Vector2i origin = half ? Vector2i{development.crop.mins.x() / 2, development.crop.mins.y() / 2}
                                 : development.crop.mins;
    result.cropRect = Recti::fromSize(origin, tileSize);
}

// Two results come back: the status covers reading and allocating, while LibRaw's own code goes to
// "error" with status ok. The caller has to check both.
ImageIOStatus openFile(LibRawHandle& handle, ImageInputStream& stream, const ImageLoadSettings& settings,
                       libraw_abstract_datastream_t& record, int& error)
{
    libraw_data_t* data = handle.get();
    // The read into the buffer below takes the whole file from the current position.
    stream.seek(0);
    const std::uint64_t size = stream.size();
    if (size <= LibRAWImageFormat::maxInMemorySize && settings.isAllowed(ImageRepresentation::full)) {
        // LibRaw's many small reads while unpacking then hit memory.
        if (const auto bytes = stream.contiguousBytes(); bytes && bytes->size() == size) {
            // LibRaw goes on reading these bytes after the call, without a copy of its own, so
            // they must stay valid until the handle is closed.
            error = libraw_open_buffer(data, const_cast<std::uint8_t*>(bytes->data()), bytes->size());
            return ImageIOStatus::ok;
        }
        void* buffer = handle.takeBuffer(static_cast<std::size_t>(size));
        if (!buffer) {
            rawLog.error("Failed to allocate {} bytes for a RAW file", size);
            return ImageIOStatus::error;
        }
        try {
            stream.readExactly({static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(size)});
        } catch (const std::exception& failure) {
            rawLog.failure(LogLevel::debug, "Failed to read RAW file", failure);
            return ImageIOStatus::ioError;
        }
        error = libraw_open_buffer(data, buffer, static_cast<std::size_t>(size));
        return ImageIOStatus::ok;
    }
    LibRawStream::create(stream, record);
    error = libraw_open_datastream(data, &record);
    return ImageIOStatus::ok;
}

} // namespace

ImageIOStatus loadRawInProcess(ImageInputStream& stream, std::string_view extension, MetadataSink& metadata,
                               const ImageLoadSettings& settings, ImageLoadResult& result)
{
    const bool takesFields = metadata.wantsMetadata();
    MHW mh(metadata);
    // Declared after mh and the stream record: LibRaw may use both until the
    // handle is closed.
    libraw_abstract_datastream_t record{};
    LibRawHandle handle;
    libraw_data_t* data = handle.get();
    if (!data) {
        rawLog.error("Failed to create a LibRaw handle");
        return ImageIOStatus::error;
    }
    // Has to precede openFile(), during which LibRaw reports the fields.
    if (takesFields)
        libraw_set_exifparser_handler(data, &onRawExifField, &mh);

    int openError = 0;
    if (const ImageIOStatus status = openFile(handle, stream, settings, record, openError);
        status != ImageIOStatus::ok)
        return status;
    // A failure of the caller's handler inside LibRaw's parsing goes on now.
    mh.rethrowFailure();
    if (openError != 0) {
        rawLog.debug("Failed to open RAW file: {}", openError);
        return ImageIOStatus::unsupportedFormat;
    }

    const Vector2i sz{data->sizes.width, data->sizes.height};
    RawDevelopmentRequest request;
    request.size = sz;
    request.xtrans = isXTrans(data->idata);
    request.sizeTarget = settings.sizeTarget;
    request.cropRect = settings.cropRect;
    request.color = settings.colorFormat == ColorFormat::sRGB ? RawOutputColor::srgb : RawOutputColor::razezozRGB;
    const RawDevelopment development = chooseRawDevelopment(request);
    applyRawDevelopment(*data, development);

    // For this maker the embedded preview is also a source of metadata, so it is read even when no
    // preview picture is wanted.
    const bool mdInPreview = takesFields && isPanasonic(*data);
    const bool loadPreview =
        settings.isAllowed(ImageRepresentation::thumbnail) || settings.isAllowed(ImageRepresentation::preview);
    try {
        if (loadPreview) {
            if (mdInPreview) {
                MetadataSink previewMetadata(mh);
                loadRawPreview(*data, sz, settings, result, previewMetadata);
            } else {
                // Fields found in other makers' previews are dropped and do not mix with those of
                // the file itself.
                MetadataSink none(NullMetadataHandler::inst);
                loadRawPreview(*data, sz, settings, result, none);
            }
        }
        // Development is the fallback, run only when the preview step left no image.
        if (!result.image && settings.isAllowed(ImageRepresentation::full)) {
            // Matches the output depth chosen for the development: 8 bits for sRGB, 16 bits linear
            // otherwise.
            const RawSampleForm form =
                settings.colorFormat == ColorFormat::sRGB ? RawSampleForm::asDecoded : RawSampleForm::halfFloat;
            result.image = developRawImage(*data, form);
            describeDevelopment(result, development, sz);
            // Given at full scale, so a half-size result is not compared. A mismatch is only
            // logged, and the image is kept.
            const Vector2i expected = development.crop.isEmpty() ? sz : development.crop.extents();
            if (!development.halfSize && !(result.image->size() == expected))
                rawLog.debug("RAW image ({}) had different size ({} {}) than anticipated ({} {})", extension,
                             result.image->size().x(), result.image->size().y(), expected.x(), expected.y());
        }
    } catch (const std::runtime_error& error) {
        rawLog.debug("Error decoding RAW image: {}", error.what());
        return ImageIOStatus::formatError;
    } catch (const std::bad_alloc&) {
        rawLog.error("Out of memory while decoding a RAW image");
        return ImageIOStatus::error;
    }
    // Without a picture the caller still learns its full size.
    if (!result.image)
        result.uncroppedSize = sz;

    if (takesFields) {
        // The preview was not visited above, so its fields are still to be read. Allowing no
        // representation makes this a pass for metadata; after a preview load it would hand on the
        // same fields twice.
        if (mdInPreview && !loadPreview) {
            ImageLoadSettings metadataOnly;
            metadataOnly.maxRepresentation = ImageRepresentation::none;
            MetadataSink previewMetadata(mh);
            loadRawPreview(*data, sz, metadataOnly, result, previewMetadata);
        }
        // Has to come after the fields of file and preview, because it consults mh.have_gps and
        // mh.have_lens.
        completeRawMetadata(*data, sz, mh);
    }
    return ImageIOStatus::ok;
}

} // namespace quillo
