/*
 * Parses a PSD or PSB front to back in the fixed order of its sections: header, colour mode data,
 * resources, layers and masks, composite. The end of each length-prefixed section is worked out
 * from its stored length, and the reader seeks there whatever it understood inside, so the next
 * section starts at the right place. Helpers report errors by throwing Failure, which the two
 * public functions turn into a status. Sizes claimed by the document are checked against the input
 * and the pixel limits before planes or images are allocated. Blending works afterwards on the
 * decoded layers alone, without the source.
 */
#include "imageio/psd/PsdReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>

#include <zlib.h>

#include "imageio/psd/PsdPixelConversion.h"

// The code writes single bytes into 0xAARRGGBB words and counts on blue lying at byte 0, which
// holds only on little-endian hosts.
static_assert(std::endian::native == std::endian::little, "pixel words are read as little-endian bytes");

namespace quillo {

namespace {

// Not derived from std::exception, so a handler for that type does not catch it. readPsd and
// blendPsdLayers catch it by name and must keep doing so, or it would reach their callers.
struct Failure {
    PsdStatus status;
};

[[noreturn]] void fail(PsdStatus status) { throw Failure{status}; }

// Byte order big-endian; every read is checked against the input's size.
class Input {
public:
    // The size is asked for once and bounds every later read. The seek makes the source agree with
    // m_position, which starts at 0, even if an earlier pass left the source elsewhere.
    explicit Input(PsdSource& source) : m_source(source), m_size(source.size())
    {
        if (!m_source.seek(0))
            fail(PsdStatus::fread_error);
    }

    std::uint64_t position() const { return m_position; }
    std::uint64_t size() const { return m_size; }
    // m_position never exceeds m_size, because read and seekTo check before they advance it, so
    // the subtraction cannot wrap.
    std::uint64_t remaining() const { return m_size - m_position; }
    // Gives 0 instead of wrapping when the position has already passed the end.
    std::uint64_t remainingTo(std::uint64_t end) const { return end > m_position ? end - m_position : 0; }

    void need(std::uint64_t count) const
    {
        if (count > remaining())
            fail(PsdStatus::fread_error);
    }

    // The source may deliver less than asked, so the loop goes on until the span is full; a
    // delivery of 0 bytes counts as failure.
    void read(std::span<std::uint8_t> out)
    {
        need(out.size());
        std::size_t done = 0;
        while (done < out.size()) {
            const auto got = m_source.read(out.subspan(done));
            if (got == 0)
                fail(PsdStatus::fread_error);
            done += got;
        }
        m_position += out.size();
    }

