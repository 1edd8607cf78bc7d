#pragma once
// A ZIP archive held in memory: its central directory, and expansion of
// members stored (method 0) or deflated (method 8). ZIP64 records are read
// where present. Every failure is a std::runtime_error.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/storage/FileInfo.h"

namespace quillo {

inline constexpr std::uint16_t zipMethodStored = 0;
inline constexpr std::uint16_t zipMethodDeflate = 8;

// The largest member this reader expands (its bytes are made in memory whole).
inline constexpr std::uint64_t defaultMaxZipMemberSize = std::uint64_t(1) << 30;

// One central directory entry.
struct ZipMember {
    std::string name;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t expandedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::uint64_t localHeaderOffset = 0;

    // Made on Unix (high byte of version-made-by 3) with the directory type
    // in the file-type bits of the Unix mode (upper 16 bits of the external
    // attributes); members made elsewhere never count as directories.
    bool unixDirectory() const;

    bool operator==(const ZipMember&) const = default;
};

// The MS-DOS date and time of a member read as UTC. Throws for a date or
// time that names no valid moment.
FileTime zipMemberTime(const ZipMember& member);

class ZipArchive {
public:
    // Parses the central directory; throws when the bytes are no valid archive.
    explicit ZipArchive(std::string bytes, std::uint64_t maxMemberSize = defaultMaxZipMemberSize);

    // By name; of several members with one name the first one stays.
    const std::map<std::string, ZipMember, std::less<>>& members() const { return m_members; }
    const ZipMember* find(std::string_view name) const;

    // The member's bytes, checked against its CRC-32. Throws for other
    // compression methods, encrypted members and damaged data.
    std::string expand(const ZipMember& member) const;

    std::uint64_t size() const { return m_bytes.size(); }

private:
    std::string m_bytes;
    std::uint64_t m_maxMemberSize;
    std::map<std::string, ZipMember, std::less<>> m_members;
};

} // namespace quillo
