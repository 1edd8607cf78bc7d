/*
 * Turns a description of an image, held in plain structs, into the bytes of a Photoshop file
 * returned as a string. A static call copies the description into a short-lived writer, which
 * appends the sections in file order. Sections that start with their length are first built in
 * strings of their own, so the length is known when it is written. Samples go from plane to packed
 * row and then into raw, PackBits or zip data. Bit depth and the large-format flag, read from the
 * shared copy, set the sample size and the width of length fields.
 */
#pragma once
// Writes small Photoshop documents for tests, fuzz seeds and benchmarks:
// header, colour mode data, a few image resources, optional layers and the
// composite, raw or PackBits-compressed; layer channels also zip-compressed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

namespace quillo::test {

// Sample planes hold stored values: 0..255 at 8 bits, 0..65535 at 16 bits,
// float bits at 32 bits, 0 or 1 (1 = black) at 1 bit.
using PsdPlane = std::vector<std::uint32_t>;

// The right and bottom edges are exclusive: left 2 and right 5 make a layer 3 pixels wide. Unless
// the rectangle is empty, each colour plane, and alpha if present, needs width x height values in
// row order.
struct PsdTestLayer {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::uint8_t opacity = 255;
    bool visible = true;
    std::vector<PsdPlane> colour; // one plane per colour channel
    PsdPlane alpha;               // empty: no transparency channel
    int sectionType = 0;          // 1/2 group, 3 group end
};

struct PsdTestDocument {
    bool large = false;
    int width = 1;
    int height = 1;
    int depth = 8;
    int mode = 3; // 1 gray, 2 indexed, 3 RGB, 4 CMYK, 9 Lab, 0 bitmap
    // The header's channel count is the size of this list, even when its planes are empty. Three
    // empty planes thus give a three-channel document without composite samples.
    std::vector<PsdPlane> composite; // one plane per channel; empty planes: no composite data
    bool rle = false;
    // Affects layer channels only; the composite still follows rle.
    int layerZip = 0; // 2: layer channels zip-compressed, 3: with prediction; wins over rle
    std::optional<bool> realMergedData; // the version information resource; none: absent
    std::string exif1, exif3, iptc, xmp, icc;
    std::vector<std::uint8_t> palette;
    std::vector<PsdTestLayer> layers;
    // Has no effect without layers, because the count is then not written at all.
    bool mergedAlpha = false; // a negative layer count
    bool layersInTaggedBlock = false; // as "Lr16" after the global mask, the way 16-bit documents keep them
};

class PsdTestWriter {
public:
    static std::string write(const PsdTestDocument& document)
    {
        PsdTestWriter w(document);
        return w.build();
    }

    // A plane of one value.
    static PsdPlane fill(int width, int height, std::uint32_t value)
    {
        return PsdPlane(std::size_t(width) * std::size_t(height), value);
    }

private:
    explicit PsdTestWriter(const PsdTestDocument& document) : m_doc(document) {}

    // Keeps the low 8 bits and drops the rest, which lets u16 pass its value unmasked. Everything
    // above builds on this, high byte first.
    void u8(std::string& out, unsigned v) { out.push_back(char(v & 0xFF)); }
    void u16(std::string& out, unsigned v) { u8(out, v >> 8); u8(out, v); }
    void u32(std::string& out, std::uint32_t v) { u16(out, v >> 16); u16(out, v & 0xFFFF); }
    void u64(std::string& out, std::uint64_t v) { u32(out, std::uint32_t(v >> 32)); u32(out, std::uint32_t(v)); }
    // Only for the fields that grow from 4 to 8 bytes in the large format. The lengths of colour
    // mode data, image resources and layer extra data stay at 4 bytes and use u32 directly.
    void length(std::string& out, std::uint64_t v) { m_doc.large ? u64(out, v) : u32(out, std::uint32_t(v)); }

