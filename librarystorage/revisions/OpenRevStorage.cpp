// Opening a folder revision store: HEAD, its recovery, and the index of the
// revisions reachable from it.
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/revisions/HeadFile.h"
#include "librarystorage/revisions/MappedFile.h"
#include "librarystorage/revisions/RevisionFile.h"
#include "librarystorage/revisions/RevisionFileNames.h"

namespace quillo {

namespace {

constexpr LogChannel logger("bramo.library.storage.folderrevstorage");

struct LegacyFile {};
struct UnreadableFile {
    std::exception_ptr error;
    // Chooses the log text in loadAll: false when mapping failed, true when the mapped content was
    // refused.
    bool opened = false;
};
struct MissingFile {};
using InfoRead = std::variant<RevisionIndex::Entry, LegacyFile, UnreadableFile, MissingFile>;

// Maps the file and reads its info, all on a worker thread. The id the
// file holds must be the one its name gives.
InfoRead readInfo(const std::filesystem::path& folder, const RevisionID& id)
{
    return runInWorker([&]() -> InfoRead {
        const auto path = revisionFilePath(folder, id);
        std::error_code error;
        // This overload returns false on an error instead of throwing, so a file whose status
        // cannot be read counts as missing too.
        if (!std::filesystem::exists(path, error))
            return MissingFile{};
        std::unique_ptr<MappedFile> file;
        try {
            file = std::make_unique<MappedFile>(path);
        } catch (...) {
            return UnreadableFile{std::current_exception(), false};
        }
        // Tested before parsing, so that a file of the earlier format ends the load in loadAll
        // rather than being skipped as unreadable.
        if (isLegacyRevisionData(file->bytes()))
            return LegacyFile{};
        try {
            RevisionIndex::Entry entry;
            RevisionFileContent content = readRevisionFile(file->bytes(), true);
            std::visit(
                [&](auto& record) {
                    using Record = std::decay_t<decltype(record)>;
                    if constexpr (std::is_same_v<Record, RevisionDiff>) {
                        entry.isDiff = true;
                        entry.diffBase = record.baseRevision;
                    }
                    entry.info = std::move(record.info);
                },
                content);
            // The throw lands in the catch below: a file holding another id is logged and skipped
            // like a malformed one, and its entry enters the index under neither id.
            if (entry.info.hash != id)
                throw std::runtime_error("The file holds revision " + entry.info.hash.toHexString() + ".");
            return entry;
        } catch (...) {
            return UnreadableFile{std::current_exception(), true};
        }
    });
}

// Indexes the revisions reachable from `head` (through parents and diff
// bases), the oldest first. False when a file of the earlier format is met.
bool loadAll(const std::filesystem::path& folder, const RevisionID& head, RevisionIndex& index)
{
    std::vector<RevisionID> stack{head};
    while (!stack.empty()) {
        const RevisionID id = stack.back();
        stack.pop_back();
        // A revision can be reached along several paths, for instance as both parent and base of
        // one diff, or as the common ancestor of two branches. Skipping indexed ones avoids
        // reading them again and ends the walk even if files refer to each other in a circle.
        if (index.contains(id))
            continue;
        InfoRead read = readInfo(folder, id);
        if (std::holds_alternative<MissingFile>(read))
            continue;
        if (std::holds_alternative<LegacyFile>(read))
            return false;
        if (auto* failure = std::get_if<UnreadableFile>(&read)) {
            const std::string description =
                failure->opened ? "Failed loading revision " + id.toHexString() + " - skipping!"
                                : "Failed to open revision file " + revisionFilePath(folder, id).string()
                                      + " - skipping!";
            logger.failure(LogLevel::error, description, failure->error);
            continue;
        }
        auto& entry = std::get<RevisionIndex::Entry>(read);
        for (const RevisionID& parent : entry.info.parents)
            stack.push_back(parent);
        if (entry.isDiff)
            stack.push_back(entry.diffBase);
        index.put(std::move(entry));
    }
    // Entries go in from HEAD downwards: with C on B on A they arrive as C, B, A and are turned
    // into A, B, C.
    index.reverse();
    return true;
}

// Leaves out every diff whose base is not indexed, until none is left:
// such a diff cannot be loaded, nor can a diff on top of it.
void dropDiffsWithoutBase(RevisionIndex& index)
{
    // A diff without parents is not skipped like other bad entries; it makes the opening fail.
    for (const auto& entry : index.entries())
        if (entry.isDiff && entry.info.parents.empty())
            throw std::runtime_error("Revision diff does not have a parent revision");
    // Each round removes the diffs whose base is gone already. With A missing, B a diff on A and C
    // a diff on B, the first round drops B, the second drops C, and the third finds nothing and
    // returns.
    for (;;) {
        // Ids are collected first, since removing would change the entries being iterated.
        std::vector<RevisionID> missing;
        for (const auto& entry : index.entries()) {
            if (entry.isDiff && !index.contains(entry.diffBase)) {
                logger.error("Missing revision {} merge base parent {} - skipping!", entry.info.hash.toHexString(),
                             entry.diffBase.toHexString());
                missing.push_back(entry.info.hash);
            }
        }
        if (missing.empty())
            return;
        for (const RevisionID& id : missing)
            index.remove(id);
    }
}

// Temporaries of revision files and of HEAD that a kill left behind; no
// writer of the folder runs while it is opened.
bool isLeftoverTemporary(std::string_view name)
{
    constexpr std::string_view suffix = ".tmp";
    if (name == headTemporaryName)
        return true;
    // The suffix test comes first, so the subtraction cannot wrap below zero for names shorter
    // than four characters.
    return name.ends_with(suffix) && isUpperCaseRevisionName(name.substr(0, name.size() - suffix.size()));
}

void removeLeftoverTemporaries(const std::filesystem::path& folder)
{
    struct Removal {
        std::size_t removed = 0;
        std::vector<std::string> failures;
    };
    const Removal removal = runInWorker([&] {
        Removal done;
        std::vector<std::filesystem::path> leftovers;
        std::error_code error;
        // A listing error ends the scan without failing the opening; what was found so far is
        // still removed.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (isLeftoverTemporary(it->path().filename().string()) && it->is_regular_file(error))
                leftovers.push_back(it->path());
        }
        for (const auto& path : leftovers) {
            if (std::filesystem::remove(path, error))
                ++done.removed;
            else if (error)
                done.failures.push_back(path.string() + ": " + error.message());
        }
        return done;
    });
    for (const std::string& failure : removal.failures)
        logger.warn("Failed to remove a leftover temporary file {}", failure);
    if (removal.removed > 0)
        logger.info("Removed {} leftover temporary files from {}", removal.removed, folder.string());
}

// The text of HEAD; a failure to read it propagates.
std::string readHead(const std::filesystem::path& folder)
{
    // If HEAD vanished since the caller's check, the result has zero characters; headRevisionOf
    // refuses that length and recovery starts.
    return runInWorker([&] { return readHeadText(folder).value_or(std::string()); });
}

} // namespace