    std::string bytes(std::uint64_t count)
    {
        // Checked before the string is allocated, so a damaged length cannot demand more memory
        // than the input has bytes.
        need(count);
        std::string text(count, '\0');
        read({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
        return text;
    }

    std::uint8_t u8()
    {
        std::uint8_t b[1];
        read(b);
        return b[0];
    }
    std::uint16_t u16()
    {
        std::uint8_t b[2];
        read(b);
        return std::uint16_t(b[0] << 8 | b[1]);
    }
    std::uint32_t u32()
    {
        std::uint8_t b[4];
        read(b);
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
    }
    std::uint64_t u64()
    {
        // The high half is read in its own statement because C++ does not fix the order in which
        // the operands of | are evaluated.
        const std::uint64_t high = u32();
        return high << 32 | u32();
    }
    std::int16_t i16() { return std::int16_t(u16()); }
    std::int32_t i32() { return std::int32_t(u32()); }
    // A section length: 64 bits in large documents.
    std::uint64_t length(bool large) { return large ? u64() : u32(); }

    void seekTo(std::uint64_t position)
    {
        // The position just past the last byte is allowed, since a section may end exactly where
        // the input does.
        if (position > m_size || !m_source.seek(position))
            fail(PsdStatus::fread_error);
        m_position = position;
    }
    void skip(std::uint64_t count)
    {
        // Comes before the addition, so a huge count fails here and cannot wrap the sum.
        need(count);
        seekTo(m_position + count);
    }

private:
    PsdSource& m_source;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};

int maxDimension(bool large) { return large ? maxPsbDimension : maxPsdDimension; }

PsdHeader readHeader(Input& in)
{
    // The header has a fixed size of 26 bytes, and the offsets below count from its start. Bytes 6
    // to 11 are not examined.
    std::uint8_t h[26];
    in.read(h);
    const auto be16 = [&](int at) { return unsigned(h[at]) << 8 | h[at + 1]; };
    const auto be32 = [&](int at) { return std::uint32_t(be16(at)) << 16 | be16(at + 2); };
    if (std::memcmp(h, "8BPS", 4) != 0)
        fail(PsdStatus::file_signature_error);
    const auto version = be16(4);
    if (version != 1 && version != 2)
        fail(PsdStatus::file_version_error);
    PsdHeader header;
    header.large = version == 2;
    header.channels = int(be16(12));
    if (header.channels < 1 || header.channels > 56)
        fail(PsdStatus::channel_count_error);
    const auto height = be32(14);
    const auto width = be32(18);
    // The sizes are compared while still unsigned; converted to int first, a value such as
    // 0xFFFFFFFF would turn negative and pass the upper limit.
    if (width == 0 || height == 0 || width > std::uint32_t(maxDimension(header.large))
        || height > std::uint32_t(maxDimension(header.large)))
        fail(PsdStatus::invalid_image_dimension);
    header.width = int(width);
    header.height = int(height);
    header.depth = int(be16(22));
    if (header.depth != 1 && header.depth != 8 && header.depth != 16 && header.depth != 32)
        fail(PsdStatus::unsupported_depth);
    const auto mode = be16(24);
    switch (mode) {
    case 0: case 1: case 2: case 3: case 4: case 7: case 8: case 9:
        header.mode = PsdColorMode(mode);
        break;
    default:
        fail(PsdStatus::unsupported_color_mode);
    }
    // Bitmap mode and depth 1 must occur together; either one without the other is refused.
    if ((header.mode == PsdColorMode::bitmap) != (header.depth == 1))
        fail(PsdStatus::unsupported_depth);
    // Guarantees that every colour channel of the mode is stored. The composite code relies on
    // this to find channel 0 and to reach the last colour channel, where CMYK and Lab are
    // converted.
    if (header.channels < psdColourChannels(header.mode))
        fail(PsdStatus::channel_count_error);
    return header;
}

void readColourModeData(Input& in, PsdDocument& document)
{
    const auto length = in.u32();
    in.need(length);
    const auto end = in.position() + length;
    // A table shorter than 768 bytes leaves the palette empty, and psdPixelToRGB then shows
    // indices as gray. Data of other modes is skipped by the seek below.
    if (document.header.mode == PsdColorMode::indexed && length >= 768) {
        document.palette.resize(768);
        in.read(document.palette);
    }
    in.seekTo(end);
}

bool isResourceSignature(std::string_view signature)
{
    return signature == "8BIM" || signature == "MeSa" || signature == "AgHg" || signature == "PHUT"
           || signature == "DCSR";
}

// A damaged resource ends the walk; the section's own length still places
// what follows.
void readResources(Input& in, PsdResources& resources)
{
    const auto length = in.u32();
    in.need(length);
    const auto end = in.position() + length;
    // 12 bytes is the smallest resource: signature 4, id 2, empty padded name 2 and size 4.
    while (in.remainingTo(end) >= 12) {
        const auto signature = in.bytes(4);
        if (!isResourceSignature(signature))
            break;
        const auto id = in.u16();
        const auto nameLength = in.u8();
        // Length byte and name together are padded to an even count: a name of 3 bytes takes 4,
        // one of 4 takes 6. The length byte is already read, hence the - 1 below.
        const std::uint64_t namePadded = (std::uint64_t(nameLength) + 2) & ~std::uint64_t(1); // with its length byte
        if (namePadded - 1 + 4 > in.remainingTo(end))
            break;
        in.skip(namePadded - 1);
        const auto size = in.u32();
        if (size > in.remainingTo(end))
            break;
        const auto dataEnd = in.position() + size;
        switch (id) {
        case 1057: // version information
            // The flag for a real composite is the fifth byte, after a 32-bit number that is read
            // only to get past it.
            if (size >= 5) {
                in.u32();
                resources.hasVersionInfo = true;
                resources.hasRealMergedData = in.u8() != 0;
            }
            break;
        // When an id occurs twice, the later resource replaces the earlier one.
        case 1058: resources.exif1 = in.bytes(size); break;
        case 1059: resources.exif3 = in.bytes(size); break;
        case 1028: resources.iptc = in.bytes(size); break;
        case 1060: resources.xmp = in.bytes(size); break;
        case 1039: resources.icc = in.bytes(size); break;
        default: break;
        }
        // Data of odd size is followed by a pad byte. The minimum covers a last resource whose pad
        // byte is not there, and the seek also passes over data that no case read.
        in.seekTo(std::min(dataEnd + (size & 1), end));
    }
    in.seekTo(end);
}

std::uint64_t checkedPixels(std::uint64_t width, std::uint64_t height)
{
    const auto pixels = width * height;
    if (pixels > maxPsdPixels)
        fail(PsdStatus::image_too_large);
    return pixels;
}

// PackBits into `out`; a row that decodes short keeps zeros at its end.
void unpackBits(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
{
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < in.size() && o < out.size()) {
        // The control byte is signed: 0 to 127 copies the next n + 1 bytes, -1 to -127 repeats the
        // next byte 1 - n times, and -128 does nothing. So 02 10 20 30 FE 07 unpacks to 10 20 30
        // 07 07 07.
        const auto n = std::int8_t(in[i++]);
        if (n >= 0) {
            const std::size_t count = std::size_t(n) + 1;
            if (count > in.size() - i)
                fail(PsdStatus::rle_decode_error);
            // A run that overshoots the row is cut at the row's end and not treated as an error;
            // the copy never writes past out.
            const auto copied = std::min(count, out.size() - o);
            std::memcpy(out.data() + o, in.data() + i, copied);
            i += count;
            o += copied;
        } else if (n != -128) {
            if (i >= in.size())
                fail(PsdStatus::rle_decode_error);
            const std::size_t count = std::size_t(1 - n);
            const auto filled = std::min(count, out.size() - o);
            std::memset(out.data() + o, in[i++], filled);
            o += filled;
        }
    }
    std::fill(out.begin() + std::ptrdiff_t(o), out.end(), std::uint8_t(0));
}

// The fewest PackBits bytes that fill a row: runs of 128 bytes, two bytes each.
// A row table promising less cannot hold the image it claims.
std::uint64_t minPackedRow(std::uint64_t rowBytes) { return 2 * ((rowBytes + 127) / 128); }

// Deflate turns at most two bits into 258 bytes: a stream cannot expand more.
constexpr std::uint64_t maxInflateRatio = 1032;

// A zlib stream inflated one row at a time, so that nothing larger than a
// row is allocated for it. Rows after the stream's end stay zero.
class RowInflater {
public:
    // The input is borrowed, not copied, so it must outlive the inflater. The zeroed m_stream
    // selects zlib's default allocators, and the const_cast is there because next_in may be
    // declared without const; inflate only reads through it.
    explicit RowInflater(std::span<const std::uint8_t> in)
    {
        if (inflateInit(&m_stream) != Z_OK)
            fail(PsdStatus::zip_decode_error);
        m_stream.next_in = const_cast<Bytef*>(in.data());
        m_stream.avail_in = uInt(std::min<std::size_t>(in.size(), 0xFFFFFFFFu));
    }
    ~RowInflater() { inflateEnd(&m_stream); }
    // A copy would share zlib's internal state, and both destructors would then release it.
    RowInflater(const RowInflater&) = delete;
    RowInflater& operator=(const RowInflater&) = delete;

    // The stream continues where the previous call stopped, so rows must be requested in order,
    // top to bottom. A stream that ended properly leaves later rows zero, but input that runs out
    // before the end marker makes inflate return an error and fails the decode.
    void next(std::span<std::uint8_t> row)
    {
        m_stream.next_out = row.data();
        m_stream.avail_out = uInt(row.size());
        while (m_stream.avail_out > 0 && !m_ended) {
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END)
                m_ended = true;
            else if (result != Z_OK)
                fail(PsdStatus::zip_decode_error);
        }
        // avail_out still counts the bytes that were not filled, and these lie at the row's end.
        std::fill(row.end() - std::ptrdiff_t(m_stream.avail_out), row.end(), std::uint8_t(0));
    }

private:
    z_stream m_stream{};
    bool m_ended = false;
};

// Undoes the horizontal prediction of one row; "scratch" holds a row's bytes.
void undoPrediction(std::span<std::uint8_t> row, int width, int depth, std::vector<std::uint8_t>& scratch)
{
    // 16-bit differences are added as whole big-endian samples so that the carry reaches the high
    // byte: 0x00FF plus 0x0002 gives 0x0101, where adding byte by byte would give 0x0001.
    if (depth == 16) {
        for (int x = 1; x < width; ++x) {
            const unsigned previous = unsigned(row[2 * x - 2]) << 8 | row[2 * x - 1];
            const unsigned delta = unsigned(row[2 * x]) << 8 | row[2 * x + 1];
            const unsigned value = (previous + delta) & 0xFFFF;
            row[2 * x] = std::uint8_t(value >> 8);
            row[2 * x + 1] = std::uint8_t(value);
        }
        return;
    }
    // Other depths add byte by byte modulo 256, so 250 followed by a difference of 10 gives 4. At
    // depth 32 the sum runs on across the plane borders, so it must be finished before the planes
    // are interleaved.
    for (std::size_t i = 1; i < row.size(); ++i)
        row[i] = std::uint8_t(row[i] + row[i - 1]);
    if (depth == 32) {
        // The bytes of each sample were stored as four planes.
        scratch.assign(row.begin(), row.end());
        // With width 3 the planes start at 0, 3, 6 and 9, so sample 1 is gathered from bytes 1, 4,
        // 7 and 10. The scratch copy is needed because the row is overwritten meanwhile.
        for (int x = 0; x < width; ++x)
            for (int b = 0; b < 4; ++b)
                row[4 * x + b] = scratch[std::size_t(b) * std::size_t(width) + std::size_t(x)];
    }
}

// One layer channel into "plane" as 8-bit values. The plane is allocated
// only once the stored data is known to be able to fill it.
void decodeChannel(Input& in, std::uint64_t end, int compression, int width, int height, int depth, bool large,
                   std::vector<std::uint8_t>& plane)
{
    const auto rowBytes = psdRowBytes(width, depth);
    const auto pixels = checkedPixels(std::uint64_t(width), std::uint64_t(height));
    std::vector<std::uint8_t> stored;
    // Each compression case calls this only after its own size checks have passed. stored holds
    // one raw row and is reused for all of them.
    const auto allocate = [&] {
        stored.resize(rowBytes);
        plane.assign(pixels, 0);
    };
    const auto deliver = [&](int y) {
        psdRowTo8Bit(stored, width, depth, plane.data() + std::uint64_t(y) * unsigned(width));
    };
    switch (compression) {
    case 0:
        if (rowBytes * std::uint64_t(height) > in.remainingTo(end))
            fail(PsdStatus::fread_error);
        allocate();
        for (int y = 0; y < height; ++y) {
            in.read(stored);
            deliver(y);
        }
        break;
    case 1: {
        // Each row has its packed length in a table ahead of the data, with entries of 2 bytes in
        // PSD and 4 in PSB.
        const std::uint64_t entry = large ? 4 : 2;
        if (entry * std::uint64_t(height) > in.remainingTo(end))
            fail(PsdStatus::fread_error);
        std::vector<std::uint32_t> counts(static_cast<std::size_t>(height));
        std::uint64_t total = 0;
        for (auto& count : counts) {
            count = large ? in.u32() : in.u16();
            // A row of 300 bytes needs at least three runs, so a count under 6 is refused before
            // the plane is allocated.
            if (count < minPackedRow(rowBytes))
                fail(PsdStatus::rle_decode_error);
            total += count;
        }
        if (total > in.remainingTo(end))
            fail(PsdStatus::fread_error);
        allocate();
        std::vector<std::uint8_t> packed;
        for (int y = 0; y < height; ++y) {
            packed.resize(counts[std::size_t(y)]);
            in.read(packed);
            unpackBits(packed, stored);
            deliver(y);
        }
        break;
    }
    case 2:
    case 3: {
        const auto available = in.remainingTo(end);
        // Sets an upper bound on what the stored bytes can expand to: 1000 of them yield at most
        // 1,032,000. A larger claim fails before any memory is taken.
        if (rowBytes * std::uint64_t(height) > available * maxInflateRatio)
            fail(PsdStatus::zip_decode_error);
        std::vector<std::uint8_t> packed(available);
        in.read(packed);
        allocate();
        RowInflater inflater(packed);
        std::vector<std::uint8_t> scratch;
        for (int y = 0; y < height; ++y) {
            inflater.next(stored);
            // Prediction starts afresh in each row, so a row can be undone as soon as it is
            // inflated and before it is reduced to 8 bits.
            if (compression == 3)
                undoPrediction(stored, width, depth, scratch);
            deliver(y);
        }
        break;
    }
    default:
        fail(PsdStatus::unsupported_compression);
    }
}

// The fill gives the starting state: opaque black for a composite, fully transparent for blending.
// Too many pixels and a failed allocation both end as image_too_large.
PsdPixels allocatePixels(int width, int height, std::uint32_t fill)
{
    PsdPixels pixels;
    const auto count = checkedPixels(std::uint64_t(width), std::uint64_t(height));
    pixels.words.reset(new (std::nothrow) std::uint32_t[count]);
    if (!pixels.words)
        fail(PsdStatus::image_too_large);
    std::fill_n(pixels.words.get(), count, fill);
    pixels.width = width;
    pixels.height = height;
    return pixels;
}

// Byte of a 0xAARRGGBB word in memory: blue 0, green 1, red 2, alpha 3.
void storeChannel(PsdPixels& pixels, int y, const std::uint8_t* row, int byteIndex)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels.words.get() + std::uint64_t(y) * unsigned(pixels.width));
    for (int x = 0; x < pixels.width; ++x)
        bytes[4 * x + byteIndex] = row[x];
}

void storeGray(PsdPixels& pixels, int y, const std::uint8_t* row)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels.words.get() + std::uint64_t(y) * unsigned(pixels.width));
    for (int x = 0; x < pixels.width; ++x) {
        // Byte 3 is left alone, so the pixel keeps the opaque alpha of the fill until a
        // transparency channel is stored.
        bytes[4 * x] = bytes[4 * x + 1] = bytes[4 * x + 2] = row[x];
    }
}

