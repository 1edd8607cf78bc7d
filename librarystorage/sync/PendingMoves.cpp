#include "librarystorage/sync/PendingMoves.h"

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "base/text/Hex.h"
#include "core/bytes/SmallFile.h"
#include "core/log/Log.h"
#include "core/runtime/AutoYielder.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/io/FileCopy.h"
#include "librarybase/store/Library.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/sync/FilePlaces.h"
#include "librarystorage/sync/HeldFilePlaces.h"
#include "librarystorage/sync/LibraryStructureChanges.h"
#include "librarystorage/sync/StructurePlaces.h"

namespace quillo::sync {

namespace {

namespace fs = std::filesystem;

constexpr LogChannel pendingLog("bramo.library.sync");
constexpr std::string_view recordHeader = "pending moves";
// Followed by the old place relative to the library folder, which may have
// been moved or restored elsewhere since, or by the URL of a place in a
// referenced folder.
constexpr std::string_view movePrefix = "move ";
constexpr std::string_view referencedMovePrefix = "move-referenced ";
// Followed by the ID of the event or shoe-box folder whose folder held the
// file and the old place relative to that folder: the place follows the
// folder when the organiser moves it.
constexpr std::string_view containedMovePrefix = "move-in ";
// Far more than the lines of every file of a large library.
constexpr std::size_t maxRecordBytes = std::size_t{256} << 20;

struct PendingMove {
    NodeID file;
    StrongChecksum checksum{};
    URLNode from;
};

// Empty for a library that is not a local folder.
fs::path recordPathOf(BramoLibraryStorageFolder& target)
{
    const URLNode base = target.basePath();
    if (!base || base.schema() != "file")
        return {};
    return base.toNativePath() / pendingMovesName;
}

// What a record's write that was cut short leaves.
void removeRecordTemporaries(const fs::path& record)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(record.parent_path(), error)) {
        if (isTemporarySiblingName(entry.path().filename().string(), pendingMovesName))
            fs::remove(entry.path(), error);
    }
}

// The folder of the event or shoe-box folder with the ID, as the catalog has it now.
URLNode containerFolder(Library& library, std::string_view id)
{
    const RuntimeNodeID container = library.getRuntimeNodeID(NodeID::fromString(id));
    if (!as<EventNodeData>(container) && !as<ShoeBoxFolderNodeData>(container))
        return {};
    return tryContainerURL(container);
}

// "NODEID CHECKSUM REST": the three fields, or none for a damaged line.
std::optional<std::array<std::string_view, 3>> splitMove(std::string_view line)
{
    const std::size_t idEnd = line.find(' ');
    const std::size_t checksumEnd = idEnd == std::string_view::npos ? idEnd : line.find(' ', idEnd + 1);
    if (checksumEnd == std::string_view::npos)
        return std::nullopt;
    return std::array{line.substr(0, idEnd), line.substr(idEnd + 1, checksumEnd - idEnd - 1),
                      line.substr(checksumEnd + 1)};
}

