/*
 * Splits an IPTC block into its datasets and passes each value on undecoded. The parser finds the
 * first marker, then takes a five-byte header and its value off a shrinking span until too little
 * is left. Values are reported in block order, except the two list kinds, which are gathered in
 * local strings and reported after the loop. A block that throws midway therefore never reports
 * its lists.
 */
#include "base/metadata/IPTCReader.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillo {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Record number in the high byte, dataset number in the low one: 0x0219 is record 2, dataset 25.
constexpr std::uint16_t recordVersion = 0x0200;
constexpr std::uint16_t keywords = 0x0219;
constexpr std::uint16_t supplementalCategories = 0x0214;

void appendToList(std::string& list, Bytes value)
{
    // The separator goes only between entries: "sea" and "sky" give "sea;sky".
    if (!list.empty())
        list += ';';
    list.append(reinterpret_cast<const char*>(value.data()), value.size());
}

void reportList(std::uint16_t id, const std::string& list, const ExifTagCallback& callback)
{
    if (list.empty())
        return;
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(list.data()), list.size());
    callback(ExifTagInfo{MetadataGroup::iptc, Endian::bigEndian, id, ExifFormat::ascii,
                         static_cast<std::uint32_t>(list.size()), bytes});
}

} // namespace

void parseIPTC(Bytes data, const ExifTagCallback& callback)
{
    if (data.empty())
        return;
    static constexpr std::string_view adobe = "Adobe_CM";
    // Tested before the marker search, since a chance 1C 02 inside such data would otherwise be
    // read as a dataset.
    if (data.size() >= adobe.size()
        && std::equal(adobe.begin(), adobe.end(), data.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        throw std::runtime_error("Found Adobe color management data instead of IPTC");
    static constexpr std::uint8_t start[] = {0x1C, 0x02};
    const auto found = std::search(data.begin(), data.end(), std::begin(start), std::end(start));
    if (found == data.end())
        throw std::runtime_error("Could not find start of IPTC data");

    std::string keywordList;
    std::string categoryList;
    Bytes rest = data.subspan(static_cast<std::size_t>(found - data.begin()));
    // Fewer than five bytes cannot hold a header, so a short tail ends the loop without an error.
    while (rest.size() >= 5) {
        // Only the first marker is searched for; each later one must follow directly on the
        // previous value.
        if (rest[0] != 0x1C)
            throw std::runtime_error("Invalid IPTC tag marker");
        // Both numbers are big-endian: 1C 02 19 00 03 gives id 0x0219 and length 3.
        const auto id = static_cast<std::uint16_t>(rest[1] << 8 | rest[2]);
        const std::size_t length = static_cast<std::size_t>(rest[3] << 8 | rest[4]);
        rest = rest.subspan(5);
        if (length == 0)
            continue;
        if (length > rest.size())
            throw std::runtime_error("IPTC tag value out of bounds");
        const Bytes value = rest.first(length);
        if (id == keywords) {
            appendToList(keywordList, value);
        } else if (id == supplementalCategories) {
            appendToList(categoryList, value);
        } else if (id == recordVersion) {
            // A version shorter than two bytes is dropped silently, yet its bytes are still
            // skipped below.
            if (value.size() >= 2)
                callback(ExifTagInfo{MetadataGroup::iptc, Endian::bigEndian, id, ExifFormat::int16, 1, value.first(2)});
        } else {
            callback(ExifTagInfo{MetadataGroup::iptc, Endian::bigEndian, id, ExifFormat::ascii,
                                 static_cast<std::uint32_t>(length), value});
        }
        rest = rest.subspan(length);
    }
    reportList(keywords, keywordList, callback);
    reportList(supplementalCategories, categoryList, callback);
}

} // namespace quillo
