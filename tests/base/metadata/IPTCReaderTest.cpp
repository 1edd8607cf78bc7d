/*
 * Feeds hand-built IPTC streams to the reader and compares the reported tags and the error text.
 * Small helpers assemble datasets byte by byte, and one wrapper runs the parser, copying each tag
 * and catching the exception. One test covers order, joining and skipping in a good stream, the
 * other the ways a stream can be broken.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/metadata/IPTCReader.h"

namespace quillo::iptc_reader_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Reported {
    std::uint16_t id;
    ExifFormat format;
    std::uint32_t count;
    std::string value;

    friend bool operator==(const Reported&, const Reported&) = default;
};

// Lets a failed comparison print ids in hex with their text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Reported& r) { return os << std::hex << r.id << " '" << r.value << "'"; }

Bytes dataset(std::uint8_t record, std::uint8_t number, std::string_view value)
{
    Bytes out = {0x1C, record, number, static_cast<std::uint8_t>(value.size() >> 8),
                 static_cast<std::uint8_t>(value.size())};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Returns the tags together with the error, because tags reported before a failure still count.
std::pair<std::vector<Reported>, std::string> read(const Bytes& data)
{
    std::vector<Reported> tags;
    std::string error;
    try {
        parseIPTC(data, [&](const ExifTagInfo& tag) {
            EXPECT_EQ(tag.group, MetadataGroup::iptc);
            EXPECT_EQ(tag.endian, Endian::bigEndian);
            // The bytes are copied, so the result doesn't depend on how long the tag's view stays
            // valid.
            tags.push_back({tag.id, tag.format, tag.count, std::string(tag.value.begin(), tag.value.end())});
            return false; // the answer does not stop the reader
        });
    } catch (const std::runtime_error& e) {
        error = e.what();
    }
    return {tags, error};
}

TEST(IPTCReaderTest, DatasetsThenJoinedLists)
{
    const Bytes data = concat({
        {0x38, 0x42, 0x49, 0x4D, 0x04, 0x04}, // an image-resource header before the data
        dataset(2, 0, std::string_view("\0\4", 2)),
        dataset(2, 25, "a"),
        dataset(2, 5, "Title"),
        dataset(2, 20, "cat"),
        dataset(2, 25, "b"),
        dataset(2, 10, "5"),
        dataset(2, 90, ""),
        dataset(1, 90, "\x1B%G"),
        {0x1C, 2, 5}, // too short to be a dataset
    });
    const auto [tags, error] = read(data);
    EXPECT_EQ(error, "");
    // An id is the record times 256 plus the number: record 1, number 90 gives 0x015A. List
    // datasets are held back and follow the others, "a" and "b" joined as "a;b", even a list of
    // one like "cat". The empty city isn't reported.
    const std::vector<Reported> expected = {
        {0x0200, ExifFormat::int16, 1, std::string("\0\4", 2)},
        {0x0205, ExifFormat::ascii, 5, "Title"},
        {0x020A, ExifFormat::ascii, 1, "5"},
        {0x015A, ExifFormat::ascii, 3, "\x1B%G"},
        {0x0219, ExifFormat::ascii, 3, "a;b"},
        {0x0214, ExifFormat::ascii, 3, "cat"},
    };
    EXPECT_EQ(tags, expected);
}

TEST(IPTCReaderTest, Errors)
{
    struct Case {
        Bytes data;
        std::string error;
        std::size_t reported;
    };
    // The last column counts the tags seen before the error: a good first dataset is still
    // delivered when the second has a wrong marker or claims 9 bytes with only 1 left.
    const Case cases[] = {
        {{}, "", 0},
        {concat({{'A', 'd', 'o', 'b', 'e', '_', 'C', 'M'}, dataset(2, 5, "x")}),
         "Found Adobe color management data instead of IPTC", 0},
        {{0x1C, 0x01, 0x00, 0x00, 0x00}, "Could not find start of IPTC data", 0},
        {concat({dataset(2, 5, "x"), {0x1D, 2, 5, 0, 0}}), "Invalid IPTC tag marker", 1},
        {concat({dataset(2, 5, "x"), {0x1C, 2, 5, 0, 9, 'a'}}), "IPTC tag value out of bounds", 1},
        {dataset(2, 0, "\1"), "", 0}, // a record version shorter than two bytes is skipped
    };
    for (const Case& c : cases) {
        const auto [tags, error] = read(c.data);
        EXPECT_EQ(error, c.error) << testing::PrintToString(c.data);
        EXPECT_EQ(tags.size(), c.reported) << testing::PrintToString(c.data);
    }
}

} // namespace
} // namespace quillo::iptc_reader_test
