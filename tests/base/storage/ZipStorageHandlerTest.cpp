/*
 * Checks reading of ZIP archives, both through the storage handler for zip+file URLs and through
 * ZipArchive directly. makeZip writes archives field by field from Entry values, so a test can
 * record sizes, checksums, dates or flags that do not match the data. The handler tests put such
 * an archive on disk and address its members with a path that runs through the archive file. An
 * opened archive is kept by its handler, so the fixture gives each test a new handler and a new
 * folder. One test reads an archive made by libzip, so that reader and makeZip cannot merely agree
 * with each other.
 */
#include "base/storage/ZipStorageHandler.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include "base/storage/Storage.h"
#include "base/storage/VFS.h"
#include "support/AddressSpaceLimit.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo::zip_storage_handler_test {
namespace {

using namespace std::chrono;
using test::LogCapture;
using test::messageOf;
using test::runInLoop;
using test::TempDir;

// The high byte names the system that made the member, 3 for Unix and 0 for DOS; the low byte is a
// version number.
constexpr std::uint16_t madeOnUnix = 0x031E;
constexpr std::uint16_t madeOnDos = 0x0014;
// Members made on Unix keep their file mode in the upper 16 bits of the external attributes, with
// the file type in its top bits.
constexpr std::uint32_t unixFileMode = 0100644u << 16;
constexpr std::uint32_t unixFolderMode = 0040755u << 16;
constexpr std::uint16_t methodBzip2 = 12;

// Packs the year since 1980 into 7 bits, the month into 4 and the day into 5, so the years run
// from 1980 to 2107. For 15 June 2021 that is 41 << 9 | 6 << 5 | 15 = 21199. Nothing is checked,
// which lets tests build dates such as month 13.
constexpr std::uint16_t dosDate(int year, int month, int day)
{
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Seconds are stored in steps of two: 13:45:30 becomes 13 << 11 | 45 << 5 | 15 = 28079. An odd
// second would be rounded down, so the tests use even ones.
constexpr std::uint16_t dosTime(int hour, int minute, int second)
{
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// One member of an archive written by makeZip.
struct Entry {
    std::string name;
    std::string content;
    std::uint16_t method = zipMethodStored; // other methods keep the content as it is
    std::uint16_t date = dosDate(2021, 6, 15);
    std::uint16_t time = dosTime(13, 45, 30);
    std::uint16_t madeBy = madeOnUnix;
    std::uint32_t attributes = unixFileMode;
    // Bit 0 marks the member as encrypted; makeZip sets the flag but does not encrypt anything.
    std::uint16_t flags = 0;
    // Goes into both headers as the uncompressed size, while the data stays complete, so that the
    // record and the data disagree.
    std::optional<std::uint64_t> recordedSize; // instead of the content's size
    std::optional<std::uint32_t> recordedCrc;
};

// The name must end with "/", since that is what makes the entry a folder; it is not added here.
Entry folderEntry(std::string name) { return Entry{.name = std::move(name), .attributes = unixFolderMode}; }

std::string deflateRaw(const std::string& content)
{
    z_stream stream{};
    // Negative window bits give raw deflate data without the zlib header and checksum, which is
    // the form a ZIP member has.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room for the worst case, so the single call with Z_FINISH can complete
    // the stream; the buffer is cut to the real length afterwards.
    std::string out(deflateBound(&stream, content.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Builds the little-endian records of an archive. The calls return the object, so the fields of
// one record can be chained in their file order.
class Bytes {
public:
    Bytes& u16(std::uint64_t v) { return number(v, 2); }
    Bytes& u32(std::uint64_t v) { return number(v, 4); }
    Bytes& u64(std::uint64_t v) { return number(v, 8); }
    Bytes& text(std::string_view t)
    {
        m_data += t;
        return *this;
    }
    std::size_t size() const { return m_data.size(); }
    const std::string& data() const { return m_data; }

private:
    // Appends the lowest bytes first: 0x04034b50 with width 4 becomes 50 4B 03 04. Bits above the
    // width are dropped without notice, so callers must pass values that fit.
    Bytes& number(std::uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            m_data += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    std::string m_data;
};

// A ZIP archive written field by field; with "zip64" every size and offset
// goes through the ZIP64 records.
std::string makeZip(const std::vector<Entry>& entries, bool zip64 = false)
{
    constexpr std::uint32_t escaped = 0xFFFFFFFF;
    Bytes out;
    Bytes central;
    for (const Entry& entry : entries) {
        // Just deflate is really applied. With any other method number the content is copied
        // unchanged, which is enough for tests that expect a refusal.
        std::string data = entry.method == zipMethodDeflate ? deflateRaw(entry.content) : entry.content;
        std::uint64_t size = entry.recordedSize.value_or(entry.content.size());
        // The checksum covers the uncompressed content, also for deflated members.
        std::uint32_t crc = entry.recordedCrc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size()))));
        // The central entry points at the local header, so the position has to be taken before
        // that header is appended.
        std::uint64_t offset = out.size();
        Bytes localExtra;
        Bytes centralExtra;
        // The ZIP64 field has tag 1 and its length in bytes: 16 for the two sizes in the local
        // header, 24 in the central one, which adds the offset. The uncompressed size comes before
        // the compressed one, the reverse of the order in the normal headers.
        if (zip64) {
            localExtra.u16(1).u16(16).u64(size).u64(data.size());
            centralExtra.u16(1).u16(24).u64(size).u64(data.size()).u64(offset);
        }
        std::uint16_t needed = zip64 ? 45 : 20;
        out.u32(0x04034b50).u16(needed).u16(entry.flags).u16(entry.method).u16(entry.time).u16(entry.date);
        // All ones in a 32-bit field tell the reader to take the value from the ZIP64 field
        // instead.
        out.u32(crc).u32(zip64 ? escaped : data.size()).u32(zip64 ? escaped : size);
        out.u16(entry.name.size()).u16(localExtra.size()).text(entry.name).text(localExtra.data()).text(data);

        central.u32(0x02014b50).u16(entry.madeBy).u16(needed).u16(entry.flags).u16(entry.method);
        central.u16(entry.time).u16(entry.date).u32(crc);
        central.u32(zip64 ? escaped : data.size()).u32(zip64 ? escaped : size);
        // The three zeros are the comment length, the disk number and the internal attributes.
        central.u16(entry.name.size()).u16(centralExtra.size()).u16(0).u16(0).u16(0);
        central.u32(entry.attributes).u32(zip64 ? escaped : offset);
        central.text(entry.name).text(centralExtra.data());
    }
    std::uint64_t directoryOffset = out.size();
    out.text(central.data());
    if (zip64) {
        std::uint64_t recordOffset = out.size();
        // The 44 counts the bytes of this record after the length field itself: two of 2, two of 4
        // and four of 8.
        out.u32(0x06064b50).u64(44).u16(madeOnUnix).u16(45).u32(0).u32(0);
        out.u64(entries.size()).u64(entries.size()).u64(central.size()).u64(directoryOffset);
        // The locator has a fixed size and stands directly before the end record, which is how a
        // reader finds the ZIP64 record from the end of the file.
        out.u32(0x07064b50).u32(0).u64(recordOffset).u32(1);
        out.u32(0x06054b50).u16(0).u16(0).u16(0xFFFF).u16(0xFFFF).u32(escaped).u32(escaped).u16(0);
    } else {
        // Without a comment the end record is 22 bytes long; the tests for damaged archives cut
        // exactly that many from the end.
        out.u32(0x06054b50).u16(0).u16(0).u16(entries.size()).u16(entries.size());
        out.u32(central.size()).u32(directoryOffset).u16(0);
    }
    return out.data();
}

// Calendar days plus a time of day, with no time zone involved, so the expected values do not
// depend on where the test runs.
FileTime utc(year_month_day date, int hour, int minute, int second)
{
    return time_point_cast<FileTime::duration>(sys_days(date) + hours(hour) + minutes(minute) + seconds(second));
}

// A photo-like member that deflate shrinks a lot, with every byte value.
std::string photoBytes()
{
    std::string bytes;
    for (int i = 0; i < 20000; ++i)
        bytes += static_cast<char>(i % 256 < 200 ? 'q' : i % 256);
    return bytes;
}

// The order is deliberately not the listing's: "readme.txt" stands before "packed.bz2" here but
// comes after it in a listing. The lengths matter as well, since tests expect 3, 5 and 21 bytes
// for the small members.
std::vector<Entry> packEntries()
{
    return {
        folderEntry("img/"),
        {.name = "img/a.jpg", .content = photoBytes(), .method = zipMethodDeflate},
        folderEntry("img/sub/"),
        {.name = "img/sub/b.txt", .content = "bee", .date = dosDate(2001, 2, 3), .time = dosTime(4, 5, 6)},
        {.name = "readme.txt", .content = "hello", .date = dosDate(1999, 12, 31), .time = dosTime(23, 59, 58)},
        {.name = "loose/c.txt", .content = "sea"}, // no folder entry for loose/
        {.name = "packed.bz2", .content = "BZh91AY&SY-not-really", .method = methodBzip2},
        folderEntry("zeta/"),
    };
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file when the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ZipHandlerTest : public ::testing::Test {
protected:
    // The archive lies below a regular folder: data/pack.zip.
    void SetUp() override { writeFile(dir.path() / "data/pack.zip", makeZip(packEntries())); }

    // Archive and member share one path, as in "data/pack.zip/img/a.jpg"; the handler has to find
    // out where the archive ends. A final slash in the argument is kept.
    URL url(const std::string& relative) const
    {
        return URL("zip+file", "", URLPath::fromNativePath(dir.path() / relative));
    }

    TempDir dir;
    // Separate from the registered zip+file handler, so archives opened by one test are not seen
    // by the next.
    ZipPackStorageHandler handler;
};

// Covers the archive root, whose name is empty, folders with and without a final slash, members at
// several depths, and paths that lead to nothing, such as one below a member or one that stops at
// a regular folder above the archive.
TEST_F(ZipHandlerTest, LookupResolvesMembersFoldersAndTheArchiveRoot)
{
    enum Kind { file, folder, none };
    struct Case {
        std::string path;
        Kind kind;
        std::string name;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"data/pack.zip", folder, "", 0},
        {"data/pack.zip/", folder, "", 0},
        {"data/pack.zip/img", folder, "img", 0},
        {"data/pack.zip/img/", folder, "img", 0},
        {"data/pack.zip/img/sub", folder, "sub", 0},
        {"data/pack.zip/img/a.jpg", file, "a.jpg", photoBytes().size()},
        {"data/pack.zip/img/sub/b.txt", file, "b.txt", 3},
        {"data/pack.zip/packed.bz2", file, "packed.bz2", 21},
        // Without a folder entry "loose/" there is no folder, but its member is found.
        {"data/pack.zip/loose", none, "", 0},
        {"data/pack.zip/loose/c.txt", file, "c.txt", 3},
        {"data/pack.zip/missing", none, "", 0},
        {"data/pack.zip/img/a.jpg/deeper", none, "", 0},
        {"data/other.zip/img", none, "", 0},
        {"data", none, "", 0},
    };
    runInLoop([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            StorageNode node = handler.lookupNode(url(c.path));
            // A path that leads nowhere gives a null node and not an exception, even if the
            // archive itself does not exist.
            if (c.kind == none) {
                EXPECT_FALSE(node);
                continue;
            }
            ASSERT_TRUE(node);
            EXPECT_EQ(node.handler(), &handler);
            // The node keeps the URL as it was asked for, including a final slash.
            EXPECT_EQ(node.url(), url(c.path));
            EXPECT_EQ(node.info().name, c.name);
            EXPECT_EQ(node.info().isFile, c.kind == file);
            EXPECT_EQ(node.isDirectory(), c.kind == folder);
            EXPECT_EQ(node.size(), c.size);
        }
    });
}

TEST_F(ZipHandlerTest, MemberTimesAreReadAsUtc)
{
    runInLoop([&] {
        StorageNode readme = handler.lookupNode(url("data/pack.zip/readme.txt"));
        ASSERT_TRUE(readme);
        EXPECT_EQ(readme.info().timeModified, utc(1999y / 12 / 31, 23, 59, 58));
        // A member has a single time in these headers, so it serves as both the creation and the
        // modification time.
        EXPECT_EQ(readme.info().timeCreated, readme.info().timeModified);
        StorageNode b = handler.lookupNode(url("data/pack.zip/img/sub/b.txt"));
        ASSERT_TRUE(b);
        EXPECT_EQ(b.info().timeModified, utc(2001y / 2 / 3, 4, 5, 6));
    });
}

TEST(ZipMemberTime, ConvertsValidDatesAndRefusesOthers)
{
    struct Case {
        std::uint16_t date;
        std::uint16_t time;
        std::optional<FileTime> expected;
    };
    // Covers the first and last date the format can hold, a leap day, and fields whose bits fit
    // but whose values are no real date or time. The raw time 30 has 30 in the seconds field,
    // which stands for 60 seconds because of the steps of two.
    const Case cases[] = {
        {dosDate(1980, 1, 1), dosTime(0, 0, 0), utc(1980y / 1 / 1, 0, 0, 0)},
        {dosDate(2024, 2, 29), dosTime(12, 30, 58), utc(2024y / 2 / 29, 12, 30, 58)},
        {dosDate(2107, 12, 31), dosTime(23, 59, 58), utc(2107y / 12 / 31, 23, 59, 58)},
        {0, 0, std::nullopt}, // month and day 0
        {dosDate(2023, 2, 29), 0, std::nullopt},
        {dosDate(2023, 13, 1), 0, std::nullopt},
        {dosDate(2023, 1, 1), dosTime(24, 0, 0), std::nullopt},
        {dosDate(2023, 1, 1), dosTime(0, 60, 0), std::nullopt},
        {dosDate(2023, 1, 1), 30, std::nullopt}, // 60 seconds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << " " << c.time);
        // The other fields keep their defaults, so the result can depend on the date and time
        // alone.
        ZipMember member{.dosTime = c.time, .dosDate = c.date};
        if (c.expected)
            EXPECT_EQ(zipMemberTime(member), *c.expected);
        else
            EXPECT_THROW(zipMemberTime(member), std::runtime_error);
    }
}

TEST_F(ZipHandlerTest, InvalidMemberTimeIsLoggedAndLeftEmpty)
{
    // A zero date means month 0 and day 0, which zipMemberTime refuses.
    writeFile(dir.path() / "dates.zip", makeZip({{.name = "old.txt", .content = "x", .date = 0, .time = 0}}));
    runInLoop([&] {
        // Must exist before the lookup, because that is when the archive is read and the message
        // is logged.
        LogCapture log;
        StorageNode node = handler.lookupNode(url("dates.zip/old.txt"));
        ASSERT_TRUE(node);
        // A bad date costs the member its time but not its place: it is still found, with an empty
        // time.
        EXPECT_EQ(node.info().timeModified, FileTime{});
        EXPECT_TRUE(log.contains("Failed to convert ZIP file time: Invalid MS-DOS date"));
    });
}

TEST(ZipMemberKind, DirectoryOnlyByUnixModeOfUnixMembers)
{
    struct Case {
        std::uint16_t madeBy;
        std::uint32_t attributes;
        bool directory;
    };
    // Both conditions are needed, the Unix origin and the folder type in the mode. A symbolic link
    // has another type, and the DOS folder bit 0x10 does not count, even together with a Unix
    // folder mode.
    const Case cases[] = {
        {madeOnUnix, unixFolderMode, true},
        {madeOnUnix, unixFileMode, false},
        {madeOnUnix, 0120777u << 16, false}, // symbolic link
        {madeOnDos, unixFolderMode | 0x10, false},
        {madeOnDos, 0x10, false},
    };
    for (const Case& c : cases) {
        ZipMember member{.versionMadeBy = c.madeBy, .externalAttributes = c.attributes};
        EXPECT_EQ(member.unixDirectory(), c.directory) << c.madeBy << " " << c.attributes;
    }
}

TEST_F(ZipHandlerTest, MembersMarkedAsDirectoriesAreNotFiles)
{
    // "unixdir" is marked as a folder but lacks the final slash, so it is neither a file nor a
    // folder entry. "dosfile" has the same mode, but it came from DOS, so the mode is ignored and
    // it stays a file. "dosfolder/" is a folder by its name alone.
    writeFile(dir.path() / "kinds.zip",
              makeZip({{.name = "unixdir", .attributes = unixFolderMode},
                       {.name = "dosfile", .content = "d", .madeBy = madeOnDos, .attributes = unixFolderMode | 0x10},
                       {.name = "dosfolder/", .madeBy = madeOnDos, .attributes = 0x10}}));
    runInLoop([&] {
        EXPECT_FALSE(handler.lookupNode(url("kinds.zip/unixdir")));
        StorageNode dosFile = handler.lookupNode(url("kinds.zip/dosfile"));
        ASSERT_TRUE(dosFile);
        EXPECT_TRUE(dosFile.info().isFile);
        // A folder entry is a folder whichever system made it, with or without the final "/".
        for (const char* path : {"kinds.zip/dosfolder", "kinds.zip/dosfolder/"}) {
            StorageNode folder = handler.lookupNode(url(path));
            ASSERT_TRUE(folder) << path;
            EXPECT_TRUE(folder.isDirectory()) << path;
        }
    });
}

// The parts of a node that a listing is checked for, so that whole listings can be compared as
// vectors, order included.
struct Listed {
    std::string name;
    bool directory;
    std::uint64_t size;
    bool operator==(const Listed&) const = default;
};

// Lets GoogleTest print a readable item, such as "img/ 0", when two listings differ.
std::ostream& operator<<(std::ostream& out, const Listed& item)
{
    return out << item.name << (item.directory ? "/" : "") << " " << item.size;
}

TEST_F(ZipHandlerTest, ListingGivesFoldersFirstThenMembers)
{
    struct Case {
        std::string path;
        std::vector<Listed> expected;
    };
    const std::uint64_t photoSize = photoBytes().size();
    // Folders come first and members after them, with names in order inside both groups. "loose"
    // does not appear at the root because it has no folder entry. An empty folder, a member and a
    // missing archive all list nothing and do not throw.
    const Case cases[] = {
        {"data/pack.zip", {{"img", true, 0}, {"zeta", true, 0}, {"packed.bz2", false, 21}, {"readme.txt", false, 5}}},
        {"data/pack.zip/", {{"img", true, 0}, {"zeta", true, 0}, {"packed.bz2", false, 21}, {"readme.txt", false, 5}}},
        {"data/pack.zip/img", {{"sub", true, 0}, {"a.jpg", false, photoSize}}},
        {"data/pack.zip/img/", {{"sub", true, 0}, {"a.jpg", false, photoSize}}},
        {"data/pack.zip/img/sub", {{"b.txt", false, 3}}},
        {"data/pack.zip/zeta", {}},
        {"data/pack.zip/readme.txt", {}},
        {"data/other.zip", {}},
    };
    runInLoop([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            std::vector<Listed> listed;
            handler.enumerateChildren(url(c.path), [&](const StorageNode& node) {
                EXPECT_EQ(node.handler(), &handler);
                // A child's URL is the listed URL plus the child's name, also when the listed path
                // ends with a slash.
                EXPECT_EQ(node.url(), url(c.path).withSegment(node.info().name));
                // A child is either a folder or a file, never both and never neither.
                EXPECT_NE(node.isDirectory(), node.info().isFile);
                listed.push_back({node.info().name, node.isDirectory(), node.size()});
                return true;
            });
            EXPECT_EQ(listed, c.expected);
        }
    });
}

TEST_F(ZipHandlerTest, ListedNodesCarryTimesAndMatchTheirLookups)
{
    runInLoop([&] {
        std::vector<StorageNode> children;
        // The callable may use the handler again while the listing runs.
        handler.enumerateChildren(url("data/pack.zip/img/sub"), [&](const StorageNode& node) {
            StorageNode again = handler.lookupNode(node.url());
            EXPECT_TRUE(again);
            // A listed node and a later lookup of its URL must be equal, so callers may use either
            // one.
            EXPECT_EQ(again, node);
            children.push_back(node);
            return true;
        });
        // Without this count the test would pass even if the callable never ran.
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0].info().timeModified, utc(2001y / 2 / 3, 4, 5, 6));
        EXPECT_EQ(children[0].info().timeCreated, children[0].info().timeModified);
    });
}

