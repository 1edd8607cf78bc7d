#include "librarystorage/sync/PendingMoves.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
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

std::optional<PendingMove> parseMove(URLNode base, std::string_view line)
{
    const bool referenced = line.starts_with(referencedMovePrefix);
    if (!referenced && !line.starts_with(movePrefix))
        return std::nullopt;
    line.remove_prefix(referenced ? referencedMovePrefix.size() : movePrefix.size());
    const std::size_t idEnd = line.find(' ');
    const std::size_t checksumEnd = idEnd == std::string_view::npos ? idEnd : line.find(' ', idEnd + 1);
    if (checksumEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view place = line.substr(checksumEnd + 1);
    try {
        const StrongChecksum checksum = toStrongChecksum(line.substr(idEnd + 1, checksumEnd - idEnd - 1));
        const URLNode from = referenced ? parseURLNode(place) : getChild(base, URLPath::parse(place));
        return PendingMove{NodeID::fromString(line.substr(0, idEnd)), checksum, from};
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
std::vector<PendingMove> parseRecord(URLNode base, std::string_view text, std::size_t& damaged)
{
    std::vector<PendingMove> moves;
    bool first = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (std::exchange(first, false) && line == recordHeader)
            continue;
        if (auto move = parseMove(base, line))
            moves.push_back(std::move(*move));
        else if (!line.empty())
            ++damaged;
    }
    return moves;
}

// The moves still owed, with where each file's bytes lie now: a file
// found in the way of another is moved aside, and its own move then
// starts from there.
class OwedMoves {
public:
    explicit OwedMoves(std::vector<PendingMove> moves) : m_moves(std::move(moves))
    {
        for (std::size_t i = 0; i < m_moves.size(); ++i)
            m_holders[m_moves[i].from].push_back(i);
    }

    std::size_t size() const { return m_moves.size(); }
    const PendingMove& operator[](std::size_t i) const { return m_moves[i]; }

    void movedAside(URLNode from, URLNode to)
    {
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

private:
    std::vector<PendingMove> m_moves;
    std::unordered_map<URLNode, std::vector<std::size_t>> m_holders;
};

// Moves the file's bytes to its place in the catalog when they still lie
// where the record found them; true when moved.
bool finishMove(Library& library, const StructurePlaces& places, OwedMoves& moves, std::size_t i)
{
    const PendingMove move = moves[i];
    const auto file = library.getNode<FileNodeData>(move.file);
    if (!file || file.flags().inTrash())
        return false;
    const URLNode to = file.tryGetURL();
    if (!to || to == move.from)
        return false;
    if (!places.contains(to) || !places.contains(move.from)) {
        pendingLog.warn("Not moving {} to {}: the move leaves the library folder and its referenced folders",
                        move.from.toString(), to.toString());
        return false;
    }
    // Another file may have taken the place since.
    if (!isRegularFile(move.from) || calculateChecksum(move.from.url()) != move.checksum)
        return false;
    URLLock lock = writeLockBoth(to.parent(), move.from.parent());
    createDirectory(to.parent().url(), true);
    if (entryExists(to)) {
        const URLNode aside = getUnusedURL(to);
        moveFileLocked(lock, to, aside, true);
        moves.movedAside(to, aside);
    }
    moveFileLocked(lock, move.from, to, true);
    pendingLog.diagnostic("Moved {} to {}, where the catalog has it", move.from.toString(), to.toString());
    return true;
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
        const URLNode now = file.tryGetURL();
        if (!now || now == old.url)
            continue;
        const bool below = base.isAncestorOf(old.url);
        text += std::string(below ? movePrefix : referencedMovePrefix) +
                library.getNodeID(file.runtimeID()).toString() + " " + toHex(old.checksum) + " " +
                (below ? pathBelow(base, old.url).toString() : old.url.toString()) + "\n";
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
    std::size_t damaged = 0;
    OwedMoves moves(parseRecord(target.basePath(), text, damaged));
    if (damaged > 0)
        pendingLog.warn("{} damaged lines of {} were skipped", damaged, record.string());
    Library& library = target.library();
    const StructurePlaces places(target);
    std::size_t moved = 0;
    AutoYielder yielder = autoYielder();
    for (std::size_t i = 0; i < moves.size(); ++i) {
        try {
            if (finishMove(library, places, moves, i))
                ++moved;
        } catch (const InterruptedException&) {
            throw;
        } catch (const std::exception& error) {
            pendingLog.failure(LogLevel::error, "Failed to move " + moves[i].from.toString() +
                                                    " to its place in the catalog", error);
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
