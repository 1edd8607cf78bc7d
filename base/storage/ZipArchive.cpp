/*
 * Parses a ZIP archive held in a byte string and expands single members on demand. The constructor
 * finds the end record from the back, takes the directory's position from it or from its ZIP64
 * counterpart, and turns each central header into a ZipMember in a map sorted by name. Expansion
 * later returns to the kept bytes through the member's local header offset, so opening an archive
 * inflates nothing. Record fields are read through FieldReader, which throws instead of leaving
 * its range.
 */
#include "base/storage/ZipArchive.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>
#include <zlib.h>

namespace quillo {
namespace {

// Record signatures as the numbers that u32 yields; in the archive their bytes begin with the
// letters PK.
constexpr std::uint32_t endOfCentralDirectorySignature = 0x06054b50;
constexpr std::uint32_t zip64EndOfCentralDirectorySignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t centralHeaderSignature = 0x02014b50;
constexpr std::uint32_t localHeaderSignature = 0x04034b50;

// Sizes of the fixed part of each record, signature included; names, extra fields and comments of
// variable length are not counted.
constexpr std::size_t endOfCentralDirectorySize = 22;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t centralHeaderSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::size_t maxCommentSize = 0xFFFF;
constexpr std::uint16_t zip64ExtraId = 0x0001;
constexpr std::uint16_t encryptedFlag = 0x0001;
constexpr std::uint16_t unixHost = 3;

// Deflate cannot expand a byte to more than about 1032 bytes.
constexpr std::uint64_t maxDeflateRatio = 1032;
// The first piece of an inflated member's buffer, which then doubles as needed.
constexpr std::uint64_t firstInflateOutputSize = 64 * 1024;

[[noreturn]] void damaged(std::string_view detail)
{
    throw std::runtime_error(fmt::format("Damaged ZIP archive: {}", detail));
}

// Little-endian fields of a byte range; reading past its end means damage.
class FieldReader {
public:
    // An offset equal to the size is allowed and leaves nothing to read. The check keeps
    // m_position within m_bytes, so the subtraction in remaining() cannot wrap.
    FieldReader(std::string_view bytes, std::uint64_t offset) : m_bytes(bytes), m_position(offset)
    {
        if (offset > bytes.size())
            damaged("record out of bounds");
    }

    std::uint64_t position() const { return m_position; }
    std::uint64_t remaining() const { return m_bytes.size() - m_position; }

    std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
    std::uint64_t u64() { return number(8); }

    // Compares the count with what remains instead of adding it to the position, since a huge
    // 64-bit count could overflow the sum. The result is a view, valid only as long as the bytes
    // under the reader.
    std::string_view take(std::uint64_t count)
    {
        if (count > remaining())
            damaged("record out of bounds");
        std::string_view result = m_bytes.substr(m_position, count);
        m_position += count;
        return result;
    }

    void skip(std::uint64_t count) { take(count); }

private:
    // Builds the value from the last byte down, whatever the machine's own byte order: the bytes
    // 50 4b 05 06 give 0x06054b50.
    std::uint64_t number(int width)
    {
        std::string_view field = take(width);
        std::uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(field[i]);
        return value;
    }