void storeIndexed(PsdPixels& pixels, int y, const std::uint8_t* row, std::span<const std::uint8_t> palette)
{
    auto* bytes = reinterpret_cast<std::uint8_t*>(pixels.words.get() + std::uint64_t(y) * unsigned(pixels.width));
    for (int x = 0; x < pixels.width; ++x) {
        const auto rgb = psdPixelToRGB(PsdColorMode::indexed, row + x, palette);
        bytes[4 * x] = rgb[2];
        bytes[4 * x + 1] = rgb[1];
        bytes[4 * x + 2] = rgb[0];
    }
}

// Where channel c of the composite goes, or -1 when it is not used.
int compositeTarget(const PsdDocument& document, int channel)
{
    const auto mode = document.header.mode;
    const int colours = psdColourChannels(mode);
    // The composite's transparency is the channel right after the colours, and it counts only when
    // the layer count was negative. readLayersAndMasks must therefore run before this is asked.
    if (channel == colours && document.mergedHasAlpha)
        return 3;
    if (channel >= colours)
        return -1;
    switch (mode) {
    // Red is channel 0 but byte 2 in memory, so RGB channels go in reversed. CMYK and Lab keep
    // their stored order until readComposite converts them.
    case PsdColorMode::rgb: return 2 - channel;
    case PsdColorMode::cmyk:
    case PsdColorMode::lab: return channel;
    // 4 is no byte position but a marker for storeGray or storeIndexed, which fill all three
    // colour bytes from the one channel.
    default: return 4; // one gray or palette channel
    }
}