    // Gives one row as file bytes, before any compression. The row is found by offset y * width,
    // so width must be the one the plane was filled with.
    std::string row(const PsdPlane& plane, int width, int y)
    {
        std::string out;
        const auto* values = plane.data() + std::size_t(y) * std::size_t(width);
        if (m_doc.depth == 1) {
            // Rows are padded to whole bytes and the leftmost pixel is the highest bit. Ten pixels
            // with the first and last set become 0x80 0x40.
            out.assign((std::size_t(width) + 7) / 8, '\0');
            for (int x = 0; x < width; ++x)
                if (values[x])
                    out[std::size_t(x) / 8] = char(out[std::size_t(x) / 8] | (0x80 >> (x & 7)));
            return out;
        }
        for (int x = 0; x < width; ++x) {
            if (m_doc.depth == 8)
                u8(out, values[x]);
            else if (m_doc.depth == 16)
                u16(out, values[x]);
            else
                u32(out, values[x]);
        }
        return out;
    }

    // Packs one row; callers never join rows, so no run crosses a row end. "AAAB" becomes FE 'A'
    // 00 'B': repeat three times, then one literal byte. Empty input gives empty output.
    static std::string packBits(const std::string& in)
    {
        std::string out;
        std::size_t i = 0;
        while (i < in.size()) {
            std::size_t run = 1;
            while (i + run < in.size() && run < 128 && in[i + run] == in[i])
                ++run;
            // A pair of equal bytes stays in the literal, as a run of two would take two bytes
            // anyway. The header is 1 - run, so 3 is stored as -2 and the longest run, 128, as
            // -127.
            if (run >= 3) {
                out.push_back(char(1 - int(run)));
                out.push_back(in[i]);
                i += run;
                continue;
            }
            // Collects bytes until three equal ones begin, which the next round takes as a run. At
            // least one byte is always taken, since the run test has just failed at i; so the loop
            // advances and literal - 1 cannot wrap.
            std::size_t literal = 0;
            while (i + literal < in.size() && literal < 128) {
                if (i + literal + 2 < in.size() && in[i + literal] == in[i + literal + 1]
                    && in[i + literal] == in[i + literal + 2])
                    break;
                ++literal;
            }
            out.push_back(char(literal - 1));
            out.append(in, i, literal);
            i += literal;
        }
        return out;
    }

    // Compression word and data of planes written one after the other.
    std::string planes(const std::vector<PsdPlane>& list, int width, int height, bool rle, bool separate)
    {
        std::string out;
        if (!rle) {
            if (!separate || list.empty())
                u16(out, 0);
            for (const auto& plane : list) {
                if (separate && &plane != &list.front())
                    u16(out, 0);
                for (int y = 0; y < height; ++y)
                    out += row(plane, width, y);
            }
            return out;
        }
        // The packed sizes of all rows of all planes come before any packed data, hence two
        // strings filled in step. Each size takes 2 bytes, or 4 in the large format.
        std::string counts;
        std::string data;
        u16(out, 1);
        for (const auto& plane : list)
            for (int y = 0; y < height; ++y) {
                const auto packed = packBits(row(plane, width, y));
                m_doc.large ? u32(counts, std::uint32_t(packed.size())) : u16(counts, unsigned(packed.size()));
                data += packed;
            }
        return out + counts + data;
    }

