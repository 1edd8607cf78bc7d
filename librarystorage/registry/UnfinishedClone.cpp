/*
 * Keeps a mark file in a folder while a library is cloned into it, so that a clone cut short can
 * be recognised and undone. markCloneStarted records the library's id and, for a folder that was
 * there before, the names it held; markCloneFinished deletes the mark once the clone is done.
 * removeUnfinishedClone reads the mark back and walks the folder with it, taking away what matches
 * the library's names or id and sparing the recorded names. The mark has to be written before the
 * clone's first entry, since whatever is found at that moment counts as not the clone's.
 */
#include "librarystorage/registry/UnfinishedClone.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/storage/NativeFiles.h"
#include "core/bytes/SmallFile.h"
#include "librarystorage/storage/CatalogFiles.h"

namespace quillo::registry {

namespace {

namespace fs = std::filesystem;

// Top-level names recorded for a folder that existed before: 10,000 are accepted, one more makes
// markCloneStarted throw before it writes the mark.
constexpr std::size_t maxKeptEntries = 10'000;
constexpr std::size_t maxMarkBytes = 4 * 1024 * 1024;
// Folders above an event's folder that its location pattern may make.
constexpr int maxFolderDepth = 8;

constexpr std::array<std::string_view, 5> ownFolderNames = {".revs", ".cache", ".trash", "lost-and-found",
                                                            "remotely-deleted"};
// isOwnName takes the catalog file's name by index 1 to spot its temporaries, so the order here
// matters.
constexpr std::array<std::string_view, 3> ownFileNames = {".lock", "Quillo Library File.quillonode", "library.sdl"};

// What readMark found. Without a "library" line libraryID stays empty, and then no folder is
// removed on account of its catalog file.
struct MarkContent {
    bool createdFolder = false;
    NodeID libraryID;
    std::set<std::string> kept;
};

bool needsEscape(unsigned char c) { return c == '%' || c < 0x20 || c == 0x7f; }

// Writes an escaped byte with uppercase hex digits, the only case unescapeName accepts: a line
// feed becomes "%0A", "%" becomes "%25". Bytes from 0x80 up stay as they are.
std::string escapeName(std::string_view name)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEscape(byte)) {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 0xf];
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> unescapeName(std::string_view text)
{
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // Both digits must be there: for "%0" alone 0 + 2 >= 2 refuses it, while "%0A" with its
        // three characters passes.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        name += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return name;
}

MarkContent readMark(const fs::path& file)
{
    const std::optional<std::string> text = readSmallFile(file, maxMarkBytes);
    if (!text)
        throw std::runtime_error("The clone mark " + file.string() + " is too large");
    MarkContent content;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "folder created") {
            content.createdFolder = true;
        } else if (line.rfind("keep ", 0) == 0) {
            auto name = unescapeName(std::string_view(line).substr(5));
            if (!name)
                throw std::runtime_error("The clone mark " + file.string() + " is damaged");
            content.kept.insert(std::move(*name));
        } else if (line.rfind("kept ", 0) == 0) {
            // Taken as it stands: a "%" in a "kept" name is part of the name and must not be
            // decoded.
            content.kept.insert(line.substr(5));
        } else if (line.rfind("library ", 0) == 0) {
            try {
                content.libraryID = NodeID::fromString(std::string_view(line).substr(8));
            } catch (const std::exception&) {
                throw std::runtime_error("The clone mark " + file.string() + " is damaged");
            }
        }
    }
    return content;
}

bool isOwnName(const std::string& name, bool folder)
{
    if (folder)
        return std::find(ownFolderNames.begin(), ownFolderNames.end(), name) != ownFolderNames.end();
    return std::find(ownFileNames.begin(), ownFileNames.end(), name) != ownFileNames.end() ||
           isTemporarySiblingName(name, ownFileNames[1]) || isTemporarySiblingName(name, cloneMarkName);
}

// What a cut-short write of an event's or a shoe-box folder's catalog file leaves.
bool isContainerTemporary(const std::string& name)
{
    return isTemporarySiblingName(name, "Quillo Event File.quillonode") ||
           isTemporarySiblingName(name, "Quillo Individual Photos File.quillonode");
}

bool holdsLibraryContainer(const fs::path& folder, const NodeID& libraryID)
{
    // An empty id would otherwise match a catalog file whose library id is empty too.
    if (libraryID.empty())
        return false;
    for (const CatalogKind kind : {CatalogKind::event, CatalogKind::shoeBoxFolder}) {
        const auto summary = readFolderSummary(folder, kind);
        if (summary && summary->libraryID == libraryID)
            return true;
    }
    return false;
}

