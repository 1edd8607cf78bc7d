/*
 * Checks the byte-order marker, then walks the linked directories of a TIFF block and passes their
 * tags on as views into the block. An explicit stack takes the place of recursion: a pointer tag
 * suspends its directory, the sub-directory is read, and the rest follows. read16 and read32 check
 * every bound of the directory tables and throw, while a visited set and a work budget keep loops
 * and overlaps finite. The camera make and model met in the first directory are remembered,
 * because recognising a maker note depends on them.
 */
#include "base/metadata/ExifReader.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "base/metadata/FieldDecoding.h"
#include "base/metadata/MakerNotes.h"

namespace quillo {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t exifPointer = 0x8769;
constexpr std::uint16_t gpsPointer = 0x8825;
constexpr std::uint16_t interopPointer = 0xA005;
constexpr std::uint16_t makerNoteTag = 0x927C;

[[noreturn]] void invalidReadOffset() { throw std::runtime_error("Invalid read offset"); }

std::uint32_t read32(Bytes bytes, std::size_t offset, Endian endian)
{
    // Subtracting from the size, once it is known to be at least 4, avoids the wrap that offset +
    // 4 could suffer. With 10 bytes, offset 6 is the last one accepted.
    if (bytes.size() < 4 || offset > bytes.size() - 4)
        invalidReadOffset();
    return detail::readNumber<std::uint32_t>(bytes.data() + offset, endian);
}

std::uint16_t read16(Bytes bytes, std::size_t offset, Endian endian)
{
    if (bytes.size() < 2 || offset > bytes.size() - 2)
        invalidReadOffset();
    return detail::readNumber<std::uint16_t>(bytes.data() + offset, endian);
}

// One directory still to read: its bytes run from `begin` to `end` (offsets
// from the start of the data), and reading resumes at entry `resume`.
struct StackEntry {
    std::uint64_t begin;
    std::uint64_t end;
    std::uint16_t resume;
    MetadataGroup group;
};

// Element i of the array stored under `tag` is reported as reportedBase + i, starting at index
// `first`. For tag 0x0001, element 0 is left out and element 3 becomes tag 0xC103.
struct CanonArray {
    std::uint16_t tag;
    std::uint16_t first;
    std::uint16_t reportedBase;
};
constexpr CanonArray canonArrays[] = {
    {0x0001, 1, 0xC100}, {0x0002, 0, 0xC200}, {0x0004, 1, 0xC400},
    {0x0012, 0, 0x1200}, {0x00A0, 1, 0xCA00}, {0x00E0, 1, 0xCE00},
};

// Holds views and a reference only, so the block and the callback must outlive the walker. Budget,
// stack and visited set belong to one walk.
class DirectoryWalker {
public:
    DirectoryWalker(Bytes data, Endian endian, const ExifTagCallback& callback)
        : m_data(data), m_endian(endian), m_callback(callback),
          // A sound block reads each 12-byte entry once and hands out each
          // value byte about once; overlapping directories and values in a
          // hostile one must not multiply the work.
          m_budget(exifWorkBudget(data.size()))
    {
    }

    void walk(std::uint64_t firstOffset, MetadataGroup firstGroup)
    {
        m_stack.push_back({firstOffset, m_data.size(), 0, firstGroup});
        while (!m_stack.empty()) {
            // Copied, not referenced: the element is popped at once, and readDirectory pushes onto
            // the same vector.
            const StackEntry entry = m_stack.back();
            m_stack.pop_back();
            // The key holds the whole offset: directories 64 KiB apart differ.
            if (!m_visited.insert(visitedKey(entry)).second)
                continue;
            if (!readDirectory(entry))
                return;
        }
    }

private:
    // The resume index fills the low 16 bits, so a suspended directory is not mistaken for one
    // already read: begin 8 gives 0x80000 at entry 0 and 0x80003 at entry 3. The group is not part
    // of the key, so a second pointer to the same directory under another group is skipped.
    static std::uint64_t visitedKey(const StackEntry& entry) { return entry.begin << 16 | entry.resume; }

