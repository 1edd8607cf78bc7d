/*
 * Keeps the successive versions of a file as blocks of byte differences in a history file beside
 * it. Construction replays the blocks to rebuild the latest content, which stays in memory as the
 * base for the next difference. A new version is appended to the history first and only then
 * written to the file itself. Older versions are rebuilt on request by replaying from the first
 * block.
 */
#include "base/history/FileHistory.h"

#include <limits>

#include "base/storage/NativeFiles.h"
#include "base/history/AppendFile.h"
#include "base/undo/UndoManager.h"
#include "core/log/Log.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.utils.filehistory");

} // namespace

FileHistory::FileHistory(std::filesystem::path file, DataCallback dataCallback)
    : m_filename(std::move(file)), m_dataCallback(std::move(dataCallback))
{
    if (!std::filesystem::exists(historyPath()))
        return;
    // The largest possible block number, so the replay stops at no particular revision.
    Replay latest = replay(std::numeric_limits<std::uint64_t>::max(), true);
    m_currentData = std::move(latest.content);
    m_revisionCount = latest.blocks;
}

// The connected lambda captures this, so it must not outlive the object.
FileHistory::~FileHistory() { m_commandConnection.disconnect(); }

std::filesystem::path FileHistory::historyPath() const { return std::filesystem::path(m_filename.string() + ".history"); }

void FileHistory::reportCorrupt() const
{
    logger.warn("Truncated or corrupted history file: {}.history", m_filename.string());
}

HistoryWalk FileHistory::parseHistory(const RevisionCallback& onRevision, const DifferenceCallback& onDiff) const
{
    const std::string data = readFileUTF8(historyPath());
    const HistoryWalk walk = walkHistory(data, onRevision, onDiff);
    if (walk.corrupt)
        reportCorrupt();
    return walk;
}

// Applies blocks up to and including lastBlock. The size is tracked even without buildContent, so
// a size query avoids building the text.
FileHistory::Replay FileHistory::replay(std::uint64_t lastBlock, bool buildContent) const
{
    Replay result;
    // Both stay within the history's size: every byte a version holds was inserted by a record.
    std::int64_t previousSize = 0;
    std::int64_t growth = 0;
    bool badRecord = false;
    const HistoryWalk walk = parseHistory(
        [&](std::uint64_t revision, const FileRevision&, std::string_view) {
            // At a block's start, the running size is still that of the version before it.
            previousSize = result.size;
            growth = 0;
            return revision <= lastBlock;
        },
        [&](std::uint64_t, const FileDifference& d, std::string_view inserted) {
            // Offsets refer to the previous version; earlier records of the block moved the rest.
            if (d.offset > static_cast<std::uint64_t>(previousSize)) {
                badRecord = true;
                return false;
            }
            // If an earlier record in the block removed 2 bytes and inserted 5, growth is 3 and
            // offset 20 lands at 23.
            const std::int64_t position = static_cast<std::int64_t>(d.offset) + growth;
            if (position < 0 || d.deletions > static_cast<std::uint64_t>(result.size) ||
                static_cast<std::uint64_t>(position) > static_cast<std::uint64_t>(result.size) - d.deletions) {
                badRecord = true;
                return false;
            }
            // The checks above come first because replace throws when the position lies past the
            // end.
            if (buildContent)
                result.content.replace(static_cast<std::size_t>(position), d.deletions, inserted);
            const auto change = static_cast<std::int64_t>(d.insertions) - static_cast<std::int64_t>(d.deletions);
            growth += change;
            result.size += change;
            return true;
        });
    if (badRecord)
        reportCorrupt(); // a record reaching past the version it changes
    result.blocks = walk.completeBlocks;
    return result;
}

std::string FileHistory::getRevision(std::uint64_t n) const
{
    Replay r = replay(n, true);
    // Blocks count from zero, so revision 2 needs three complete blocks; otherwise the result is
    // empty.
    return r.blocks > n ? std::move(r.content) : std::string();
}

std::uint64_t FileHistory::getRevisionSize(std::uint64_t n) const
{
    const Replay r = replay(n, false);
    return r.blocks > n ? static_cast<std::uint64_t>(r.size) : 0;
}

void FileHistory::connectToUndoManager(UndoManager* man)
{
    // Dropping the old connection first prevents double notifications; passing null just detaches.
    m_commandConnection.disconnect();
    m_undoManager = man;
    if (man)
        m_commandConnection = man->commandExecutedSignal().connect([this] { checkForNewVersion(); });
}

void FileHistory::checkForNewVersion()
{
    if (m_dataCallback)
        m_dataCallback([this](std::string_view content) { addNewVersion(content); });
}

void FileHistory::addNewVersion(std::string_view content)
{
    // Compares with the content in memory, so unchanged data adds no block.
    const std::vector<ByteDifference> differences = computeByteDifferences(m_currentData, content);
    if (differences.empty())
        return;
    {
        posixfile::AppendFile history(historyPath());
        history.writeWhole(encodeRevisionBlock(differences));
        history.sync();
    }
    // Reached only after the sync succeeded; an earlier exception leaves the count and the base
    // content as they were.
    ++m_revisionCount;
    // The history now holds this version, so the next block must build on it
    // even when rewriting the file fails.
    m_currentData.assign(content);
    writeFileReplacing(m_filename, content);
}

} // namespace quillo