// Runs its steps in a fixed order, with the blocking file work on workers: leftovers go, HEAD is
// found or recovered, its id is parsed, and the index is built from that id. A new folder, a
// folder with nothing to recover and a cleared history each give a store with an empty index and
// an all-zero head.
std::unique_ptr<FolderLibraryRevStorage> openRevStorage(const std::filesystem::path& folder)
{
    const auto empty = [&] { return std::make_unique<FolderLibraryRevStorage>(folder, RevisionIndex(), RevisionID()); };
    const bool exists = runInWorker([&] { return std::filesystem::exists(folder); });
    if (!exists) {
        logger.info("Creating empty revision store in {}", folder.string());
        // Durable in its parent before any revision or HEAD is renamed into it.
        runInWorker([&] { createFoldersDurably(folder); });
        return empty();
    }

    removeLeftoverTemporaries(folder);
    const auto headPath = folder / std::string(headName);
    if (!runInWorker([&] { return std::filesystem::exists(headPath); })) {
        logger.warn("No HEAD revision found in {}! Attempting to recover.", folder.string());
        runInWorker([&] { recoverHead(folder); });
        // recoverHead returns normally when it found nothing, so only a second look tells whether
        // there is a HEAD now.
        if (!runInWorker([&] { return std::filesystem::exists(headPath); }))
            return empty();
    }

    RevisionID head;
    // Read outside the try: an I/O failure propagates, since recovery would replace a HEAD whose
    // content may be intact.
    const std::string text = readHead(folder);
    try {
        head = headRevisionOf(text);
    } catch (const std::exception& error) {
        logger.failure(LogLevel::error,
                       "HEAD revision file (" + headPath.string() + ") contents corrupted. Attempting to recover.",
                       error);
        runInWorker([&] { recoverHead(folder); });
        // Recovery is tried once here; if HEAD still names no valid id, this throws to the caller.
        head = headRevisionOf(readHead(folder));
    }

    RevisionIndex index;
    // One file of the earlier format reached from HEAD is enough to clear the history; the partly
    // filled index is discarded with it.
    if (!loadAll(folder, head, index)) {
        logger.info("Detected legacy revision file - clearing revision history: {}", folder.string());
        runInWorker([&] { clearRevisionHistory(folder); });
        return empty();
    }
    dropDiffsWithoutBase(index);
    return std::make_unique<FolderLibraryRevStorage>(folder, std::move(index), head);
}

} // namespace quillo