TEST_F(ZipHandlerTest, FalseFromTheCallableEndsTheListing)
{
    runInLoop([&] {
        // At the root the callable stops at a folder, the first of four children; in "img/sub" the
        // child it gets is a member.
        for (const char* path : {"data/pack.zip", "data/pack.zip/img/sub"}) {
            int calls = 0;
            handler.enumerateChildren(url(path), [&](const StorageNode&) {
                ++calls;
                return false;
            });
            EXPECT_EQ(calls, 1) << path;
        }
    });
}

TEST_F(ZipHandlerTest, ReadsStoredAndDeflatedMembers)
{
    runInLoop([&] {
        // "a.jpg" is deflated and the other two members are stored, so both ways of reading are
        // covered.
        EXPECT_EQ(handler.readBinary(url("data/pack.zip/img/a.jpg"), {}), photoBytes());
        EXPECT_EQ(handler.readBinary(url("data/pack.zip/img/sub/b.txt"), {}), "bee");
        StorageNode readme = handler.lookupNode(url("data/pack.zip/readme.txt"));
        EXPECT_EQ(readme.readUTF8(), "hello");
    });
}

TEST_F(ZipHandlerTest, ReadFailures)
{
    struct Case {
        std::string path;
        std::string message;
    };
    // A path without an archive in it fails just like one whose archive is missing. Folders and
    // the archive root are not files to a read. The bzip2 member can be looked up and listed, and
    // it fails only when its content is wanted.
    const Case cases[] = {
        {"data/other.zip/readme.txt", "ZIP archive not found"},
        {"data/readme.txt", "ZIP archive not found"},
        {"data/pack.zip/nothere.txt", "File not found in ZIP archive"},
        {"data/pack.zip/img", "File not found in ZIP archive"},
        {"data/pack.zip", "File not found in ZIP archive"},
        {"data/pack.zip/packed.bz2", "Unsupported compression method 12 of ZIP member packed.bz2"},
    };
    runInLoop([&] {
        for (const Case& c : cases)
            EXPECT_EQ(messageOf([&] { handler.readBinary(url(c.path), {}); }), c.message) << c.path;
    });
}

