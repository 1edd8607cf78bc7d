/*
 * Reads, writes and repairs the small text file that names a folder's current revision. Each new
 * text passes through one shared temporary file, so two writes in the same folder must not
 * overlap. A reader takes the text with readHeadText and turns it into an id with headRevisionOf;
 * when the file or a valid id is lacking, recoverHead tries to put back a usable HEAD, after which
 * the text has to be read again.
 */
#include "librarystorage/revisions/HeadFile.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"
#include "core/text/Utf8.h"
#include "librarystorage/revisions/DurableFile.h"
#include "librarystorage/revisions/RevisionFileNames.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.storage.folderrevstorage");
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::filesystem::path entry(const std::filesystem::path& folder, std::string_view name)
{
    return folder / std::string(name);
}

void writeThroughTemporary(const std::filesystem::path& folder, std::string_view name, const RevisionID& id)
{
    replaceFileDurably(entry(folder, name), entry(folder, headTemporaryName), headFileBytes(id));
}

} // namespace

std::string headFileBytes(const RevisionID& id)
{
    std::string bytes(byteOrderMark);
    bytes += id.toHexString();
    return bytes;
}

std::optional<std::string> readHeadText(const std::filesystem::path& folder)
{
    const auto path = entry(folder, headName);
    if (!nativeEntryExists(path))
        return std::nullopt;
    std::string text = readFileUTF8(path);
    if (text.starts_with(byteOrderMark))
        text.erase(0, byteOrderMark.size());
    return toValidUtf8(text);
}

RevisionID headRevisionOf(std::string_view text)
{
    // Nothing is trimmed: 129 characters, such as an id followed by a newline, are refused too.
    if (text.size() != RevisionID::textLength)
        throw std::runtime_error("Revision hash has the wrong size");
    return RevisionID::fromHexString(text);
}

void writeHead(const std::filesystem::path& folder, const std::optional<RevisionID>& previous,
               const RevisionID& id)
{
    // The previous id goes out first: a stop between the two writes leaves HEAD as it was, with
    // HEAD.old naming the same revision.
    if (previous)
        writeThroughTemporary(folder, headOldName, *previous);
    writeThroughTemporary(folder, headName, id);
}

void recoverHead(const std::filesystem::path& folder)
{
    const auto head = entry(folder, headName);
    const auto old = entry(folder, headOldName);
    if (nativeEntryExists(old)) {
        logger.warn("Found no HEAD revision, but a HEAD.old. Recovering old HEAD revision");
        // HEAD.old stays in place until the second rename, so a stop after moving the damaged HEAD
        // aside leaves a folder that the next recovery can handle.
        if (nativeEntryExists(head))
            renameReplacing(head, entry(folder, headCorruptedName));
        renameReplacing(old, head);
        return;
    }

    logger.warn("No HEAD revision found in {}! Attempting to find the latest revision to use as HEAD.",
                folder.string());
    std::optional<RevisionID> candidate;
    std::filesystem::file_time_type candidateTime;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        // The length test spares other entries a status query and the name parsing.
        if (name.size() != 128 || !item.is_regular_file())
            continue;
        const auto id = revisionIDOfName(name);
        if (!id)
            continue;
        const auto time = item.last_write_time();
        // The strict comparison keeps the first file met when times are equal; the iteration order
        // of a directory is unspecified.
        if (!candidate || time > candidateTime) {
            candidate = id;
            candidateTime = time;
        }
    }
    if (!candidate) {
        logger.warn("Found no revision to recover HEAD from. Assuming empty revision history.");
        return;
    }
    logger.info("Recovering HEAD to latest revision: {}", candidate->toHexString());
    writeThroughTemporary(folder, headName, *candidate);
}

void clearRevisionHistory(const std::filesystem::path& folder)
{
    const auto head = entry(folder, headName);
    if (nativeEntryExists(head))
        std::filesystem::remove(head);
    // Paths are gathered before deletion because the standard leaves open whether a running
    // directory iterator still sees entries removed meanwhile.
    std::vector<std::filesystem::path> revisions;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (isUpperCaseRevisionName(item.path().filename().string()))
            revisions.push_back(item.path());
    for (const auto& path : revisions)
        std::filesystem::remove(path);
    syncDirectory(folder);
}

} // namespace quillo