std::optional<PendingMove> parseMove(Library& library, URLNode base, std::string_view line)
{
    enum class Kind { belowLibrary, referenced, contained };
    Kind kind = Kind::belowLibrary;
    if (line.starts_with(referencedMovePrefix)) {
        kind = Kind::referenced;
        line.remove_prefix(referencedMovePrefix.size());
    } else if (line.starts_with(containedMovePrefix)) {
        kind = Kind::contained;
        line.remove_prefix(containedMovePrefix.size());
    } else if (line.starts_with(movePrefix)) {
        line.remove_prefix(movePrefix.size());
    } else {
        return std::nullopt;
    }
    const auto fields = splitMove(line);
    if (!fields)
        return std::nullopt;
    const auto [id, checksumText, place] = *fields;
    try {
        const StrongChecksum checksum = toStrongChecksum(checksumText);
        URLNode from;
        switch (kind) {
        case Kind::belowLibrary:
            from = getChild(base, URLPath::parse(place));
            break;
        case Kind::referenced:
            from = parseURLNode(place);
            break;
        case Kind::contained: {
            const std::size_t containerEnd = place.find(' ');
            if (containerEnd == std::string_view::npos)
                return std::nullopt;
            // A folder gone from the catalog leaves no place to look at.
            const URLNode folder = containerFolder(library, place.substr(0, containerEnd));
            const URLPath below = URLPath::parse(place.substr(containerEnd + 1));
            (void)below.toNativePath();
            if (folder)
                from = getChild(folder, below);
            break;
        }
        }
        // A place that reads but has no native form (an encoded "/" in a
        // name) could never be moved from: the line is damaged.
        if (from && from.schema() == "file")
            (void)from.toNativePath();
        return PendingMove{NodeID::fromString(id), checksum, from};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string readRecord(const fs::path& record)
{
    std::optional<std::string> text = readSmallFile(record, maxRecordBytes);
    if (!text)
        throw std::runtime_error("The record " + record.string() + " is too large");
    return std::move(*text);
}

// The moves of a record's text; damaged counts the lines skipped.
std::vector<PendingMove> parseRecord(Library& library, URLNode base, std::string_view text, std::size_t& damaged)
{
    std::vector<PendingMove> moves;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (std::exchange(first, false) && line == recordHeader)
            continue;
        if (auto move = parseMove(library, base, line))
            moves.push_back(std::move(*move));
        else if (!line.empty())
            ++damaged;
    }
    return moves;
}

// The moves still owed, with where each file's bytes lie now (a file
// found in the way of another is moved aside, and its own move then starts
// from there) and what lies at each place looked at: every place is read
// for its checksum at most once per pass, however many lines name it.
class OwedMoves {
public:
    explicit OwedMoves(std::vector<PendingMove> moves) : m_moves(std::move(moves))
    {
        for (std::size_t i = 0; i < m_moves.size(); ++i)
            m_holders[m_moves[i].from].push_back(i);
    }

    std::size_t size() const { return m_moves.size(); }
    const PendingMove& operator[](std::size_t i) const { return m_moves[i]; }

    // The checksum of the regular file at the place; none when there is none.
    std::optional<StrongChecksum> contentAt(URLNode place)
    {
        const auto known = m_contents.find(place);
        if (known != m_contents.end())
            return known->second;
        std::optional<StrongChecksum> content;
        if (isRegularFile(place))
            content = calculateChecksum(place.url());
        m_contents.emplace(place, content);
        return content;
    }

    // What was at `from` now lies at `to`, and the moves that started there start there now.
    void movedAside(URLNode from, URLNode to)
    {
        carryContent(from, to);
        const auto holders = m_holders.find(from);
        if (holders == m_holders.end())
            return;
        std::vector<std::size_t> moved = std::move(holders->second);
        m_holders.erase(holders);
        for (const std::size_t i : moved)
            m_moves[i].from = to;
        auto& at = m_holders[to];
        at.insert(at.end(), moved.begin(), moved.end());
    }

    // A file's bytes went from `from` to `to`; nothing lies at `from` now.
    void moved(URLNode from, URLNode to) { carryContent(from, to); }

private:
    void carryContent(URLNode from, URLNode to)
    {
        const auto known = m_contents.find(from);
        if (known == m_contents.end()) {
            m_contents.erase(to);
        } else {
            const std::optional<StrongChecksum> content = known->second;
            m_contents[to] = content;
        }
        m_contents[from].reset();
    }

    std::vector<PendingMove> m_moves;
    std::unordered_map<URLNode, std::vector<std::size_t>> m_holders;
    std::unordered_map<URLNode, std::optional<StrongChecksum>> m_contents;
};

// Moves the file's bytes to its place in the catalog when they still lie
// where the record found them; true when moved.
bool moveToCatalogPlace(const StructurePlaces& places, OwedMoves& moves, const PendingMove& move, URLNode to)
{
    if (!places.contains(to) || !places.contains(move.from)) {
        pendingLog.warn("Not moving {} to {}: the move leaves the library folder and its referenced folders",
                        move.from.toString(), to.toString());
        return false;
    }
    // Another file may have taken the place since.
    if (moves.contentAt(move.from) != move.checksum)
        return false;
    URLLock lock = writeLockBoth(to.parent(), move.from.parent());
    createDirectory(to.parent().url(), true);
    if (entryExists(to)) {
        const URLNode aside = getUnusedURL(to);
        moveFileLocked(lock, to, aside, true);
        moves.movedAside(to, aside);
    }
    moveFileLocked(lock, move.from, to, true);
    moves.moved(move.from, to);
    pendingLog.diagnostic("Moved {} to {}, where the catalog has it", move.from.toString(), to.toString());
    return true;
}

// The move of one line; true when the file was moved. Only the first line
// that names a file is taken. A file left with nothing at its place in the
// catalog is marked missing, also when its move failed.
bool finishMove(BramoLibraryStorageFolder& storage, const StructurePlaces& places, OwedMoves& moves, std::size_t i,
                std::unordered_set<RuntimeNodeID>& taken)
{
    Library& library = storage.library();
    const PendingMove move = moves[i];
    const auto file = library.getNode<FileNodeData>(move.file);
    if (!file || file.flags().inTrash() || !taken.insert(file.runtimeID()).second)
        return false;
    URLNode to = file.tryGetURL();
    // Bytes held here whose container has no folder here move into one made for it.
    if (!to && move.from && moves.contentAt(move.from) == move.checksum)
        to = placeForHeldFile(storage, file);
    if (!to)
        return false;
    if (move.from && to != move.from) {
        try {
            if (moveToCatalogPlace(places, moves, move, to)) {
                if (file.localFlags().missing() && StrongChecksum(file.checksum()) == move.checksum)
                    file.localFlags().missing(false);
                return true;
            }
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& error) {
            pendingLog.failure(LogLevel::error,
                               "Failed to move " + move.from.toString() + " to its place in the catalog", error);
        }
    }
    if (!file.localFlags().missing() && places.contains(to) && !entryExists(to)) {
        pendingLog.warn("Nothing lies at {}, the place of {} in the catalog: it is marked missing", to.toString(),
                        move.file.toString());
        file.localFlags().missing(true);
    }
    return false;
}

// The line of a file's move: its old place relative to the folder that
// held it where that folder is an event's or shoe-box folder's, else
// relative to the library folder or, outside it, as a URL.
std::string moveLine(Library& library, URLNode base, FileNode file, const OldFileInfo& old)
{
    const std::string head = library.getNodeID(file.runtimeID()).toString() + " " + toHex(old.checksum) + " ";
    if (old.ownerURL && old.ownerURL.isAncestorOf(old.url)) {
        const RuntimeNodeID holder = library.getNodeByURL(old.ownerURL);
        if (as<EventNodeData>(holder) || as<ShoeBoxFolderNodeData>(holder))
            return std::string(containedMovePrefix) + head + library.getNodeID(holder).toString() + " " +
                   pathBelow(old.ownerURL, old.url).toString() + "\n";
    }
    if (base.isAncestorOf(old.url))
        return std::string(movePrefix) + head + pathBelow(base, old.url).toString() + "\n";
    return std::string(referencedMovePrefix) + head + old.url.toString() + "\n";
}

} // namespace

