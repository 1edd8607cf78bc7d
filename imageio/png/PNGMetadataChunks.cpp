/*
 * Finds EXIF and XMP in a PNG by walking its chunk headers, without decoding pixels. The walk
 * collects both blocks into a PNGMetadataChunks value and returns the stream to where it started;
 * delivery begins only after that, EXIF first and then XMP. EXIF passes through a filtering sink
 * that holds back the image size, while XMP goes straight to the caller's sink. Limits on the
 * number of chunks, the chunk size and the inflated size bound the work a file can cause.
 */
#include "imageio/png/PNGMetadataChunks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include <zlib.h>

#include "core/log/Log.h"
#include "imageio/MetadataDelivery.h"

namespace quillo {
namespace png_metadata_chunks {

constexpr LogChannel pngLogger("nurvel.imaging.formats.png");
constexpr std::array<std::uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view xmpKeyword = "XML:com.adobe.xmp";
// The PNG limit on a chunk's length.
constexpr std::uint32_t maxChunkLength = 0x7FFFFFFF;

// Each byte is widened before the shift; as a promoted int, a first byte of 0x80 or more would not
// fit when shifted by 24.
std::uint32_t big32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Seeks back in the destructor, so each way out of the walk restores the position, including an
// exception from a read.
struct RestorePosition {
    ImageInputStream& stream;
    std::uint64_t at;
    ~RestorePosition() { stream.seek(at); }
};

// The text of a zlib stream, or nothing when it is damaged or inflates
// beyond the metadata limit. Adds the bytes it inflated to `inflatedBytes`.
std::optional<std::string> inflated(std::string_view compressed, std::uint64_t& inflatedBytes)
{
    // Zeroed fields make zlib use its default allocator.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::array<char, 16384> buffer;
    int status = Z_OK;
    // Z_OK means more may follow. A truncated stream uses up its input and then yields
    // Z_BUF_ERROR, which ends the loop without Z_STREAM_END, so the caller gets nothing.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - z.avail_out);
        // Checked after each buffer, so out can pass the limit by at most 16384 bytes. Overwriting
        // the status rejects the text even if the stream ended in this same round; text of exactly
        // the limit is accepted.
        if (out.size() > maxPNGMetadataChunkBytes)
            status = Z_MEM_ERROR;
        else if (status == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    // Counted before the result is judged, so rejected text is included.
    inflatedBytes += out.size();
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// The terminating NUL is required and the match is exact: a longer keyword that merely begins with
// this one is refused.
bool hasXMPKeyword(std::string_view data)
{
    const auto keywordEnd = data.find('\0');
    return keywordEnd != std::string_view::npos && data.substr(0, keywordEnd) == xmpKeyword;
}

// The XMP packet of an iTXt chunk with the XMP keyword, or nothing when its
// fields or its compressed text are damaged.
std::optional<std::string> xmpOfITXt(std::string_view data, std::uint64_t& inflatedBytes)
{
    // Requires that hasXMPKeyword has accepted the data; this guarantees the 18 bytes removed
    // here, 17 of keyword and its NUL.
    data.remove_prefix(xmpKeyword.size() + 1);
    if (data.size() < 2)
        return std::nullopt;
    // The compression flag and method bytes. Method 0 is zlib's deflate, and the method matters
    // only when the flag is set.
    const bool compressed = data[0] != 0;
    const bool knownMethod = data[1] == 0;
    data.remove_prefix(2);
    for (int field = 0; field < 2; ++field) { // language tag, translated keyword
        const auto end = data.find('\0');
        if (end == std::string_view::npos)
            return std::nullopt;
        // An empty field is just its NUL, so one byte goes. After both rounds only the text is
        // left.
        data.remove_prefix(end + 1);
    }
    if (!compressed)
        return std::string(data);
    if (!knownMethod)
        return std::nullopt;
    return inflated(data, inflatedBytes);
}

// EXIF's fields without its size fields.
struct WithoutImageSize {
    // Held by reference, so the target must outlive this filter.
    MetadataSink& target;
    // The two size fields are answered with true but not forwarded; other fields return the
    // target's own answer.
    bool set(MetadataField field, std::span<const std::uint8_t> bytes, Endian endian)
    {
        if (field == metadata_fields::imageWidth || field == metadata_fields::imageLength)
            return true;
        return target.set(field, bytes, endian);
    }
};

PNGMetadataChunks readChunks(ImageInputStream& stream)
{
    const std::uint64_t start = stream.tell();
    RestorePosition restore{stream, start};
    PNGMetadataChunks found;
    // Used first for the signature and then for each chunk's length and type, which also take 8
    // bytes.
    std::array<std::uint8_t, 8> head{};
    if (stream.read(head) != head.size() || head != pngSignature)
        return found;
    std::uint64_t at = start + head.size();
    const std::uint64_t end = stream.size();
    // The first chunk with the XMP keyword is the file's XMP, whatever it
    // holds: a file of many such chunks costs one inflation.
    bool triedXMP = false;
    for (int i = 0; i < maxPNGChunks; ++i) {
        stream.seek(at);
        if (stream.read(head) != head.size())
            break;
        const std::uint32_t length = big32(head.data());
        const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
        // The check below compares what is left with the length plus 4 bytes of CRC, using a
        // minimum so that the subtraction cannot wrap. With 40 bytes left after the header, a
        // length of 36 passes and 37 ends the walk.
        const std::uint64_t dataAt = at + head.size();
        // Data and CRC inside the file.
        if (length > maxChunkLength || end - std::min(end, dataAt) < std::uint64_t(length) + 4)
            break;
        if (type == "IEND")
            break;
        // An eXIf chunk without data leaves found.exif empty, so a later one can still be taken.
        const bool exif = type == "eXIf" && found.exif.empty();
        const bool itxt = type == "iTXt" && !triedXMP;
        // A chunk over the size limit is stepped over unread and does not count as the one found.
        if ((exif || itxt) && length <= maxPNGMetadataChunkBytes) {
            std::vector<std::uint8_t> data(length);
            stream.readExactly(data);
            const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
            if (exif) {
                found.exif = std::move(data);
            } else if (hasXMPKeyword(text)) {
                triedXMP = true;
                if (auto xmp = xmpOfITXt(text, found.inflatedBytes))
                    found.xmp = std::move(*xmp);
                else
                    pngLogger.diagnostic("XMP chunk ignored: damaged, or more than {} bytes once inflated",
                                         maxPNGMetadataChunkBytes);
            }
        }
        // Steps over data and CRC in 64 bits. A first chunk at offset 8 with 13 bytes of data has
        // its data at 16 and its successor at 33.
        at = dataAt + length + 4;
    }
    // Some writers keep the JPEG marker's "Exif" prefix.
    static constexpr std::string_view exifPrefix{"Exif\0\0", 6};
    // The size test keeps the comparison inside the data. If the chunk held nothing but the
    // prefix, exif ends up empty and deliverChunks skips it.
    if (found.exif.size() >= exifPrefix.size() && std::equal(exifPrefix.begin(), exifPrefix.end(), found.exif.begin()))
        found.exif.erase(found.exif.begin(), found.exif.begin() + exifPrefix.size());
    return found;
}

void deliverChunks(ImageInputStream& stream, MetadataSink& metadata, bool withXMP)
{
    const PNGMetadataChunks chunks = readChunks(stream);
    if (!chunks.exif.empty()) {
        try {
            // Declared before the sink built on it, so it is destroyed after that sink.
            WithoutImageSize filter{metadata};
            MetadataSink exifFields(filter);
            // Only MetadataBlockError is caught, so a damaged EXIF block does not stop the XMP
            // delivery below; other exceptions leave the function.
            deliverExif(chunks.exif, exifFields);
        } catch (const MetadataBlockError& error) {
            pngLogger.warn("Failed to read EXIF data: {}", error.what());
        }
    }
    if (withXMP && !chunks.xmp.empty())
        deliverXMPPacket(chunks.xmp, metadata);
}

} // namespace png_metadata_chunks

PNGMetadataChunks readPNGMetadataChunks(ImageInputStream& stream) { return png_metadata_chunks::readChunks(stream); }

void deliverPNGMetadataChunks(ImageInputStream& stream, MetadataSink& metadata, bool withXMP)
{
    png_metadata_chunks::deliverChunks(stream, metadata, withXMP);
}

} // namespace quillo