// Removes what the clone made in the folder; true when something went. A
// folder below that stays and lost entries is synced, so that no removal
// in it is lost once the mark is gone; the caller syncs this one.
bool removeMadeEntries(const fs::path& folder, const MarkContent& mark, int depth)
{
    bool removedAny = false;
    // The paths are collected first, because it is unspecified whether a running
    // directory_iterator still reports entries removed meanwhile.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    for (const fs::path& path : entries) {
        const std::string name = path.filename().string();
        if (depth == 0 && (name == cloneMarkName || mark.kept.count(name)))
            continue;
        // The status of the entry itself, not of a link's target: a symbolic link is neither
        // folder nor regular file here, so it stays and is not followed.
        const fs::file_status status = fs::symlink_status(path);
        const bool isFolder = fs::is_directory(status);
        if (!isFolder && !fs::is_regular_file(status))
            continue;
        // The library's own names count at the top level only; a ".cache" further down is not
        // removed for its name.
        const bool own = depth == 0 ? isOwnName(name, isFolder) : !isFolder && isContainerTemporary(name);
        if (own || (isFolder && holdsLibraryContainer(path, mark.libraryID))) {
            fs::remove_all(path);
            removedAny = true;
        } else if (isFolder && depth < maxFolderDepth) {
            // Children go first, so emptied parents can follow: in "2024/05/Trip" the catalog file
            // condemns "Trip", then "05" and "2024" are empty and go too. The plain remove below
            // fails on a folder that still holds something, which keeps it.
            const bool removedBelow = removeMadeEntries(path, mark, depth + 1);
            // A folder that holds nothing (any more) goes: the clone made it,
            // or one above the clone's folders.
            std::error_code error;
            if (fs::remove(path, error)) {
                removedAny = true;
            } else if (removedBelow) {
                syncDirectory(path);
                removedAny = true;
            }
        }
    }
    return removedAny;
}

} // namespace

void markCloneStarted(const fs::path& folder, const CloneMark& mark)
{
    const bool created = createFoldersDurably(folder);
    std::string text = "unfinished clone\nlibrary " + mark.libraryID.toString() + "\nsource-instance " +
                       mark.sourceInstance.toString() + "\ninstance " + mark.instanceID.toString() + "\n";
    text += created ? "folder created\n" : "folder existing\n";
    // Without these names, an empty folder or a ".cache" that was there before would pass for the
    // clone's and be removed with it.
    if (!created) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name == cloneMarkName)
                continue;
            if (isTemporarySiblingName(name, cloneMarkName)) {
                // Left by a mark's write that power loss cut short.
                std::error_code error;
                fs::remove(entry.path(), error);
                continue;
            }
            if (++count > maxKeptEntries)
                throw std::runtime_error("The folder " + folder.string() +
                                         " holds too many entries to clone a library into it; choose an empty one");
            // Earlier versions read "kept" lines only and remove what these
            // leave out: only a name no line can hold is escaped.
            if (name.find('\n') == std::string::npos)
                text += "kept " + name + "\n";
            else
                text += "keep " + escapeName(name) + "\n";
        }
    }
    // Written after the whole listing, so the throw for too many entries leaves no new mark
    // behind.
    writeFileReplacing(folder / cloneMarkName, text);
}

bool hasCloneMark(const fs::path& folder)
{
    return nativeEntryExists(folder / cloneMarkName);
}

void markCloneFinished(const fs::path& folder)
{
    removeFileDurably(folder / cloneMarkName);
}

void removeUnfinishedClone(const fs::path& folder)
{
    const fs::path markFile = folder / cloneMarkName;
    // Read before anything is removed: a damaged mark throws here, while its list of names to
    // spare is still needed.
    const MarkContent content = readMark(markFile);
    removeMadeEntries(folder, content, 0);
    // The removals must reach the disk before the mark goes; otherwise a crash could bring back
    // the clone's entries in a folder with no mark.
    syncDirectory(folder);
    // The mark goes before the folder, which fs::remove takes only when it is empty.
    removeFileDurably(markFile);
    if (content.createdFolder) {
        std::error_code error;
        // Left when something else was put there meanwhile.
        if (fs::remove(folder, error))
            syncDirectory(folder.parent_path());
    }
}

} // namespace quillo::registry