    std::string_view m_bytes;
    std::uint64_t m_position;
};

// Gives 0 where fewer than four bytes are left. That equals none of the signatures, so callers can
// probe an offset without handling an exception.
std::uint32_t signatureAt(std::string_view bytes, std::uint64_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return 0;
    return FieldReader(bytes, offset).u32();
}

struct CentralDirectory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0; // where the records after the directory begin
};

// The end of central directory record closest to the end of the bytes.
std::uint64_t findEndRecord(std::string_view bytes)
{
    if (bytes.size() < endOfCentralDirectorySize)
        throw std::runtime_error("Not a ZIP archive");
    // A comment of up to 65535 bytes may follow the record, so the search covers that many
    // positions before the last possible one. With 100 bytes, last is 78 and first is 0.
    std::uint64_t last = bytes.size() - endOfCentralDirectorySize;
    std::uint64_t first = last > maxCommentSize ? last - maxCommentSize : 0;
    // The decrement sits in the condition so that the body sees last down to first, 0 included; a
    // test of at >= 0 on this unsigned counter would never fail.
    for (std::uint64_t at = last + 1; at-- > first;) {
        if (signatureAt(bytes, at) == endOfCentralDirectorySignature)
            return at;
    }
    throw std::runtime_error("Not a ZIP archive");
}

CentralDirectory readCentralDirectoryLocation(std::string_view bytes)
{
    std::uint64_t endRecord = findEndRecord(bytes);
    FieldReader end(bytes, endRecord + 4);
    std::uint16_t disk = end.u16();
    std::uint16_t directoryDisk = end.u16();
    end.skip(2); // entries on this disk
    CentralDirectory directory;
    directory.entries = end.u16();
    directory.size = end.u32();
    directory.offset = end.u32();
    directory.end = endRecord;

    // The ZIP64 locator, when present, lies directly before the end record and needs no search.
    // The values of the ZIP64 record then replace those of the classic one, whose disk numbers are
    // not looked at.
    if (endRecord >= zip64LocatorSize && signatureAt(bytes, endRecord - zip64LocatorSize) == zip64LocatorSignature) {
        FieldReader locator(bytes, endRecord - zip64LocatorSize + 4);
        locator.skip(4); // disk of the ZIP64 record
        std::uint64_t recordOffset = locator.u64();
        if (signatureAt(bytes, recordOffset) != zip64EndOfCentralDirectorySignature)
            damaged("ZIP64 end of central directory record not found");
        FieldReader record(bytes, recordOffset + 4);
        record.skip(8 + 2 + 2); // record size, versions
        std::uint32_t disk64 = record.u32();
        std::uint32_t directoryDisk64 = record.u32();
        record.skip(8); // entries on this disk
        directory.entries = record.u64();
        directory.size = record.u64();
        directory.offset = record.u64();
        // The directory lies ahead of the ZIP64 record, so the bounds check below has to measure
        // against that record rather than the classic one.
        directory.end = recordOffset;
        if (disk64 != 0 || directoryDisk64 != 0)
            throw std::runtime_error("Multi-part ZIP archives are not supported");
    } else if (disk != 0 || directoryDisk != 0) {
        throw std::runtime_error("Multi-part ZIP archives are not supported");
    }

    // The offset is tested first so that the subtraction cannot wrap, and the size is not added to
    // the offset, as that sum could overflow.
    if (directory.offset > directory.end || directory.size > directory.end - directory.offset)
        damaged("central directory out of bounds");
    // Each header takes at least 46 bytes, so a directory of 460 bytes holds 10 entries at most
    // and a claimed 11 fails before any entry is read.
    if (directory.entries > directory.size / centralHeaderSize)
        damaged("more entries than the central directory holds");
    return directory;
}

// Values too large for the classic fields are in the ZIP64 extra field, in
// this order and only when the classic field holds its maximum.
void readZip64Extra(std::string_view extra, ZipMember& member, bool wantExpanded, bool wantCompressed,
                    bool wantOffset)
{
    FieldReader fields(extra, 0);
    while (fields.remaining() >= 4) {
        std::uint16_t id = fields.u16();
        std::uint16_t length = fields.u16();
        // A reader of its own confines the values to this block: one too short for the wanted
        // fields throws instead of running into the next. The outer reader is already past the
        // block, so other ids need no further skipping.
        FieldReader data(fields.take(length), 0);
        if (id != zip64ExtraId)
            continue;
        if (wantExpanded)
            member.expandedSize = data.u64();
        if (wantCompressed)
            member.compressedSize = data.u64();
        if (wantOffset)
            member.localHeaderOffset = data.u64();
        return;
    }
    // A classic field held its maximum but no ZIP64 block followed, so the real value is unknown.
    damaged("ZIP64 extra field missing for " + member.name);
}

// Reads the fields in the order in which they lie in the record; each read moves the shared
// position, so the statements cannot be reordered. The reader is left behind the entry's comment,
// where the next header must begin.
ZipMember readCentralHeader(FieldReader& reader)
{
    if (reader.u32() != centralHeaderSignature)
        damaged("bad central directory entry");
    ZipMember member;
    member.versionMadeBy = reader.u16();
    reader.skip(2); // version needed
    member.flags = reader.u16();
    member.method = reader.u16();
    member.dosTime = reader.u16();
    member.dosDate = reader.u16();
    member.crc32 = reader.u32();
    std::uint32_t compressed = reader.u32();
    std::uint32_t expanded = reader.u32();
    std::uint16_t nameLength = reader.u16();
    std::uint16_t extraLength = reader.u16();
    std::uint16_t commentLength = reader.u16();
    reader.skip(2 + 2); // disk, internal attributes
    member.externalAttributes = reader.u32();
    std::uint32_t offset = reader.u32();
    member.name = std::string(reader.take(nameLength));
    std::string_view extra = reader.take(extraLength);
    reader.skip(commentLength);

    member.compressedSize = compressed;
    member.expandedSize = expanded;
    member.localHeaderOffset = offset;
    // Each field is judged by itself. If only the expanded size is 0xFFFFFFFF, one 64-bit value is
    // taken from the extra field and the other two stay as read.
    bool wantExpanded = expanded == UINT32_MAX;
    bool wantCompressed = compressed == UINT32_MAX;
    bool wantOffset = offset == UINT32_MAX;
    if (wantExpanded || wantCompressed || wantOffset)
        readZip64Extra(extra, member, wantExpanded, wantCompressed, wantOffset);
    return member;
}

// Raw deflate data of exactly the expected size. The recorded size is only a
// claim, so the output grows as inflated bytes arrive and never beyond it.
std::string inflateRaw(std::string_view input, std::uint64_t expectedSize, const std::string& name)
{
    std::string output;
    z_stream stream{};
    // Negative window bits select raw deflate, the form used in ZIP, which has no zlib header or
    // checksum. The content is checked by the CRC-32 in expand instead.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        throw std::runtime_error("Failed to set up inflation");
    std::uint64_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            // avail_in is an unsigned int, so longer input is handed over in pieces. Once
            // everything is consumed the chunk is 0.
            std::uint64_t chunk = std::min<std::uint64_t>(input.size() - consumed, UINT_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
            stream.avail_in = static_cast<uInt>(chunk);
            consumed += chunk;
        }
        if (stream.avail_out == 0) {
            // Full: grow by doubling up to the recorded size. zlib wants an
            // output pointer even when there is no room (an empty member).
            std::uint64_t filled = output.size();
            // For an expected size of 200000 the buffer grows to 65536, 131072 and then 200000.
            // The last term keeps the new room within the range of avail_out.
            std::uint64_t grown =
                std::min({expectedSize, std::max(filled * 2, firstInflateOutputSize), filled + UINT_MAX});
            if (grown > filled)
                output.resize(grown);
            // Growing may move the buffer, so the output pointer is taken from it anew.
            stream.next_out = reinterpret_cast<Bytef*>(output.data() + filled);
            stream.avail_out = static_cast<uInt>(output.size() - filled);
        }
        uInt inBefore = stream.avail_in;
        uInt outBefore = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        // Input and room were refilled above where possible, so a call that changes neither count
        // would be repeated forever if the loop went on.
        bool progress = stream.avail_in != inBefore || stream.avail_out != outBefore;
        if (status == Z_STREAM_END)
            break;
        if ((status != Z_OK && status != Z_BUF_ERROR) || !progress) {
            std::string reason = stream.msg ? stream.msg
                                 : output.size() == expectedSize && stream.avail_out == 0
                                     ? "more data than its recorded size"
                                     : "unexpected end of data";
            inflateEnd(&stream);
            throw std::runtime_error(fmt::format("Damaged ZIP member {}: {}", name, reason));
        }
    }
    // Room left in the buffer is not counted. As the buffer never exceeds expectedSize, a match
    // below also means that it is full and needs no trimming.
    std::uint64_t written = output.size() - stream.avail_out;
    inflateEnd(&stream);
    if (written != expectedSize)
        throw std::runtime_error(fmt::format("Damaged ZIP member {}: less data than its recorded size", name));
    return output;
}

} // namespace

