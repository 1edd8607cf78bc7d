#pragma once
// What a library folder's catalog files say, read from the outside while the
// server that keeps them runs: the files by checksum, the keywords, the
// trash and the event folders. Files are replaced whole, but a folder may
// move during the walk: a reader that meets a vanished or unreadable file
// answers nothing, and the caller's next poll reads again.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/text/Hex.h"
#include "librarybase/deserialize/CatalogReader.h"
#include "librarybase/serialize/sdlang/SDLangReader.h"
#include "tests/app-web/server/ServerProcess.h"

namespace quillo::test {

struct LibraryFolderCatalog {
    std::map<std::string, std::string> checksums; // file id: its checksum, lower-case hexadecimal
    std::map<std::string, std::set<std::string>> keywords; // keyword: the checksums of its files
    std::set<std::string> trashed; // the checksums of the files in the library trash
    std::map<std::string, std::filesystem::path> eventFolders; // caption: the folder of the event's catalog file

    bool holds(const std::string& checksum) const
    {
        for (const auto& [id, held] : checksums)
            if (held == checksum)
                return true;
        return false;
    }
    bool tagged(const std::string& keyword, const std::string& checksum) const
    {
        const auto found = keywords.find(keyword);
        return found != keywords.end() && found->second.count(checksum) != 0;
    }
};

inline std::optional<LibraryFolderCatalog> readLibraryFolderCatalog(const std::filesystem::path& library)
{
    namespace fs = std::filesystem;
    LibraryFolderCatalog catalog;
    std::map<std::string, std::set<std::string>> keywordFiles; // keyword: file ids
    std::set<std::string> trashedFiles;
    try {
        std::error_code error;
        for (fs::recursive_directory_iterator it(library, error), end; it != end; it.increment(error)) {
            if (error)
                return std::nullopt;
            std::error_code ignored;
            if (it->is_directory(ignored) && it->path().filename().string().front() == '.') {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(ignored) || it->path().extension() != ".quillonode")
                continue;
            const std::string text = readFile(it->path());
            if (text.empty())
                return std::nullopt;
            const std::optional<CatalogSummary> summary = readCatalogSummary(text, it->path().string());
            if (summary && summary->type == "event" && summary->caption)
                catalog.eventFolders[*summary->caption] = it->path().parent_path();
            // Parsed without yielding: the reader runs outside any task.
            for (const SerializedNode& node : parseCatalogRecords(text, it->path().string())) {
                if (node.type.view() == "file") {
                    const auto& bytes = node.getField<SerializedValue::Bytes>("checksum");
                    catalog.checksums[node.id.toString()] = toHex(bytes.span());
                } else if (node.type.view() == "keyword") {
                    std::set<std::string>& files = keywordFiles[node.getField<Text>("keyword").str()];
                    for (const NodeID& file : node.getField("items", SerializedValue::NodeList()))
                        files.insert(file.toString());
                } else if (node.type.view() == "trashCan") {
                    for (const NodeID& file : node.getField("files", SerializedValue::NodeList()))
                        trashedFiles.insert(file.toString());
                }
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const auto& [keyword, files] : keywordFiles)
        for (const std::string& file : files)
            if (catalog.checksums.count(file))
                catalog.keywords[keyword].insert(catalog.checksums[file]);
    for (const std::string& file : trashedFiles)
        if (catalog.checksums.count(file))
            catalog.trashed.insert(catalog.checksums[file]);
    return catalog;
}

} // namespace quillo::test