TEST_F(ZipHandlerTest, DamagedArchiveIsNotCachedAndReadAgainLater)
{
    // The start looks like an archive, but there is no central directory and no end record.
    writeFile(dir.path() / "data/pack.zip", "PK\x03\x04 this is not a whole archive");
    runInLoop([&] {
        LogCapture log;
        EXPECT_FALSE(handler.lookupNode(url("data/pack.zip")));
        EXPECT_FALSE(handler.lookupNode(url("data/pack.zip/readme.txt")));
        // The reader of a member gets the same message as for a missing archive; the real cause
        // goes to the log.
        EXPECT_EQ(messageOf([&] { handler.readBinary(url("data/pack.zip/readme.txt"), {}); }), "ZIP archive not found");
        EXPECT_TRUE(log.contains("Failed to open ZIP archive"));

        // The same handler must now succeed, which shows that the failed attempt was not
        // remembered.
        writeFile(dir.path() / "data/pack.zip", makeZip(packEntries()));
        EXPECT_TRUE(handler.lookupNode(url("data/pack.zip/readme.txt")));
    });
}

TEST_F(ZipHandlerTest, OpenedArchiveIsKeptInMemory)
{
    runInLoop([&] {
        ASSERT_TRUE(handler.lookupNode(url("data/pack.zip/readme.txt")));
        // The first lookup has loaded the archive, so later lookups and reads through this handler
        // no longer need the file.
        std::filesystem::remove(dir.path() / "data/pack.zip");
        EXPECT_TRUE(handler.lookupNode(url("data/pack.zip/readme.txt")));
        EXPECT_EQ(handler.readBinary(url("data/pack.zip/readme.txt"), {}), "hello");
    });
}