void recordPendingMoves(BramoLibraryStorageFolder& target, const OldFiles& oldFiles)
{
    const fs::path record = recordPathOf(target);
    if (record.empty())
        return;
    Library& library = target.library();
    const URLNode base = target.basePath();
    std::string text = std::string(recordHeader) + "\n";
    std::size_t count = 0;
    for (const auto& [file, old] : oldFiles) {
        if (!old.url || file.flags().inTrash())
            continue;
        // A file whose new folder is not made yet is recorded too: the folder may be there when the record is finished.
        if (file.tryGetURL() == old.url)
            continue;
        text += moveLine(library, base, file, old);
        ++count;
    }
    if (count == 0)
        return;
    runInWorker([&] {
        removeRecordTemporaries(record);
        writeFileReplacing(record, text);
    });
}

void clearPendingMoves(BramoLibraryStorageFolder& target)
{
    const fs::path record = recordPathOf(target);
    if (!record.empty())
        runInWorker([&] { removeFileDurably(record); });
}

std::size_t finishPendingMoves(BramoLibraryStorageFolder& target)
{
    const fs::path record = recordPathOf(target);
    if (record.empty())
        return 0;
    std::string text;
    const bool found = runInWorker([&] {
        removeRecordTemporaries(record);
        if (!nativeEntryExists(record))
            return false;
        try {
            text = readRecord(record);
        } catch (const std::exception& error) {
            pendingLog.failure(LogLevel::error, "The moves a synchronization left are not made", error);
            text.clear();
        }
        return true;
    });
    if (!found)
        return 0;
    // The old places are given below container folders, which a pass cut
    // short may have moved on disk without the catalog.
    if (const std::size_t adopted = target.adoptMovedFolders())
        pendingLog.info("Took {} folders of {} at the places a synchronization cut short had moved them to", adopted,
                        target.basePath().toNativePath().string());
    std::size_t damaged = 0;
    Library& library = target.library();
    OwedMoves moves(parseRecord(library, target.basePath(), text, damaged));
    if (damaged > 0)
        pendingLog.warn("{} damaged lines of {} were skipped", damaged, record.string());
    const StructurePlaces places(target);
    std::size_t moved = 0;
    std::unordered_set<RuntimeNodeID> taken;
    AutoYielder yielder = autoYielder();
    for (std::size_t i = 0; i < moves.size(); ++i) {
        try {
            if (finishMove(target, places, moves, i, taken))
                ++moved;
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& error) {
            pendingLog.failure(LogLevel::error, "Failed to finish the move of " + moves[i].from.toString(), error);
        }
        yielder.checkpoint();
    }
    if (moved > 0)
        pendingLog.info("Moved {} files of {} to their places in the catalog, which a synchronization cut short "
                        "had not moved yet",
                        moved, target.basePath().toNativePath().string());
    runInWorker([&] { removeFileDurably(record); });
    return moved;
}

} // namespace quillo::sync