    Bytes directoryBytes(const StackEntry& entry) const
    {
        // An empty span makes the read of the entry count throw, which is how a chained offset
        // beyond the data ends the parse.
        if (entry.begin >= entry.end)
            return {};
        return m_data.subspan(static_cast<std::size_t>(entry.begin), static_cast<std::size_t>(entry.end - entry.begin));
    }

    // False when the work budget is spent.
    bool readDirectory(const StackEntry& entry)
    {
        const Bytes dir = directoryBytes(entry);
        const std::uint16_t count = read16(dir, 0, m_endian);
        const std::uint64_t tableEnd = 2 + 12 * std::uint64_t{count};
        if (tableEnd > dir.size())
            return true;
        // The link follows the table: with 3 entries the table ends at byte 38 and the link takes
        // bytes 38 to 41. It is pushed before the entries are read, so it lies beneath their
        // sub-directories and is read after them. A resumed directory pushes its link again; the
        // visited set drops the duplicate.
        const std::uint32_t next = read32(dir, tableEnd, m_endian);
        // The chain after the first directory describes other images.
        if (next != 0)
            m_stack.push_back(
                {next, m_data.size(), 0, entry.group == MetadataGroup::tiff ? MetadataGroup::ifd1 : entry.group});

        for (std::uint32_t i = entry.resume; i < count; ++i) {
            // Charged before the format check, so skipped entries cost work too.
            if (!charge(1))
                return false;
            const std::size_t at = 2 + 12 * std::size_t{i};
            const std::uint16_t tag = read16(dir, at, m_endian);
            const std::uint16_t format = read16(dir, at + 2, m_endian);
            const std::uint32_t valueCount = read32(dir, at + 4, m_endian);
            // Writers leave entries of no known format among sound ones.
            if (!isKnownExifFormat(format))
                continue;
            // The product needs 64 bits: 0x20000000 elements of 8 bytes make 2^32, which would
            // wrap to 0 in 32 bits and pass for an empty value.
            const std::uint64_t size =
                std::uint64_t{metadataFormatSize(static_cast<ExifFormat>(format))} * valueCount;
            if (size > 0xFFFFFFFFu)
                continue;
            Bytes value;
            // A value of up to 4 bytes sits in the entry itself; a longer one is found by an
            // offset from the start of the block, also inside maker notes.
            if (size <= 4) {
                value = dir.subspan(at + 8, static_cast<std::size_t>(size));
            } else {
                const std::uint32_t offset = read32(dir, at + 8, m_endian);
                if (offset > m_data.size() || size > m_data.size() - offset)
                    continue;
                value = m_data.subspan(offset, static_cast<std::size_t>(size));
            }
            const ExifTagInfo info{entry.group, m_endian, tag, static_cast<ExifFormat>(format), valueCount, value};

            // A pointer that is followed is not reported itself. One that is not followed, as in
            // ifd1, falls through and is reported like an ordinary tag.
            if (std::optional<StackEntry> sub
                = entry.group == MetadataGroup::ifd1 ? std::nullopt : subDirectory(info)) {
                // The order of the pushes matters: the sub-directory must be on top to be read
                // first. A pointer at entry 2 makes this directory resume at entry 3.
                m_stack.push_back({entry.begin, entry.end, static_cast<std::uint16_t>(i + 1), entry.group});
                m_stack.push_back(*sub);
                return true;
            }
            if (!report(info))
                return false;
        }
        return true;
    }

    // False when the budget does not cover the units.
    bool charge(std::uint64_t units)
    {
        if (units > m_budget) {
            m_budget = 0;
            return false;
        }
        m_budget -= units;
        return true;
    }

    // Each tag costs one unit and one per value byte. False when the budget
    // is spent.
    bool deliver(const ExifTagInfo& info)
    {
        if (!charge(1 + info.value.size()))
            return false;
        m_callback(info);
        return true;
    }