TEST_F(ZipHandlerTest, ArchivesAboveTheSizeLimitAreRefused)
{
    std::uint64_t size = std::filesystem::file_size(dir.path() / "data/pack.zip");
    runInLoop([&] {
        // The limit is inclusive: an archive one byte above it is refused, and one of exactly that
        // size is read by the second handler below.
        ZipPackStorageHandler limited({.maxArchiveSize = size - 1});
        LogCapture log;
        EXPECT_FALSE(limited.lookupNode(url("data/pack.zip/readme.txt")));
        EXPECT_EQ(messageOf([&] { limited.readBinary(url("data/pack.zip/readme.txt"), {}); }),
                  "ZIP archive not found");
        EXPECT_TRUE(log.contains(fmt::format("ZIP archive is larger than the limit of {} bytes", size - 1)));

        ZipPackStorageHandler exact({.maxArchiveSize = size});
        EXPECT_EQ(exact.readBinary(url("data/pack.zip/readme.txt"), {}), "hello");
    });
}

TEST_F(ZipHandlerTest, WritingIsRefused)
{
    struct Case {
        std::string what;
        std::function<void()> action;
        std::string message;
    };
    const URL member = url("data/pack.zip/readme.txt");
    // These calls throw with a message of their own. The remaining ones further down report the
    // refusal through a false, closed or null result.
    const Case cases[] = {
        {"createDirectory", [&] { handler.createDirectory(url("data/pack.zip/new")); },
         "Cannot create directories in zip archives."},
        {"createFile", [&] { handler.createFile(url("data/pack.zip/new.txt")); },
         "Cannot create files in zip archives."},
        {"writeBinary", [&] { handler.writeBinary(member, "x", {}); }, "Writing not supported for zip packs."},
        {"rename", [&] { handler.rename(member, url("data/pack.zip/renamed.txt")); },
         "Renaming is not supported by the zip+file storage."},
        {"readFileStream", [&] { handler.readFileStream(member, 0, toEndOfFile, {}); },
         "Stream based reading of ZIP file not supported"},
    };
    runInLoop([&] {
        for (const Case& c : cases)
            EXPECT_EQ(messageOf(c.action), c.message) << c.what;

        EXPECT_FALSE(handler.canWrite());
        StorageNode node = handler.lookupNode(member);
        ASSERT_TRUE(node);
        EXPECT_FALSE(node.writable());
        EXPECT_EQ(messageOf([&] { node.writeUTF8("changed"); }), "Writing not supported for zip packs.");
        // Even reading gives no open stream here; a member's content is available through
        // readBinary as a whole.
        for (FileMode mode : {FileMode::read, FileMode::readWrite, FileMode::create, FileMode::createTrunc,
                              FileMode::append})
            EXPECT_FALSE(handler.openFile(member, mode, {}).isOpen()) << static_cast<int>(mode);
        EXPECT_FALSE(handler.remove(member));
        EXPECT_FALSE(handler.watchDirectory(url("data/pack.zip"), true));
        // After all the refused calls the member must still read as before.
        EXPECT_EQ(handler.readBinary(member, {}), "hello");
    });
}