// Where the composite's channels lie, each used one checked to lie inside
// the input and to be able to fill the image.
struct CompositeLayout {
    int compression = 0;
    int lastUsed = -1;
    // One entry more than there are channels: entry c + 1 is also the end of channel c.
    std::vector<std::uint64_t> channelStart;
    // Packed row lengths, all rows of channel 0 first, then those of channel 1 and so on; empty
    // for uncompressed data.
    std::vector<std::uint32_t> counts;
};

CompositeLayout layOutComposite(Input& in, const PsdDocument& document)
{
    // Expects the input at the start of the composite section, where readLayersAndMasks leaves it.
    // Compression codes other than 0 and 1 are refused here, unlike for layer channels.
    const auto& header = document.header;
    CompositeLayout layout;
    layout.compression = in.u16();
    const auto height = header.height;
    const auto rowBytes = psdRowBytes(header.width, header.depth);
    const int channels = header.channels;
    auto& channelStart = layout.channelStart;
    auto& counts = layout.counts;
    channelStart.resize(std::size_t(channels) + 1);
    for (int c = 0; c < channels; ++c)
        if (compositeTarget(document, c) >= 0)
            layout.lastUsed = c;
    if (layout.compression == 0) {
        const auto plane = rowBytes * std::uint64_t(height);
        for (int c = 0; c <= channels; ++c)
            channelStart[std::size_t(c)] = in.position() + plane * std::uint64_t(c);
    } else if (layout.compression == 1) {
        const std::uint64_t entry = header.large ? 4 : 2;
        // The table lists the rows of every channel, used or not, so all of it must be read to
        // find where the data begins.
        const auto rows = std::uint64_t(channels) * std::uint64_t(height);
        in.need(entry * rows);
        counts.resize(rows);
        for (auto& count : counts)
            count = header.large ? in.u32() : in.u16();
        // Rows too short to fill the image would leave it to be allocated for nothing.
        const auto minRow = minPackedRow(rowBytes);
        std::uint64_t at = in.position();
        for (int c = 0; c < channels; ++c) {
            channelStart[std::size_t(c)] = at;
            const bool used = compositeTarget(document, c) >= 0;
            for (int y = 0; y < height; ++y) {
                const auto count = counts[std::size_t(c) * std::size_t(height) + std::size_t(y)];
                if (used && count < minRow)
                    fail(PsdStatus::rle_decode_error);
                // Rows of unused channels are not held to the minimum, but their lengths still
                // move the start of what follows.
                at += count;
            }
        }
        channelStart[std::size_t(channels)] = at;
    } else {
        fail(PsdStatus::unsupported_compression);
    }
    // Only the end of the last used channel must lie inside the input; extra channels after it may
    // be cut off. lastUsed is at least 0 here, because channel 0 has a target in every mode.
    if (channelStart[std::size_t(layout.lastUsed) + 1] > in.size())
        fail(PsdStatus::fread_error);
    return layout;
}