    // Canon keeps settings in arrays of 16-bit numbers; each element is
    // reported as a tag of its own.
    bool reportCanonArray(const ExifTagInfo& tag, const CanonArray& array)
    {
        // The smaller of the stated count and the complete 16-bit pairs is used, so a tag of 10
        // single bytes yields at most 5 elements.
        const std::uint64_t complete = tag.value.size() / 2;
        const std::uint64_t count = std::min<std::uint64_t>(tag.count, complete);
        for (std::uint64_t i = array.first; i < count; ++i) {
            const ExifTagInfo element{tag.group, tag.endian, static_cast<std::uint16_t>(array.reportedBase + i),
                                      ExifFormat::int16, 1, tag.value.subspan(static_cast<std::size_t>(i * 2), 2)};
            if (!deliver(element))
                return false;
        }
        return true;
    }

    std::optional<StackEntry> subDirectory(const ExifTagInfo& info) const
    {
        MetadataGroup group;
        switch (info.id) {
        case exifPointer: group = MetadataGroup::exif; break;
        case gpsPointer: group = MetadataGroup::gps; break;
        case interopPointer: group = MetadataGroup::interop; break;
        case makerNoteTag: {
            // Make and model are still empty if their tags come after the pointer that led here. A
            // note that is not recognised is reported as a plain tag.
            const MakerNoteDirectory note = findMakerNoteDirectory(info.value, m_make, m_model, m_endian);
            if (note.group == MetadataGroup::unknown || note.offset >= info.value.size())
                return std::nullopt;
            // The value is a view into m_data, so the pointer difference is its offset in the
            // block. A 200-byte note at 500 with its directory at 12 gives the range 512 to 700.
            const auto noteBegin = static_cast<std::uint64_t>(info.value.data() - m_data.data());
            return StackEntry{noteBegin + note.offset, noteBegin + info.value.size(), 0, note.group};
        }
        default: return std::nullopt;
        }
        const std::uint32_t offset = read32(info.value, 0, m_endian);
        // Unlike a chained offset, a pointer outside the data does not throw; the tag is reported
        // instead.
        if (offset >= m_data.size())
            return std::nullopt;
        return StackEntry{offset, m_data.size(), 0, group};
    }

    bool report(const ExifTagInfo& info)
    {
        if (info.group == MetadataGroup::makerNotesCanon) {
            for (const CanonArray& array : canonArrays)
                if (array.tag == info.id)
                    return reportCanonArray(info, array);
            return deliver(info);
        }
        if (!deliver(info))
            return false;
        // Limited to the first directory, so that the thumbnail's tags cannot replace the camera's
        // make and model.
        if (info.group == MetadataGroup::tiff) {
            if (info.id == 0x010F)
                m_make = info.value;
            else if (info.id == 0x0110)
                m_model = info.value;
        }
        return true;
    }

    Bytes m_data;
    Endian m_endian;
    const ExifTagCallback& m_callback;
    std::uint64_t m_budget;
    std::vector<StackEntry> m_stack;
    std::unordered_set<std::uint64_t> m_visited;
    Bytes m_make;
    Bytes m_model;
};

} // namespace

void parseExif(Bytes data, const ExifTagCallback& callback)
{
    static constexpr std::uint8_t little[] = {'I', 'I', '*', 0};
    static constexpr std::uint8_t big[] = {'M', 'M', 0, '*'};
    Endian endian;
    if (data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, little))
        endian = Endian::littleEndian;
    else if (data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, big))
        endian = Endian::bigEndian;
    else
        throw std::runtime_error("Invalid EXIF marker");
    const std::uint32_t first = read32(data, 4, endian);
    // An offset equal to the size passes here, but the walk then throws on reading the entry
    // count.
    if (first > data.size())
        throw std::runtime_error("EXIF offset out of range");
    DirectoryWalker(data, endian, callback).walk(first, MetadataGroup::tiff);
}

} // namespace quillo