TEST_F(ZipHandlerTest, RegisteredForItsScheme)
{
    const StorageHandler* zip = storageHandlerFor("zip+file");
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip->urlSchema(), "zip+file");
    // The scheme is already taken by the registered handler, so a second one is turned away.
    EXPECT_FALSE(addStorageHandler(std::make_shared<ZipPackStorageHandler>()));
    runInLoop([&] {
        // Goes through the text form, so the archive path must survive being written out and
        // parsed again.
        URL member = URL::parse(url("data/pack.zip/img/sub/b.txt").toString());
        EXPECT_TRUE(fileExists(member));
        EXPECT_EQ(readFile(member), "bee");
        EXPECT_TRUE(lookupDirectoryNode(url("data/pack.zip/img")));
        // The handler returns a closed stream, which the free function turns into an exception.
        EXPECT_EQ(messageOf([&] { openFile(member, FileMode::read); }), "Could not open URL based file");
    });
}

TEST_F(ZipHandlerTest, Zip64Records)
{
    // The archive is small, but its 32-bit size and offset fields hold all ones, so the right
    // results can come only from the ZIP64 records.
    writeFile(dir.path() / "big.zip",
              makeZip({folderEntry("d/"),
                       {.name = "d/a.jpg", .content = photoBytes(), .method = zipMethodDeflate},
                       {.name = "b.txt", .content = "bee"}},
                      true));
    runInLoop([&] {
        StorageNode photo = handler.lookupNode(url("big.zip/d/a.jpg"));
        ASSERT_TRUE(photo);
        EXPECT_EQ(photo.size(), photoBytes().size());
        EXPECT_EQ(photo.readBinary(), photoBytes());
        EXPECT_EQ(handler.readBinary(url("big.zip/b.txt"), {}), "bee");
        EXPECT_TRUE(handler.lookupNode(url("big.zip/d")).isDirectory());
    });
}