// Whether the stored composite could fill the canvas; the input's position is lost.
bool compositeFillsCanvas(Input& in, const PsdDocument& document)
{
    // A composite that cannot be laid out is no error here, because the layers supply the picture;
    // the answer only affects how large an area blendPsdLayers accepts.
    try {
        (void)layOutComposite(in, document);
        return true;
    } catch (const Failure&) {
        return false;
    }
}

void readComposite(Input& in, PsdDocument& document)
{
    const auto& header = document.header;
    const auto width = header.width;
    const auto height = header.height;
    const auto rowBytes = psdRowBytes(width, header.depth);
    // Every channel used lies inside the input before anything is allocated.
    const auto layout = layOutComposite(in, document);
    const auto compression = layout.compression;
    const auto lastUsed = layout.lastUsed;
    const auto& channelStart = layout.channelStart;
    const auto& counts = layout.counts;
    document.compositeFillsCanvas = true;

    // Alpha starts at 255, so a composite without a transparency channel comes out opaque.
    document.merged = allocatePixels(width, height, 0xFF000000u);
    std::vector<std::uint8_t> stored(rowBytes);
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width));
    for (int c = 0; c <= lastUsed; ++c) {
        const int target = compositeTarget(document, c);
        if (target < 0)
            continue;
        in.seekTo(channelStart[std::size_t(c)]);
        for (int y = 0; y < height; ++y) {
            if (compression == 0) {
                in.read(stored);
            } else {
                // The packed row length comes from the table by channel, then row. The buffer is
                // reused, and unpackBits always fills the whole of stored.
                packed.resize(counts[std::size_t(c) * std::size_t(height) + std::size_t(y)]);
                in.read(packed);
                unpackBits(packed, stored);
            }
            psdRowTo8Bit(stored, width, header.depth, row.data());
            if (target < 4)
                storeChannel(document.merged, y, row.data(), target);
            else if (header.mode == PsdColorMode::indexed)
                storeIndexed(document.merged, y, row.data(), document.palette);
            else
                storeGray(document.merged, y, row.data());
        }
        // CMYK and Lab land in the colour bytes as stored; convert once all
        // colour channels are in, before an alpha channel takes byte 3.
        if (c == psdColourChannels(header.mode) - 1
            && (header.mode == PsdColorMode::cmyk || header.mode == PsdColorMode::lab)) {
            auto* bytes = reinterpret_cast<std::uint8_t*>(document.merged.words.get());
            const auto count = std::uint64_t(width) * std::uint64_t(height);
            for (std::uint64_t i = 0; i < count; ++i) {
                auto* pixel = bytes + 4 * i;
                // The result is returned by value, so the same four bytes can be read as channels
                // and then overwritten with blue, green and red.
                const auto rgb = psdPixelToRGB(header.mode, pixel, document.palette);
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
                // In CMYK documents byte 3 held the black channel until now, so it has to be made
                // opaque again.
                pixel[3] = 255;
            }
        }
    }
}

