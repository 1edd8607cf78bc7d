/*
 * Supplies the data shared by the tests that read and write SDLang text: fixed node IDs, tick
 * arithmetic and three catalog contents whose expected text lies in the golden folder.
 * catalogFixtures() builds a summary and records for each file, goldenPath() turns the fixture's
 * fileName into a path and readFile() loads the text found there. The writer tests turn the
 * fixtures into that text and the reader tests turn the text back into the fixtures, so a value
 * changed here needs new golden files too.
 */
#pragma once
// Records and summaries of the three catalog file kinds, written to the
// golden files beside this header.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/math/CivilDate.h"
#include "librarybase/serialize/SerializedNode.h"
#include "librarybase/serialize/sdlang/CatalogSummary.h"

namespace quillo::test {

// The texts have 26 characters, the length that parsing a node ID demands, and differ only in the
// last one. Some tests spell the same texts out in their expected output, fileA ending in C for
// instance, so a new value here must be carried over there.
inline const NodeID rootID = NodeID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6XA");
inline const NodeID eventID = NodeID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6XB");
inline const NodeID fileA = NodeID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6XC");
inline const NodeID fileB = NodeID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6XD");
inline const NodeID folderID = NodeID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6XE");
inline const NodeID trashID = NodeID::fromString("01HV6Z9QW3T5R7K2M4N8P0S6XF");

// One tick is 100 nanoseconds, which is why a fraction of a second can need seven digits:
// 1'234'567 ticks are written as .1234567. UTC offsets are counted in ticks as well, so 2 *
// ticksPerHour stands for +02:00.
constexpr std::int64_t ticksPerSecond = 10'000'000;
constexpr std::int64_t ticksPerMinute = 60 * ticksPerSecond;
constexpr std::int64_t ticksPerHour = 60 * ticksPerMinute;

// The instant of a UTC date and time, plus sub-second ticks.
inline std::int64_t utcTicks(std::int64_t year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                             int second = 0, std::int64_t fraction = 0)
{
    // The time of day is summed as int, at most 86,399 seconds for a valid time, and becomes 64
    // bits wide through ticksPerSecond. For 16:00:00 with a fraction of 2'500'000 this part is
    // 57,600 seconds and a quarter, or 576,002,500,000 ticks.
    return daysFromCivil(year, month, day) * 86'400 * ticksPerSecond
        + ((hour * 60 + minute) * 60 + second) * ticksPerSecond + fraction;
}

// The fields come by value so that the vector can be moved into the shared array. An empty NodeID
// is accepted too; the round trip of doubles in the reader tests relies on that.
inline SerializedNode makeRecord(std::string type, std::int32_t version, NodeID id,
                                 std::vector<SerializedNodeField> fields)
{
    SerializedNode node;
    node.type = type;
    node.version_ = version;
    node.id = id;
    node.fields = SharedArray<SerializedNodeField>(std::move(fields));
    return node;
}

// One catalog file: its text is the summary followed by the records in the order of the vector.
struct CatalogFixture {
    std::string fileName;
    CatalogSummary summary;
    std::vector<SerializedNode> records;
};

// The summary values go by position, so their order must follow the members of CatalogSummary.
// After the type come the node's own ID and the ID of its library: the library file holds rootID
// in both places, the event file eventID and then rootID.
inline std::vector<CatalogFixture> catalogFixtures()
{
    using Bytes = std::vector<std::uint8_t>;
    std::vector<CatalogFixture> out;

    // Library file: a record without fields, an event with the usual fields,
    // and a record holding every kind and the literal forms that matter.
    CatalogFixture library{"library.sdl",
                           {"root", rootID, rootID, "Family \"Photos\"", "file:///volume/1234/Pictures/Library",
                            "file:///volume/1234/Pictures/Library", "Family \"Photos\"", std::nullopt},
                           {}};
    library.records.push_back(makeRecord("trashCan", 1, trashID, {}));
    library.records.push_back(makeRecord(
        "event", 2, eventID,
        {
            {"caption", SerializedValue("Tab\there \"quoted\" back\\slash\nline\rreturn\fform Café ☕")},
            {"endTime", SerializedValue(LocalDateTime(utcTicks(2023, 5, 6, 16, 0, 0, 2'500'000), 2 * ticksPerHour))},
            {"files", SerializedValue(std::vector<NodeID>{fileA, fileB})},
            {"headerImage", SerializedValue(fileA)},
            {"keyTime", SerializedValue(DateTime{2023, 5, 6, 12, 0, 0})},
        }));
    // Some values sit at edges of the text form. timeZoneBack is 02:00 UTC with an offset of minus
    // three hours, so its written date falls back to 2023/12/31 23:00:00. The byte arrays of four,
    // one, two and zero bytes cover both Base64 paddings and the empty array.
    library.records.push_back(makeRecord(
        "file", 7, fileA,
        {
            {"a", SerializedValue::null_()},
            {"bFalse", SerializedValue(false)},
            {"bTrue", SerializedValue(true)},
            {"bytes", SerializedValue(Bytes{0, 1, 2, 255})},
            {"bytes1", SerializedValue(Bytes{0xFB})},
            {"bytes2", SerializedValue(Bytes{0xFB, 0xFF})},
            {"bytesEmpty", SerializedValue(Bytes{})},
            {"dateTime", SerializedValue(DateTime{1999, 12, 31, 23, 59, 58})},
            {"double0", SerializedValue(0.0)},
            {"double1", SerializedValue(1.0)},
            {"doubleBig", SerializedValue(1e20)},
            {"doubleFraction", SerializedValue(0.1)},
            {"doubleLong", SerializedValue(12345678.25)},
            {"doubleNegative", SerializedValue(-2.5)},
            {"doubleNegativeZero", SerializedValue(-0.0)},
            {"doubleShortest", SerializedValue(0.1 + 0.2)},
            {"doubleSmall", SerializedValue(1e-5)},
            {"int", SerializedValue(std::int64_t{42})},
            {"intMax", SerializedValue(std::numeric_limits<std::int64_t>::max())},
            {"intMin", SerializedValue(std::numeric_limits<std::int64_t>::min())},
            {"intMinusOne", SerializedValue(std::int64_t{-1})},
            {"intZero", SerializedValue(std::int64_t{0})},
            {"node", SerializedValue(eventID)},
            {"nodeList", SerializedValue(std::vector<NodeID>{eventID, fileB})},
            {"nodeListEmpty", SerializedValue(std::vector<NodeID>{})},
            {"nodePairList", SerializedValue(std::vector<NodeIDPair>{{fileA, fileB}, {fileB, eventID}})},
            {"nodePairListEmpty", SerializedValue(std::vector<NodeIDPair>{})},
            {"stringList", SerializedValue(std::vector<Text>{"raw", "with \"quote\"", ""})},
            {"stringListEmpty", SerializedValue(std::vector<Text>{})},
            {"text", SerializedValue("Holiday")},
            {"textEmpty", SerializedValue("")},
            {"timeIndia", SerializedValue(LocalDateTime(utcTicks(2020, 2, 29, 12, 0, 0, 1'230'000),
                                                        -(5 * ticksPerHour + 30 * ticksPerMinute)))},
            {"timeTicks", SerializedValue(LocalDateTime(utcTicks(2021, 1, 1, 0, 0, 0, 1'234'567), 0))},
            {"timeYearOne", SerializedValue(LocalDateTime(0, 0))},
            {"timeZoneBack", SerializedValue(LocalDateTime(utcTicks(2024, 1, 1, 2, 0, 0), -3 * ticksPerHour))},
        }));
    out.push_back(std::move(library));

    // Event file: seven summary attributes with the caption.
    CatalogFixture event{"event.sdl",
                         {"event", eventID, rootID, "Family", "file:///volume/1234/Pictures/Library",
                          "file:///volume/1234/Pictures/Library/2023/Holiday", std::nullopt, "Holiday 2023"},
                         {}};
    event.records.push_back(makeRecord("file", 7, fileA, {{"name", SerializedValue("IMG_0001.JPG")}}));
    event.records.push_back(makeRecord("event", 2, eventID,
                                       {{"caption", SerializedValue("Holiday 2023")},
                                        {"files", SerializedValue(std::vector<NodeID>{fileA})}}));
    out.push_back(std::move(event));

    // Shoe-box-folder file: six summary attributes, an empty file list.
    CatalogFixture folder{"shoeBoxFolder.sdl",
                          {"shoeBoxFolder", folderID, rootID, "Family", "file:///volume/1234/Pictures/Library",
                           "file:///volume/1234/Pictures/Library/Shoe%20Box/Scans", std::nullopt, std::nullopt},
                          {}};
    // Both lists are empty but of different kinds. No element could tell them apart, so the text
    // has to: type="nodeList" for the first, a $ after the name for the second.
    folder.records.push_back(makeRecord("shoeBoxFolder", 1, folderID,
                                        {{"files", SerializedValue(std::vector<NodeID>{})},
                                         {"localFlags", SerializedValue(std::vector<Text>{})}}));
    out.push_back(std::move(folder));
    return out;
}

// The folder of this header. A compiler cache may make __FILE__ relative to
// the build folder, which lies somewhere above the test program.
inline std::filesystem::path fixtureFolder()
{
    const std::filesystem::path header(__FILE__);
    if (header.is_absolute())
        return header.parent_path();
    std::error_code error;
    // If the link cannot be read, the path is empty and the loop does not run. The calls taking an
    // error code report failure without throwing.
    for (auto dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path(); !dir.empty();
         dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / header, error))
            return (dir / header).parent_path();
        // The parent of the root folder is the root folder itself, so without this check the loop
        // would not end.
        if (dir == dir.root_path())
            break;
    }
    // Last resort: the relative path, which then counts from the working folder.
    return header.parent_path();
}

inline std::filesystem::path goldenPath(const std::string& name) { return fixtureFolder() / "golden" / name; }

inline std::string readFile(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are, which byte-for-byte comparison needs. A file that
    // cannot be opened gives an empty string and no error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace quillo::test