bool ZipMember::unixDirectory() const
{
    if ((versionMadeBy >> 8) != unixHost)
        return false;
    std::uint32_t mode = externalAttributes >> 16;
    // Compares only the file-type bits: mode 0040755 is a directory, mode 0100644 a regular file.
    return (mode & 0170000) == 0040000;
}

FileTime zipMemberTime(const ZipMember& member)
{
    using namespace std::chrono;
    // The date holds the years since 1980 in its top 7 bits, then 4 bits of month and 5 of day:
    // 0x5821 is 44, 1 and 1, or 1 January 2024.
    year_month_day date{year(1980 + (member.dosDate >> 9)), month((member.dosDate >> 5) & 0x0F),
                        day(member.dosDate & 0x1F)};
    unsigned hour = member.dosTime >> 11;
    unsigned minute = (member.dosTime >> 5) & 0x3F;
    // Seconds are stored halved in 5 bits, so they are always even; the stored values 30 and 31
    // give 60 and 62 and are refused below. A date of 0 is refused too, having month 0 and day 0.
    unsigned second = (member.dosTime & 0x1F) * 2;
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        throw std::runtime_error(
            fmt::format("Invalid MS-DOS date {:#06x} and time {:#06x}", member.dosDate, member.dosTime));
    auto moment = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
    return time_point_cast<FileTime::duration>(moment);
}