    // Deltas along the row, of 16-bit samples at 16 bits; at 32 bits of the
    // bytes after they are laid out as four planes (high bytes first).
    std::string predicted(const std::string& row, int width)
    {
        // The copy gives the result its size; at 32 bits every position is then overwritten. Byte
        // b of sample x moves to b * width + x.
        std::string in = row;
        if (m_doc.depth == 32)
            for (int x = 0; x < width; ++x)
                for (int b = 0; b < 4; ++b)
                    in[std::size_t(b) * std::size_t(width) + std::size_t(x)] = row[4 * std::size_t(x) + std::size_t(b)];
        std::string out = in;
        if (m_doc.depth == 16) {
            // Differences are taken from the untouched input, and the first sample stays as it is.
            // 0x0100 followed by 0x00FF stores 0xFFFF, the difference modulo 65536.
            for (int x = width - 1; x > 0; --x) {
                const auto at = [&](int i) { return unsigned(std::uint8_t(in[2 * i])) << 8 | std::uint8_t(in[2 * i + 1]); };
                const unsigned delta = (at(x) - at(x - 1)) & 0xFFFF;
                out[2 * std::size_t(x)] = char(delta >> 8);
                out[2 * std::size_t(x) + 1] = char(delta & 0xFF);
            }
        } else {
            // Runs over the whole row, at 32 bits also across the borders between byte planes. Two
            // floats 3F800000 and 3F000000 are laid out as 3F 3F 80 00 00 00 00 00 and become 3F
            // 00 41 80 00 00 00 00.
            for (std::size_t i = 1; i < in.size(); ++i)
                out[i] = char(std::uint8_t(in[i]) - std::uint8_t(in[i - 1]));
        }
        return out;
    }

    // Prediction restarts on each row, but all rows go into a single zlib stream. The compression
    // word in front, 2 or 3, tells a reader whether to undo the prediction.
    std::string zipped(const PsdPlane& plane, int width, int height)
    {
        std::string plain;
        for (int y = 0; y < height; ++y)
            plain += m_doc.layerZip == 3 ? predicted(row(plane, width, y), width) : row(plane, width, y);
        // size goes in as the room available and comes back as the bytes used, so the string is
        // cut to it afterwards.
        uLongf size = compressBound(uLong(plain.size()));
        std::string packed(size, '\0');
        compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                 uLong(plain.size()));
        packed.resize(size);
        std::string out;
        u16(out, unsigned(m_doc.layerZip));
        return out + packed;
    }

    // Each layer channel carries its own compression word. An empty rectangle, as a group layer
    // may have, gives just that word, 0; the explicit length 2 is needed because the literal would
    // otherwise end at its first zero byte.
    std::string channelData(const PsdPlane& plane, int width, int height)
    {
        if (width <= 0 || height <= 0)
            return std::string("\0\0", 2);
        if (m_doc.layerZip)
            return zipped(plane, width, height);
        return planes({plane}, width, height, m_doc.rle, false);
    }

    // The size field holds the unpadded length, while the data is padded to an even size so that
    // the next resource starts on an even offset.
    void resource(std::string& out, unsigned id, const std::string& data)
    {
        out += "8BIM";
        u16(out, id);
        u16(out, 0); // empty name, padded
        u32(out, std::uint32_t(data.size()));
        out += data;
        if (data.size() % 2)
            out.push_back('\0');
    }