TEST_F(ZipHandlerTest, ReadsArchivesWrittenByLibzip)
{
    std::filesystem::path path = dir.path() / "made.zip";
    std::string text(5000, 'z');
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // libzip appends the final slash to the name, so this becomes the folder entry "docs/".
    ASSERT_GE(zip_dir_add(archive, "docs", ZIP_FL_ENC_UTF_8), 0);
    // The 0 leaves the buffer with the caller. libzip reads it when the archive is closed, so
    // "text" must live until then.
    zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
    zip_int64_t index = zip_file_add(archive, "docs/z.txt", source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(archive, index, ZIP_CM_DEFLATE, 9), 0);
    // The file is written here; before this call there is no finished archive to read.
    ASSERT_EQ(zip_close(archive), 0);

    runInLoop([&] {
        StorageNode file = handler.lookupNode(url("made.zip/docs/z.txt"));
        ASSERT_TRUE(file);
        EXPECT_EQ(file.size(), text.size());
        EXPECT_EQ(file.readBinary(), text);
        EXPECT_TRUE(handler.lookupNode(url("made.zip/docs")));
    });
}

ZipArchive archiveOf(std::vector<Entry> entries, std::uint64_t maxMemberSize = defaultMaxZipMemberSize)
{
    return ZipArchive(makeZip(entries), maxMemberSize);
}