ZipArchive::ZipArchive(std::string bytes, std::uint64_t maxMemberSize)
    : m_bytes(std::move(bytes)), m_maxMemberSize(maxMemberSize)
{
    CentralDirectory directory = readCentralDirectoryLocation(m_bytes);
    // The reader sees the directory's range alone, so a header that runs past the recorded size
    // throws even if more archive bytes follow.
    std::string_view entries = std::string_view(m_bytes).substr(directory.offset, directory.size);
    FieldReader reader(entries, 0);
    for (std::uint64_t i = 0; i < directory.entries; ++i) {
        ZipMember member = readCentralHeader(reader);
        // The key is copied from the name before the member is moved into the value. An existing
        // key is left as it is.
        m_members.emplace(member.name, std::move(member));
    }
}

const ZipMember* ZipArchive::find(std::string_view name) const
{
    // The result points into m_members, which no method changes after construction; it must not
    // outlive the archive.
    auto it = m_members.find(name);
    return it == m_members.end() ? nullptr : &it->second;
}

// Works with the sizes and CRC-32 of the directory entry and uses the local header only to find
// where the data starts. Flags, method and size limit are tested first, before memory is taken for
// the content.
std::string ZipArchive::expand(const ZipMember& member) const
{
    if (member.flags & encryptedFlag)
        throw std::runtime_error(fmt::format("Encrypted ZIP members are not supported: {}", member.name));
    if (member.method != zipMethodStored && member.method != zipMethodDeflate)
        throw std::runtime_error(
            fmt::format("Unsupported compression method {} of ZIP member {}", member.method, member.name));
    if (member.expandedSize > m_maxMemberSize)
        throw std::runtime_error(fmt::format("ZIP member {} is larger than the limit of {} bytes", member.name,
                                             m_maxMemberSize));

    FieldReader local(m_bytes, member.localHeaderOffset);
    if (local.remaining() < localHeaderSize || local.u32() != localHeaderSignature)
        damaged("bad local header of " + member.name);
    // Moves from behind the signature, at offset 4, to the name length at offset 26.
    local.skip(22);
    std::uint16_t nameLength = local.u16();
    // The local extra field may differ in length from the one in the central directory, so the
    // start of the data must come from these lengths.
    std::uint16_t extraLength = local.u16();
    local.skip(std::uint64_t(nameLength) + extraLength);
    if (member.compressedSize > local.remaining())
        damaged("data of " + member.name + " out of bounds");
    std::string_view data = std::string_view(m_bytes).substr(local.position(), member.compressedSize);

    std::string content;
    if (member.method == zipMethodStored) {
        if (member.compressedSize != member.expandedSize)
            damaged("sizes of stored member " + member.name + " differ");
        content = std::string(data);
    } else {
        // Ten compressed bytes allow at most 11 * 1032 = 11352 expanded ones. The compressed size
        // was held to the bytes present above, which keeps the product far from overflow.
        if (member.expandedSize > (member.compressedSize + 1) * maxDeflateRatio)
            damaged("recorded size of " + member.name + " does not fit its compressed size");
        content = inflateRaw(data, member.expandedSize, member.name);
    }

    // The checksum covers the expanded bytes, for stored and deflated members alike. crc32_z takes
    // a size_t length, so large content needs no splitting.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    if (crc != member.crc32)
        throw std::runtime_error(fmt::format("Damaged ZIP member {}: CRC-32 mismatch", member.name));
    return content;
}

} // namespace quillo