    std::string build()
    {
        std::string out = "8BPS";
        u16(out, m_doc.large ? 2 : 1);
        out.append(6, '\0');
        u16(out, unsigned(m_doc.composite.size()));
        u32(out, std::uint32_t(m_doc.height));
        u32(out, std::uint32_t(m_doc.width));
        u16(out, unsigned(m_doc.depth));
        u16(out, unsigned(m_doc.mode));

        u32(out, std::uint32_t(m_doc.palette.size()));
        out.append(m_doc.palette.begin(), m_doc.palette.end());

        std::string resources;
        // This resource is 17 bytes long, so it is stored with size 17 and one padding byte.
        if (m_doc.realMergedData) {
            std::string info;
            u32(info, 1);
            u8(info, *m_doc.realMergedData ? 1 : 0);
            u32(info, 0); // writer name, empty
            u32(info, 0); // reader name, empty
            u32(info, 1);
            resource(resources, 1057, info);
        }
        if (!m_doc.exif1.empty()) resource(resources, 1058, m_doc.exif1);
        if (!m_doc.exif3.empty()) resource(resources, 1059, m_doc.exif3);
        if (!m_doc.iptc.empty()) resource(resources, 1028, m_doc.iptc);
        if (!m_doc.xmp.empty()) resource(resources, 1060, m_doc.xmp);
        if (!m_doc.icc.empty()) resource(resources, 1039, m_doc.icc);
        u32(out, std::uint32_t(resources.size()));
        out += resources;

        std::string layerInfo;
        if (!m_doc.layers.empty()) {
            const int count = int(m_doc.layers.size());
            // The sign carries the flag: two layers with merged alpha are stored as -2, that is
            // 0xFFFE.
            u16(layerInfo, unsigned(std::uint16_t(m_doc.mergedAlpha ? -count : count)));
            std::vector<std::vector<std::string>> data;
            for (const auto& layer : m_doc.layers) {
                u32(layerInfo, std::uint32_t(layer.top));
                u32(layerInfo, std::uint32_t(layer.left));
                u32(layerInfo, std::uint32_t(layer.bottom));
                u32(layerInfo, std::uint32_t(layer.right));
                const int w = layer.right - layer.left;
                const int h = layer.bottom - layer.top;
                // Channels are encoded before the rest of the record because the record lists
                // their lengths.
                std::vector<std::string> channels;
                std::vector<int> ids;
                for (std::size_t c = 0; c < layer.colour.size(); ++c) {
                    ids.push_back(int(c));
                    channels.push_back(channelData(layer.colour[c], w, h));
                }
                if (!layer.alpha.empty()) {
                    // The transparency channel has id -1, stored as 0xFFFF.
                    ids.push_back(-1);
                    channels.push_back(channelData(layer.alpha, w, h));
                }
                u16(layerInfo, unsigned(channels.size()));
                for (std::size_t c = 0; c < channels.size(); ++c) {
                    u16(layerInfo, unsigned(std::uint16_t(ids[c])));
                    // The length includes the 2-byte compression word, so an empty channel counts
                    // 2.
                    length(layerInfo, channels[c].size());
                }
                layerInfo += "8BIMnorm";
                u8(layerInfo, layer.opacity);
                u8(layerInfo, 0);
                // Bit 1 set means hidden.
                u8(layerInfo, layer.visible ? 0 : 2);
                u8(layerInfo, 0);
                std::string extra;
                u32(extra, 0); // mask
                u32(extra, 0); // blending ranges
                u8(extra, 1);
                extra += "L";
                extra.append(2, '\0'); // name padded to 4
                if (layer.sectionType) {
                    extra += "8BIMlsct";
                    u32(extra, 4);
                    u32(extra, std::uint32_t(layer.sectionType));
                }
                // Extra data is 12 bytes, or 28 with the section block.
                u32(layerInfo, std::uint32_t(extra.size()));
                layerInfo += extra;
                data.push_back(std::move(channels));
            }
            // Channel data follows after the last record, in the same layer and channel order; a
            // reader matches the two by position alone.
            for (const auto& channels : data)
                for (const auto& channel : channels)
                    layerInfo += channel;
            // Padded before the length is taken, so the stored length counts the padding byte.
            if (layerInfo.size() % 2)
                layerInfo.push_back('\0');
        }
        std::string layersAndMasks;
        // In the tagged form the usual layer info is present with length 0, and the real one
        // follows the global mask under its own key and length.
        if (m_doc.layersInTaggedBlock) {
            length(layersAndMasks, 0);
            u32(layersAndMasks, 0); // global layer mask
            layersAndMasks += "8BIMLr16";
            length(layersAndMasks, layerInfo.size());
            layersAndMasks += layerInfo;
        } else {
            length(layersAndMasks, layerInfo.size());
            layersAndMasks += layerInfo;
            u32(layersAndMasks, 0); // global layer mask
        }
        length(out, layersAndMasks.size());
        out += layersAndMasks;

        // Planes without samples: the section's compression word only.
        if (!m_doc.composite.empty() && m_doc.composite[0].empty())
            out += std::string(2, '\0');
        else
            out += planes(m_doc.composite, m_doc.width, m_doc.height, m_doc.rle, false);
        return out;
    }

    PsdTestDocument m_doc;
};

} // namespace quillo::test