bool isLayerInfoKey(std::string_view key) { return key == "Layr" || key == "Lr16" || key == "Lr32"; }

// In large documents, blocks with these keys store a 64-bit length and others a 32-bit one. A
// wrong answer would misplace every block after it.
bool hasLongLength(std::string_view key)
{
    for (std::string_view k : {"LMsk", "Lr16", "Lr32", "Layr", "Mt16", "Mt32", "Mtrn", "Alph", "FMsk", "lnk2", "FEid",
                               "FXid", "PxSD"})
        if (key == k)
            return true;
    return false;
}

struct ChannelInfo {
    // 0 and up are colour channels and -1 is transparency; data under other ids is skipped.
    int id = 0;
    // Counts the 2-byte compression code as well as the data after it.
    std::uint64_t length = 0;
};

// Marks what is drawn: visible layers that are no group markers and lie
// in no hidden group. Records run bottom to top, so walk them downwards.
void settleDrawnLayers(std::vector<PsdLayer>& layers, const std::vector<int>& sectionTypes)
{
    // A stack with one entry per open group, the innermost last. Going down, types 1 and 2 open a
    // group and type 3 closes it. For the records 3, A, hidden 1, B from the bottom up, B is
    // drawn, the group pushes true, A is left out, and 3 pops the entry.
    std::vector<bool> hiddenGroups;
    for (std::size_t i = layers.size(); i-- > 0;) {
        auto& layer = layers[i];
        const bool inHidden = !hiddenGroups.empty() && hiddenGroups.back();
        const int type = sectionTypes[i];
        if (type == 1 || type == 2) {
            // A group inside a hidden one counts as hidden even if its own flag says visible.
            hiddenGroups.push_back(inHidden || !layer.visible);
            layer.drawn = false;
        } else if (type == 3) {
            // A closing marker without an open group is tolerated.
            if (!hiddenGroups.empty())
                hiddenGroups.pop_back();
            layer.drawn = false;
        } else {
            layer.drawn = layer.visible && !inHidden;
        }
    }
}

