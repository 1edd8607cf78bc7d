#pragma once
// The catalog files of a library folder: their names, the summary line
// that tells which node a folder holds, and the library facts the registry
// reads without loading the library.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/url/URLLock.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/node/NodeID.h"

namespace quillo {

// URL-encoded path segments ("%20" is a blank on disk).
inline constexpr std::string_view libraryFilename = "Quillo%20Library%20File.quillonode";
inline constexpr std::string_view eventFilename = "Quillo%20Event%20File.quillonode";
inline constexpr std::string_view shoeBoxFolderFilename = "Quillo%20Individual%20Photos%20File.quillonode";
inline constexpr std::array<std::string_view, 1> libraryLegacyFilenames = {"library.sdl"};
inline constexpr std::array<std::string_view, 1> eventLegacyFilenames = {"event.sdl"};
inline constexpr std::array<std::string_view, 1> shoeBoxFolderLegacyFilenames = {"shoebox.sdl"};

// The first child of the folder that exists, the name tried first; a null node when none does.
URLNode existsAnyFile(URLNode folder, std::string_view name, std::span<const std::string_view> alternatives);
// The same over native paths (segments decoded); an empty path when none exists.
std::filesystem::path existsAnyFile(
    const std::filesystem::path& folder, std::string_view name, std::span<const std::string_view> alternatives);

// The text of a catalog file: ill-formed UTF-8 repaired, a leading BOM
// dropped. Blocking.
std::string readCatalogText(const std::filesystem::path& file);

// The summary line of a catalog file.
struct NodeFolderInfo {
    NodeID id;
    NodeID libraryID;
    std::string libraryCaption;
    URLNode libraryURL;
    std::string caption;

    friend bool operator==(const NodeFolderInfo&, const NodeFolderInfo&) = default;
};

// Whether the folder holds a catalog file of that kind; read under the
// caller's lock, which must cover the folder. Never throws: a file that
// cannot be read or understood is logged and reads as "no".
std::optional<NodeFolderInfo> isLibraryRootFolder(URLLock& lock, URLNode folder);
std::optional<NodeFolderInfo> isEventFolder(URLLock& lock, URLNode folder);
std::optional<NodeFolderInfo> isShoeBoxFolder(URLLock& lock, URLNode folder);

// The summary of a folder's catalog file read directly from disk, for the
// free-name tests whose lock covers another folder. Blocking; never throws.
enum class CatalogKind { library, event, shoeBoxFolder };
std::optional<NodeFolderInfo> readFolderSummary(const std::filesystem::path& folder, CatalogKind kind);

struct BasicLibraryInformation {
    struct Instance {
        NodeID id;
        std::array<std::uint8_t, 32> deviceID{};
        friend bool operator==(const Instance&, const Instance&) = default;
    };
    std::string name;
    NodeID id;
    std::vector<Instance> instances;
    // Host ids of the devices the root authorises, as far as the file names them.
    std::vector<std::array<std::uint8_t, 32>> authorizedDevices;
};

// The library's name, id and instances from its current catalog file (legacy
// names are not read). Parts the file lacks stay empty. Throws "Found no
// library file: " + URL, the parser's errors, and for an instance naming a
// device not read before it.
BasicLibraryInformation readBasicLibraryInformation(URLNode folder);

// Removes the temporary siblings a crashed write of the catalog file left
// (".name.tmp", ".name.n.tmp"), ".name.tmp" last; a folder without
// ".name.tmp" holds none of them and is not listed. Needs the folder
// write-locked.
void removeCatalogTemporaries(URLLock& lock, URLNode file);
// The same for several catalog files, in one trip to a worker; a folder
// that cannot be listed is skipped. Needs each file's folder write-locked.
void removeCatalogTemporaries(URLLock& lock, std::span<const URLNode> files);

} // namespace quillo
