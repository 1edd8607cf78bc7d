/*
 * Builds a FolderScan from one folder's entries. scanNativeFolder lists a directory and feeds a
 * FolderScanBuilder; entries that are already encoded can go in through separate methods. Names
 * are kept as offset and length into one buffer, so they stay right while it grows. finish() then
 * orders the files by stem, cuts that order into groups, picks each representative and adds up
 * sizes. It has to come last, as it hands the collected state away.
 */
#include "librarystorage/import/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "base/storage/Normalize.h"
#include "base/url/URLEncoding.h"
#include "librarystorage/import/CollectFiles.h"

namespace quillo {
namespace {

// At least one character must follow the dot: ".a" is hidden, "." alone is not.
bool hiddenName(std::string_view name) { return name.size() >= 2 && name.front() == '.'; }

bool isASCII(std::string_view text)
{
    // Where char is signed, a byte such as 0xC3 is negative and would pass a plain comparison with
    // 0x80, hence the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

std::string encodedStem(std::string_view encodedName)
{
    // Decoding first lets different spellings of one name meet: "%41.jpg" and "A.jpg" give the
    // same stem.
    return encodePathSegment(fileStem(decodePercent(encodedName)));
}

std::size_t FolderScan::findGroup(std::string_view encodedStem) const
{
    // The binary search relies on finish() having sorted the groups by the same byte comparison.
    // It stops at the first stem not below the wanted one, so equality is checked afterwards: with
    // stems "a" and "c", a search for "b" stops at "c" and returns 2, the number of groups.
    const auto it = std::lower_bound(groups.begin(), groups.end(), encodedStem,
                                     [&](const Group& group, std::string_view stem) { return name(group.stem) < stem; });
    return it != groups.end() && name(it->stem) == encodedStem ? static_cast<std::size_t>(it - groups.begin())
                                                                : groups.size();
}

FolderScan::Name FolderScanBuilder::append(std::string_view text)
{
    // Offsets and lengths are 32 bits wide. The check comes before the append, so a throw leaves
    // the buffer unchanged.
    if (m_scan.names.size() + text.size() > UINT32_MAX)
        throw std::length_error("Too many names in one folder");
    const FolderScan::Name name{static_cast<std::uint32_t>(m_scan.names.size()), static_cast<std::uint32_t>(text.size())};
    m_scan.names.append(text);
    return name;
}

FolderScan::Name FolderScanBuilder::appendEncoded(std::string_view nativeName)
{
    // Names are kept in composed form; ASCII needs no normalising.
    return append(isASCII(nativeName) ? encodePathSegment(nativeName) : encodePathSegment(normalizeInternal(nativeName)));
}

void FolderScanBuilder::addEncodedFolder(std::string_view encoded, bool hidden)
{
    if (!hidden || m_includeHidden)
        m_scan.folders.push_back(append(encoded));
}

void FolderScanBuilder::addEncodedFile(std::string_view encoded, std::uint64_t size, bool hidden)
{
    if (hidden && !m_includeHidden)
        return;
    File file;
    file.encoded = append(encoded);
    // For "IMG_1.jpg" stored at offset 40 the stem is {40, 5} and takes no room of its own. A name
    // escaped differently may not begin with its stem, which is then stored separately.
    const std::string stem = encodedStem(encoded);
    // The stem is most often the start of the name itself.
    file.stem = encoded.starts_with(stem) ? FolderScan::Name{file.encoded.offset, static_cast<std::uint32_t>(stem.size())}
                                          : append(stem);
    file.size = size;
    m_files.push_back(file);
}

void FolderScanBuilder::addNativeFolder(std::string_view nativeName)
{
    if (!hiddenName(nativeName) || m_includeHidden)
        m_scan.folders.push_back(appendEncoded(nativeName));
}

void FolderScanBuilder::addNativeFile(std::string_view nativeName, const std::uint64_t* size)
{
    if (hiddenName(nativeName) && !m_includeHidden)
        return;
    File file;
    file.encoded = appendEncoded(nativeName);
    // The encoding keeps every dot and makes none, so the stem of the
    // encoded name is the encoded stem.
    file.stem = {file.encoded.offset, static_cast<std::uint32_t>(fileStem(m_scan.name(file.encoded)).size())};
    if (size) {
        file.size = *size;
    } else {
        // finish() must look the file up by its exact bytes on disk, which normalising and
        // encoding may have changed, so the native name is kept too, with the zero that fstatat
        // needs.
        file.sized = false;
        file.nativeOffset = static_cast<std::uint32_t>(m_nativeNames.size());
        m_nativeNames.append(nativeName);
        m_nativeNames.push_back('\0');
    }
    m_files.push_back(file);
}

FolderScan FolderScanBuilder::finish(int directory, bool sizeAllGroups)
{
    std::vector<std::uint32_t> order(m_files.size());
    std::iota(order.begin(), order.end(), 0u);
    const FolderScan& scan = m_scan;
    // Indices are sorted rather than files, and stably, so members of a stem keep their listing
    // order. For a.jpg, b.jpg, a.raw the order becomes 0, 2, 1: group "a" has first 0 and count 2,
    // group "b" has first 2 and count 1.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return scan.name(m_files[a].stem) < scan.name(m_files[b].stem);
    });
    m_scan.members.reserve(order.size());
    for (std::size_t begin = 0; begin < order.size();) {
        // The view stays valid because nothing is appended to the name buffer from here on.
        const std::string_view stem = m_scan.name(m_files[order[begin]].stem);
        std::size_t end = begin + 1;
        while (end < order.size() && m_scan.name(m_files[order[end]].stem) == stem)
            ++end;
        FolderScan::Group group;
        group.stem = m_files[order[begin]].stem;
        group.first = static_cast<std::uint32_t>(m_scan.members.size());
        group.count = static_cast<std::uint32_t>(end - begin);
        for (std::size_t i = begin; i < end; ++i)
            m_scan.members.push_back(m_files[order[i]].encoded);
        group.representative = static_cast<std::uint32_t>(
            representativeIndex(group.count, [&](std::size_t i) { return m_scan.member(group.first + i); }));
        // Files of other groups are not looked up, so their unknown sizes add nothing to the
        // group's total.
        const bool wanted = sizeAllGroups || m_scan.hasRepresentative(group);
        for (std::size_t i = begin; i < end; ++i) {
            const File& file = m_files[order[i]];
            if (file.sized) {
                group.size += file.size;
            } else if (wanted && directory >= 0) {
                struct stat info {};
                // A file gone since the listing counts with no bytes.
                if (::fstatat(directory, m_nativeNames.c_str() + file.nativeOffset, &info, AT_SYMLINK_NOFOLLOW) == 0)
                    group.size += static_cast<std::uint64_t>(info.st_size);
            }
        }
        m_scan.groups.push_back(group);
        begin = end;
    }
    m_files.clear();
    m_nativeNames.clear();
    // A member is not moved implicitly on return; without the move the whole scan would be copied.
    return std::move(m_scan);
}

FolderScan scanNativeFolder(const std::filesystem::path& path, bool includeHidden, bool sizeAllGroups)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return {};
    }
    // Closes the listing on every way out, including an exception from the builder.
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    FolderScanBuilder builder(includeHidden);
    while (const dirent* entry = ::readdir(dir)) {
        // This view points into the entry, which the next readdir may overwrite; the builder
        // copies what it needs.
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the listing
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
            if (type != DT_DIR && type != DT_LNK) {
                // The lookup for the type has already brought the size, so finish() need not ask
                // again.
                const auto size = static_cast<std::uint64_t>(info.st_size);
                builder.addNativeFile(name, &size);
                continue;
            }
        }
        if (type == DT_LNK)
            continue;
        if (type == DT_DIR)
            builder.addNativeFolder(name);
        else
            builder.addNativeFile(name, nullptr);
    }
    // The result is built before the closer runs, so the descriptor is still open for the size
    // lookups.
    return builder.finish(fd, sizeAllGroups);
}

} // namespace quillo