void readLayerInfo(Input& in, std::uint64_t end, PsdDocument& document)
{
    const auto& header = document.header;
    if (in.remainingTo(end) < 2)
        return;
    int count = in.i16();
    // The sign is only a flag for the composite's transparency; the magnitude is the number of
    // layers, so -3 means three layers.
    if (count < 0) {
        document.mergedHasAlpha = true;
        count = -count;
    }
    // 34 bytes is the smallest record: rectangle 16, channel count 2, signature 4, blend key 4,
    // four single bytes and the extra length 4. The check keeps a false count from sizing the
    // vectors below.
    if (std::uint64_t(count) * 34 > in.remainingTo(end))
        fail(PsdStatus::layer_error);
    const int colours = psdColourChannels(header.mode);
    std::vector<PsdLayer> layers(static_cast<std::size_t>(count));
    std::vector<std::vector<ChannelInfo>> channels(static_cast<std::size_t>(count));
    std::vector<int> sectionTypes(std::size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        auto& layer = layers[std::size_t(i)];
        layer.rect.top = in.i32();
        layer.rect.left = in.i32();
        layer.rect.bottom = in.i32();
        layer.rect.right = in.i32();
        // The sides may have opposite signs and large values, so the difference is taken in 64
        // bits. Once it is within the limit, rect.width() and rect.height() cannot overflow. Empty
        // rectangles are allowed.
        const std::int64_t w = std::int64_t(layer.rect.right) - layer.rect.left;
        const std::int64_t h = std::int64_t(layer.rect.bottom) - layer.rect.top;
        if (w < 0 || h < 0 || w > maxDimension(header.large) || h > maxDimension(header.large))
            fail(PsdStatus::layer_error);
        const auto channelCount = in.u16();
        if (channelCount > 56)
            fail(PsdStatus::layer_error);
        // The pixel data follows only after all records, so the channel lengths are kept here for
        // the second loop.
        for (unsigned c = 0; c < channelCount; ++c) {
            ChannelInfo info;
            info.id = in.i16();
            info.length = in.length(header.large);
            channels[std::size_t(i)].push_back(info);
        }
        if (in.bytes(4) != "8BIM")
            fail(PsdStatus::layer_error);
        layer.blendMode = in.bytes(4);
        layer.opacity = in.u8();
        in.u8(); // clipping
        const auto flags = in.u8();
        // Bit 1 set means hidden: flags of 2 give an invisible layer, flags of 0 a visible one.
        layer.visible = (flags & 2) == 0;
        in.u8();
        const auto extra = in.u32();
        if (extra > in.remainingTo(end))
            fail(PsdStatus::layer_error);
        const auto extraEnd = in.position() + extra;
        // Neither block is used, but both must be stepped over to reach the name and the tagged
        // blocks behind them.
        for (int block = 0; block < 2; ++block) { // mask data, blending ranges
            if (in.remainingTo(extraEnd) < 4)
                fail(PsdStatus::layer_error);
            const auto length = in.u32();
            if (length > in.remainingTo(extraEnd))
                fail(PsdStatus::layer_error);
            in.skip(length);
        }
        if (in.remainingTo(extraEnd) >= 1) {
            // The length byte and the name are padded to a multiple of 4: a name of 3 bytes takes
            // 4 in all, one of 5 takes 8. The length byte is already consumed, hence the - 1.
            const std::uint64_t nameField = (std::uint64_t(in.u8()) + 4) & ~std::uint64_t(3);
            in.seekTo(std::min(in.position() + nameField - 1, extraEnd));
        }
        while (in.remainingTo(extraEnd) >= 12) {
            const auto signature = in.bytes(4);
            // An unknown signature ends only this walk; the seek to extraEnd still finds the next
            // record.
            if (signature != "8BIM" && signature != "8B64")
                break;
            const auto key = in.bytes(4);
            const auto length = in.u32();
            if (length > in.remainingTo(extraEnd))
                break;
            const auto blockEnd = in.position() + length;
            // The first number in this block is the section type that settleDrawnLayers uses.
            // Layers without the block keep 0 and count as ordinary layers.
            if (key == "lsct" && length >= 4)
                sectionTypes[std::size_t(i)] = int(in.u32());
            in.seekTo(blockEnd);
        }
        in.seekTo(extraEnd);
    }

    // Channel data is stored in the order of the records, so the position must advance past every
    // channel, including those that are not decoded.
    for (int i = 0; i < count; ++i) {
        auto& layer = layers[std::size_t(i)];
        const int w = layer.rect.width();
        const int h = layer.rect.height();
        layer.colour.resize(std::size_t(colours));
        for (const auto& channel : channels[std::size_t(i)]) {
            if (channel.length > in.remainingTo(end))
                fail(PsdStatus::layer_error);
            const auto channelEnd = in.position() + channel.length;
            std::vector<std::uint8_t>* plane = nullptr;
            if (channel.id >= 0 && channel.id < colours)
                plane = &layer.colour[std::size_t(channel.id)];
            else if (channel.id == -1)
                plane = &layer.alpha;
            // A channel without data, or a layer without area, leaves its plane empty.
            // blendPsdLayers reads an empty colour plane as 0 and an empty alpha plane as opaque.
            if (plane && channel.length >= 2 && w > 0 && h > 0) {
                const auto compression = in.u16();
                decodeChannel(in, channelEnd, compression, w, h, header.depth, header.large, *plane);
            }
            in.seekTo(channelEnd);
        }
    }
    settleDrawnLayers(layers, sectionTypes);
    document.layerCount = count;
    // Handed over only after every layer has been decoded, so a failure on the way leaves
    // document.layers as it was.
    document.layers = std::move(layers);
}

void readLayersAndMasks(Input& in, PsdDocument& document, bool withLayers)
{
    const bool large = document.header.large;
    const auto length = in.length(large);
    in.need(length);
    const auto end = in.position() + length;
    // The section may be empty or too short for a layer length; the document then has no layers,
    // and its composite no transparency channel.
    if (in.remainingTo(end) >= (large ? 8u : 4u)) {
        const auto infoLength = in.length(large);
        if (infoLength > in.remainingTo(end))
            fail(PsdStatus::layer_error);
        const auto infoEnd = in.position() + infoLength;
        // Without layers only the sign of the count is needed, because it tells compositeTarget
        // whether the composite has a transparency channel.
        if (withLayers)
            readLayerInfo(in, infoEnd, document);
        else if (infoLength >= 2)
            document.mergedHasAlpha = in.i16() < 0;
        in.seekTo(infoEnd);
        if (withLayers && in.remainingTo(end) >= 4) {
            const auto globalMask = in.u32();
            if (globalMask <= in.remainingTo(end)) {
                in.skip(globalMask);
                // Documents of 16 and 32 bits keep their layers in a tagged block.
                while (in.remainingTo(end) >= 12) {
                    const auto signature = in.bytes(4);
                    if (signature != "8BIM" && signature != "8B64")
                        break;
                    const auto key = in.bytes(4);
                    const auto blockLength = (large && hasLongLength(key)) ? in.u64() : in.u32();
                    if (blockLength > in.remainingTo(end))
                        break;
                    const auto blockEnd = in.position() + blockLength;
                    // Tagged blocks are consulted only while no layers have been found, so a
                    // second list cannot replace the first.
                    if (isLayerInfoKey(key) && document.layers.empty())
                        readLayerInfo(in, blockEnd, document);
                    in.seekTo(blockEnd);
                }
            }
        }
    }
    // The composite begins here, however far the walk above came.
    in.seekTo(end);
}

} // namespace