// Returns the message of the failed expansion. A member that cannot even be found gives a text of
// its own, so the two failures are not mixed up.
std::string expandFailure(const Entry& entry, std::uint64_t maxMemberSize = defaultMaxZipMemberSize)
{
    ZipArchive archive = archiveOf({entry}, maxMemberSize);
    const ZipMember* member = archive.find(entry.name);
    if (!member)
        return "(member missing)";
    return messageOf([&] { archive.expand(*member); });
}

TEST(ZipArchive, RefusesMembersItCannotExpandSafely)
{
    struct Case {
        std::string what;
        Entry entry;
        std::uint64_t maxMemberSize;
        std::string message;
    };
    // Some entries are refused from their headers alone: method, encryption bit, member limit and
    // contradicting sizes. Deflate gives at most about 1032 bytes for each byte of input, so a
    // claim of 500,000,000 bytes for one packed "x" cannot be true. A claim of 10 bytes for "abc"
    // is possible by that measure and shows as wrong only once the data is expanded. The wrong
    // checksum is found last, with the sizes in order.
    const Case cases[] = {
        {"bzip2", {.name = "a.bz2", .content = "BZh9", .method = methodBzip2}, defaultMaxZipMemberSize,
         "Unsupported compression method 12 of ZIP member a.bz2"},
        {"lzma", {.name = "a.lz", .content = "xx", .method = 14}, defaultMaxZipMemberSize,
         "Unsupported compression method 14 of ZIP member a.lz"},
        {"encrypted", {.name = "secret", .content = "s", .flags = 1}, defaultMaxZipMemberSize,
         "Encrypted ZIP members are not supported: secret"},
        {"above the member limit", {.name = "big", .content = std::string(101, 'b')}, 100,
         "ZIP member big is larger than the limit of 100 bytes"},
        {"recorded size beyond what deflate can give",
         {.name = "bomb", .content = "x", .method = zipMethodDeflate, .recordedSize = 500'000'000},
         defaultMaxZipMemberSize, "Damaged ZIP archive: recorded size of bomb does not fit its compressed size"},
        {"more data than recorded",
         {.name = "long", .content = std::string(1000, 'l'), .method = zipMethodDeflate, .recordedSize = 10},
         defaultMaxZipMemberSize, "Damaged ZIP member long: more data than its recorded size"},
        {"less data than recorded",
         {.name = "short", .content = "abc", .method = zipMethodDeflate, .recordedSize = 10}, defaultMaxZipMemberSize,
         "Damaged ZIP member short: less data than its recorded size"},
        {"stored sizes differ", {.name = "s", .content = "abc", .recordedSize = 2}, defaultMaxZipMemberSize,
         "Damaged ZIP archive: sizes of stored member s differ"},
        {"checksum", {.name = "c", .content = "abc", .recordedCrc = 1}, defaultMaxZipMemberSize,
         "Damaged ZIP member c: CRC-32 mismatch"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandFailure(c.entry, c.maxMemberSize), c.message) << c.what;
}

// Bytes deflate cannot shrink.
std::string noiseBytes(std::size_t count)
{
    // The fixed seed gives the same bytes on each run, since the standard defines the generator's
    // sequence.
    std::mt19937 random(11);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

TEST(ZipArchive, ExpandsDeflatedMembersExactly)
{
    // Long enough that the output grows many times on the way.
    std::string repeated(5'000'003, 'r');
    // One different byte close to the end shows a piece that was lost, repeated or moved while the
    // output grew, which a plain run of "r" would hide.
    repeated[4'999'999] = 'R';
    const std::string noise = noiseBytes(300'000);
    ZipArchive archive = archiveOf({{.name = "repeated", .content = repeated, .method = zipMethodDeflate},
                                    {.name = "noise", .content = noise, .method = zipMethodDeflate},
                                    {.name = "empty", .content = "", .method = zipMethodDeflate}});
    EXPECT_EQ(archive.expand(*archive.find("repeated")), repeated);
    EXPECT_EQ(archive.expand(*archive.find("noise")), noise);
    EXPECT_EQ(archive.expand(*archive.find("empty")), "");

    struct Case {
        std::string what;
        std::uint64_t recordedSize;
        std::string message;
    };
    // The recorded sizes miss the real 300,000 bytes by one in each direction, so the comparison
    // must be exact for long members too.
    const Case cases[] = {
        {"more data than a large recorded size", noise.size() - 1,
         "Damaged ZIP member noise: more data than its recorded size"},
        {"less data than a large recorded size", noise.size() + 1,
         "Damaged ZIP member noise: less data than its recorded size"},
    };
    for (const Case& c : cases) {
        Entry entry{.name = "noise", .content = noise, .method = zipMethodDeflate, .recordedSize = c.recordedSize};
        EXPECT_EQ(expandFailure(entry), c.message) << c.what;
    }
}

// Expands the member with little address space left beyond what the process
// uses, writes the outcome to stderr and exits; for death tests.
[[noreturn]] void expandWithLittleMemory(const std::string& archiveBytes, const std::string& name)
{
    // Allows 256 MiB, far less than the recorded 1 GiB. Set before the archive is built, so its
    // memory counts as well. EXPECT_EXIT runs this in a child process, and the limit does not
    // reach the other tests.
    test::limitAddressSpace(std::uint64_t(256) << 20);
    ZipArchive archive(archiveBytes);
    std::fputs(messageOf([&] { archive.expand(*archive.find(name)); }).c_str(), stderr);
    // Ends at once without destructors or exit handlers, so nothing else can write to stderr or
    // change the exit code.
    std::_Exit(0);
}

TEST(ZipArchive, RecordedSizeIsNotAllocatedBeforeTheDataProvesIt)
{
    // About 1 MB of data may claim the whole 1 GiB limit; it expands to what it holds.
    const std::string noise = noiseBytes(1'100'000);
    const std::string bytes = makeZip(
        {{.name = "claims", .content = noise, .method = zipMethodDeflate, .recordedSize = defaultMaxZipMemberSize}});
    // The pattern covers the whole output, so a failed allocation or any extra text makes the test
    // fail.
    EXPECT_EXIT(expandWithLittleMemory(bytes, "claims"), testing::ExitedWithCode(0),
                "^Damaged ZIP member claims: less data than its recorded size$");
}

TEST(ZipArchive, DamagedArchivesAreRefused)
{
    std::string good = makeZip({{.name = "a.txt", .content = "abc"}, {.name = "b.txt", .content = "def"}});
    struct Case {
        std::string what;
        std::string bytes;
    };
    // Each member takes 38 bytes in front of the directory, 30 of header, 5 of name and 3 of data,
    // so the directory starts at 76. The third case keeps 40 bytes and the end record, 62 in all,
    // and its end record points past the end of the data.
    const Case cases[] = {
        {"empty", ""},
        {"no end record", good.substr(0, good.size() - 22)},
        {"cut into the central directory", good.substr(0, 40) + good.substr(good.size() - 22)},
        {"text", std::string(300, 't')},
    };
    for (const Case& c : cases)
        EXPECT_THROW(ZipArchive(c.bytes), std::runtime_error) << c.what;

    // The undamaged bytes must open and expand, so the refusals above come from the damage and not
    // from the archive itself.
    ZipArchive archive(good);
    ASSERT_EQ(archive.members().size(), 2u);
    EXPECT_EQ(archive.expand(*archive.find("b.txt")), "def");
}

} // namespace
} // namespace quillo::zip_storage_handler_test
