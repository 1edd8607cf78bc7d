/*
 * Looks through "remotely-deleted" for a file with a given name and given bytes.
 * findSetAsideVersion hands the walk to a worker, where searchFolder tests the cheap things first,
 * file type and name, and reads a file for its checksum only when both fit. Failures are logged
 * and end as a null result, the same as finding nothing.
 */
#include "librarystorage/sync/SetAsideVersions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/url/URL.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "librarystorage/storage/FreeNames.h"
#include "librarystorage/sync/SetAside.h"

namespace quillo::sync {

namespace {

constexpr LogChannel logger("bramo.library.sync");

namespace fs = std::filesystem;

// The name itself, or "stem (n).ext" with a number that names set aside under a taken name get.
bool isNameOrNumberedForm(const std::string& found, std::string_view name, const NameParts& parts)
{
    if (found == name)
        return true;
    const std::string open = parts.stem + " (";
    const std::string close = ")" + parts.extension;
    // Leaves room for at least one digit, so the two ends cannot overlap and number.front() has a
    // character to read. For "a.jpg", "a (12).jpg" has 10 characters against 3 + 5 and gives "12";
    // "a ().jpg" fails here, "a (02).jpg" at the leading zero.
    if (found.size() <= open.size() + close.size() || !found.starts_with(open) || !found.ends_with(close))
        return false;
    const std::string_view number(found.data() + open.size(), found.size() - open.size() - close.size());
    return number.find_first_not_of("0123456789") == std::string_view::npos && number.front() != '0';
}

std::optional<fs::path> searchFolder(const fs::path& folder, std::string_view fileName, const StrongChecksum& checksum)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::nullopt;
    const NameParts parts = splitName(fileName);
    std::size_t entries = 0;
    // An error while stepping on ends the loop, and the search then gives nothing.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Folders and files with other names count too, since the limit bounds the walk and not
        // the matches.
        if (++entries > setAsideSearchLimit) {
            logger.diagnostic("Stopped looking for a set-aside {} after {} entries of {}", std::string(fileName),
                              setAsideSearchLimit, folder.string());
            return std::nullopt;
        }
        // is_regular_file follows links, so a link to a file has to be ruled out separately.
        if (it->is_symlink(error) || !it->is_regular_file(error))
            continue;
        if (!isNameOrNumberedForm(it->path().filename().string(), fileName, parts))
            continue;
        if (calculateChecksumNoThread(URL::fromNativePath(it->path())) == checksum)
            return it->path();
    }
    return std::nullopt;
}

} // namespace

URLNode findSetAsideVersion(URLNode libraryFolder, std::string_view fileName, const StrongChecksum& checksum)
{
    if (libraryFolder.isNull() || libraryFolder.schema() != "file" || fileName.empty())
        return {};
    try {
        const fs::path folder = (libraryFolder / remotelyDeletedFolderName).toNativePath();
        // The lambda refers to this function's locals, which last because the result is awaited
        // here.
        const std::optional<fs::path> found
            = runInWorker([&] { return searchFolder(folder, fileName, checksum); });
        return found ? urlNode(*found) : URLNode{};
    } catch (const InterruptedException&) {
        // An interruption must not pass for "no such version", so it is let through ahead of the
        // general handler.
        throw;
    } catch (const std::exception& e) {
        logger.failure(LogLevel::diagnostic, "Failed to look for a set-aside version of " + std::string(fileName), e);
        return {};
    }
}

} // namespace quillo::sync
