/*
 * Reads one folder through the raw getdents64 call and turns the files and directories it finds
 * into compact entries. Names are appended to one shared string that entries point into by offset
 * and length, so an entry can only be read together with its listing. One stat per entry, made
 * relative to the open descriptor, gives kind, size and time. In the same pass, files with a
 * catalog name are folded into a bit set and a stamp, and the first media file without a leading
 * dot sets the media flag.
 */
#include "librarystorage/changes/FolderListing.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "filesystem/FileType.h"

namespace quillo {
namespace {

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

std::uint8_t catalogBit(std::string_view name)
{
    if (name == "Quillo Library File.quillonode" || name == "library.sdl")
        return libraryCatalog;
    if (name == "Quillo Event File.quillonode" || name == "event.sdl")
        return eventCatalog;
    if (name == "Quillo Individual Photos File.quillonode" || name == "shoebox.sdl")
        return shoeBoxCatalog;
    return 0;
}

ListedKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return ListedKind::file;
    if (S_ISDIR(mode))
        return ListedKind::directory;
    return ListedKind::other;
}

} // namespace

void listFolder(const std::filesystem::path& folder, FolderListing& listing)
{
    listing.readable = true;
    listing.catalogFiles = 0;
    listing.catalogStamp = 0;
    listing.hasMedia = false;
    listing.error.clear();
    listing.names.clear();
    listing.entries.clear();
    // A path whose last component is a symbolic link fails to open here and is reported as
    // unreadable.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        listing.readable = false;
        listing.error = std::strerror(errno);
        return;
    }
    alignas(LinuxDirent64) char buffer[32 * 1024];
    for (;;) {
        long length = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (length < 0) {
            // Entries gathered before the failure stay in the listing, so a filled listing is
            // complete only if it is also readable.
            listing.readable = false;
            listing.error = std::strerror(errno);
            break;
        }
        if (length == 0)
            break;
        for (long offset = 0; offset < length;) {
            auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            // Records vary in length. Advancing before the checks keeps each continue below from
            // meeting the same record again.
            offset += entry->d_reclen;
            std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // Spares the stat for known links. Where the file system reports no type, the stat
            // below describes the link itself, which then counts as other.
            if (entry->d_type == DT_LNK)
                continue;
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // vanished meanwhile
            ListedEntry listed;
            listed.kind = kindOfMode(info.st_mode);
            if (listed.kind == ListedKind::other)
                continue;
            // Taken before the append: after "a.jpg", a second name "b.jpg" gets offset 5 and
            // length 5.
            listed.nameOffset = static_cast<std::uint32_t>(listing.names.size());
            listed.nameLength = static_cast<std::uint32_t>(name.size());
            listed.size = static_cast<std::uint64_t>(info.st_size);
            listed.modifiedNanoseconds =
                static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
            if (listed.kind == ListedKind::file) {
                if (const std::uint8_t bit = catalogBit(name)) {
                    listing.catalogFiles |= bit;
                    std::uint64_t stamp = static_cast<std::uint64_t>(info.st_ino) * 0x9E3779B97F4A7C15ull;
                    stamp ^= static_cast<std::uint64_t>(listed.modifiedNanoseconds) + (stamp << 6) + (stamp >> 2);
                    stamp ^= listed.size + 0x632BE59BD9B4E019ull + (stamp << 6) + (stamp >> 2);
                    // XOR makes the stamp independent of the order in which the kernel returns the
                    // catalog files.
                    listing.catalogStamp ^= stamp + bit;
                }
                if (!listing.hasMedia && !name.starts_with(".") && isMediaFile(name))
                    listing.hasMedia = true;
            }
            listing.names.append(name);
            listing.entries.push_back(listed);
        }
    }
    ::close(fd);
}

} // namespace quillo
