// The folder storage's imports: it owns the transfers, so a deletion can
// drop a pending one and a failed one can be retried; they keep the
// library's import journal.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/url/URLEncoding.h"
#include "librarystorage/import/ShoeBoxTarget.h"
#include "librarystorage/import/WeakDuplicates.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"

namespace quillo {

// Creates the transfer object on first use and hands it the imports into events and shoe-box
// folders, so that retries and forgotten sources reach the same object. An import into the shoe
// box as a whole first picks a folder for each file from its metadata, sorts the files so that
// those of one folder lie together, and runs one folder import per group. The operations are then
// put back in the order of the caller's files. The journal is attached right at creation, before a
// transfer can start.
ImportTransfers& BramoLibraryStorageFolder::importTransfers()
{
    if (!m_imports) {
        m_imports = std::make_unique<ImportTransfers>(
            library(), m_duplicateDetector.get(), hasImageCache() ? &imageCache() : nullptr);
        // What an import places is known after a kill until the catalog lists it.
        m_imports->keepJournal(m_basePath, [this] { return !dirty(); });
    }
    return *m_imports;
}

std::vector<LazyFileOperation> BramoLibraryStorageFolder::importFiles(
    Node<EventNodeData> destination, std::span<const ImportedFileInfo> files, FileImportFlags flags)
{
    return importTransfers().importFiles(destination, files, flags);
}

std::vector<LazyFileOperation> BramoLibraryStorageFolder::importFiles(
    Node<ShoeBoxFolderNodeData> destination, std::span<const ImportedFileInfo> files, FileImportFlags flags)
{
    return importTransfers().importFiles(destination, files, flags);
}

// Entry i of the result belongs to files[i], whatever order the folder imports ran in. Target
// folders are looked up for all files before the first import starts.
std::vector<LazyFileOperation> BramoLibraryStorageFolder::importFiles(
    Node<ShoeBoxNodeData>, std::span<const ImportedFileInfo> files, FileImportFlags flags)
{
    Library& lib = library();
    std::vector<Node<ShoeBoxFolderNodeData>> folders;
    folders.reserve(files.size());
    for (const auto& info : files)
        folders.push_back(getShoeBoxTargetFolder(info.metadata, true));
    // Indexes are sorted instead of the files, which keeps the way back to the caller's order.
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Decoded once up front, so the comparison below need not decode both names each time.
    std::vector<std::string> names(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        names[i] = decodePercent(files[i].sourceURL.encodedName());
    // The folder's ID comes first because the loop below relies on equal folders being neighbours.
    // Within a folder the files go by sub-folder and then by decoded name.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& fa = lib.getNodeID(folders[a].runtimeID()).id;
        const auto& fb = lib.getNodeID(folders[b].runtimeID()).id;
        if (!(fa == fb))
            return fa < fb;
        const std::string sa = files[a].subFolder.toString();
        const std::string sb = files[b].subFolder.toString();
        if (sa != sb)
            return sa < sb;
        return names[a] < names[b];
    });
    std::vector<LazyFileOperation> result(files.size());
    for (std::size_t start = 0; start < order.size();) {
        const auto folder = folders[order[start]];
        std::size_t end = start;
        std::vector<ImportedFileInfo> run;
        // With files 0, 1, 2 going to folders A, B, A and sorted as 0, 2, 1, the first run holds
        // files 0 and 2 and the second holds file 1.
        for (; end < order.size() && folders[order[end]] == folder; ++end)
            run.push_back(files[order[end]]);
        auto operations = importFiles(folder, run, flags);
        // The mapping below pairs operations with files by position, so a different count would
        // give files the wrong operation or none.
        if (operations.size() != run.size())
            throw std::logic_error("A folder import returned fewer operations than files");
        for (std::size_t k = 0; k < operations.size(); ++k)
            result[order[start + k]] = std::move(operations[k]);
        start = end;
    }
    return result;
}

void BramoLibraryStorageFolder::retryImportTransfer(Node<FileNodeData> file)
{
    importTransfers().retryImportTransfer(file);
}

// Does not create the transfers: where none have been made yet there is nothing to forget.
void BramoLibraryStorageFolder::forgetImport(URLNode source)
{
    if (m_imports)
        m_imports->forgetImport(source);
}

bool BramoLibraryStorageFolder::hasWeakDuplicate(const WeakChecksum& checksum)
{
    return quillo::hasWeakDuplicate(*m_duplicateDetector, checksum);
}

} // namespace quillo