PsdStatus readPsd(PsdSource& source, PsdReadScope scope, PsdDocument& document)
{
    try {
        if (source.size() == 0)
            return PsdStatus::fread_error;
        Input in(source);
        // Clears what the caller passed in, but only after the source proved usable. If parsing
        // fails later, the document keeps whatever was read up to that point.
        document = PsdDocument{};
        document.header = readHeader(in);
        readColourModeData(in, document);
        readResources(in, document.resources);
        // Stops before the layers, so header and resources can be had even from a document whose
        // pixel data is damaged.
        if (scope == PsdReadScope::metadata)
            return PsdStatus::done;
        readLayersAndMasks(in, document, scope == PsdReadScope::document);
        // With layers the picture is composed from them; the composite is not read.
        if (scope == PsdReadScope::composite || document.layers.empty())
            readComposite(in, document);
        else
            document.compositeFillsCanvas = compositeFillsCanvas(in, document);
        return PsdStatus::done;
    } catch (const Failure& failure) {
        return failure.status;
    } catch (const std::bad_alloc&) {
        // Covers allocations that pass the checks but exceed the memory at hand.
        return PsdStatus::image_too_large;
    }
}

PsdStatus blendPsdLayers(PsdDocument& document, PsdRect area)
{
    const auto& header = document.header;
    // The area is cut to the canvas, so blendedArea can be smaller than requested; callers must go
    // by it or pass an area that already fits.
    area.left = std::max(area.left, 0);
    area.top = std::max(area.top, 0);
    area.right = std::min(area.right, header.width);
    area.bottom = std::min(area.bottom, header.height);
    if (area.empty())
        return PsdStatus::blend_empty_rect;
    const auto pixels = std::uint64_t(area.width()) * std::uint64_t(area.height());
    // Layers may cover little of a huge canvas, so the canvas size alone does not justify a large
    // buffer. Above maxPsdUnbackedBlendPixels the document must also hold a composite able to fill
    // the canvas.
    if (pixels > maxPsdBlendPixels || (pixels > maxPsdUnbackedBlendPixels && !document.compositeFillsCanvas))
        return PsdStatus::image_too_large;
    try {
        document.blended = allocatePixels(area.width(), area.height(), 0);
        document.blendedArea = area;
    } catch (const Failure& failure) {
        return failure.status;
    } catch (const std::bad_alloc&) {
        return PsdStatus::image_too_large;
    }
    const int colours = psdColourChannels(header.mode);
    auto* out = reinterpret_cast<std::uint8_t*>(document.blended.words.get());
    // Layers run bottom to top, and each is laid over the result so far, so the order matters.
    for (const auto& layer : document.layers) {
        if (!layer.drawn || layer.opacity == 0 || layer.rect.empty())
            continue;
        // A layer that lies wholly outside the area gives an empty range, and the loops do
        // nothing.
        const int x0 = std::max(layer.rect.left, area.left);
        const int x1 = std::min(layer.rect.right, area.right);
        const int y0 = std::max(layer.rect.top, area.top);
        const int y1 = std::min(layer.rect.bottom, area.bottom);
        const auto layerWidth = std::uint64_t(layer.rect.width());
        std::uint8_t values[4] = {0, 0, 0, 0};
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                // Layer planes are indexed from the layer's own corner, which may lie at negative
                // canvas coordinates; x and y are never less than that corner here.
                const auto at = std::uint64_t(y - layer.rect.top) * layerWidth + std::uint64_t(x - layer.rect.left);
                for (int c = 0; c < colours; ++c) {
                    const auto& plane = layer.colour[std::size_t(c)];
                    values[c] = plane.empty() ? 0 : plane[at];
                }
                const auto rgb = psdPixelToRGB(header.mode, values, document.palette);
                // The layer's opacity scales the transparency of each pixel, and a missing
                // transparency channel counts as fully opaque.
                const float sourceAlpha =
                    (layer.alpha.empty() ? 1.0f : layer.alpha[at] / 255.0f) * (layer.opacity / 255.0f);
                auto* pixel = out + 4 * (std::uint64_t(y - area.top) * unsigned(area.width()) + unsigned(x - area.left));
                const float destinationAlpha = pixel[3] / 255.0f;
                // Colours are stored without alpha multiplied in, so the weighted sum is divided
                // by the combined alpha. White at opacity 128 over opaque black has a source alpha
                // of 0.502, a combined alpha of 1 and a result of 128.
                const float alpha = sourceAlpha + destinationAlpha * (1.0f - sourceAlpha);
                // Where both source and destination are fully transparent the pixel stays as it
                // is, which also avoids dividing by zero in mix.
                if (alpha <= 0.0f)
                    continue;
                const auto mix = [&](std::uint8_t source, std::uint8_t destination) {
                    const float value = (source * sourceAlpha + destination * destinationAlpha * (1.0f - sourceAlpha)) / alpha;
                    return std::uint8_t(std::clamp(value + 0.5f, 0.0f, 255.0f));
                };
                pixel[0] = mix(rgb[2], pixel[0]);
                pixel[1] = mix(rgb[1], pixel[1]);
                pixel[2] = mix(rgb[0], pixel[2]);
                pixel[3] = std::uint8_t(std::clamp(alpha * 255.0f + 0.5f, 0.0f, 255.0f));
            }
        }
    }
    return PsdStatus::done;
}

} // namespace quillo
