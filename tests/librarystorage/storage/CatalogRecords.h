#pragma once
// The file records of a library folder's catalog files as they lie on disk:
// whether the library file and every event and shoe-box folder file say the
// same of each record's place and flags.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "librarybase/deserialize/CatalogReader.h"
#include "tests/librarystorage/storage/StorageSupport.h"

namespace quillo::test {

// What a catalog file says of one file record: its path and both flag sets.
struct FileRecordView {
    std::string path;
    std::string flags;
    std::string localFlags;
    bool operator==(const FileRecordView&) const = default;
    std::string toString() const { return "path " + path + " flags " + flags + " localFlags " + localFlags; }
};

// The file records of one catalog file, by NodeID text.
inline std::map<std::string, FileRecordView> fileRecordsOf(const std::filesystem::path& catalogFile)
{
    std::ifstream in(catalogFile, std::ios::binary);
    std::stringstream stream;
    stream << in.rdbuf();
    const std::string text = stream.str();
    // A text as it is, any other value in its {kind: payload} form.
    auto field = [](const SerializedNode& node, const char* name) {
        const SerializedValue* value = node.findField(name);
        if (!value)
            return std::string("-");
        if (value->kind() == SerializedValue::Kind::text)
            return std::string(value->get<Text>().view());
        return value->toString();
    };
    std::map<std::string, FileRecordView> records;
    for (const SerializedNode& node : parseCatalogRecords(text, catalogFile.filename().string()))
        if (node.type.view() == "file")
            records[node.id.toString()] = {field(node, "path"), field(node, "flags"), field(node, "localFlags")};
    return records;
}

// Every way in which the event and shoe-box folder catalog files below the
// library folder (hidden folders skipped) disagree with its library file, one
// line each; empty when each record of the library file is in exactly one
// folder file and says the same there.
inline std::string catalogDisagreements(const std::filesystem::path& library)
{
    namespace fs = std::filesystem;
    const auto inLibrary = fileRecordsOf(library / libraryFileName);
    std::map<std::string, int> seen;
    std::string found;
    for (fs::recursive_directory_iterator it(library), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && name.front() == '.') {
            it.disable_recursion_pending();
            continue;
        }
        if (name != eventFileName && name != shoeBoxFileName)
            continue;
        const std::string where = fs::relative(it->path(), library).string();
        for (const auto& [id, view] : fileRecordsOf(it->path())) {
            ++seen[id];
            const auto known = inLibrary.find(id);
            if (known == inLibrary.end())
                found += where + ": " + id + " (" + view.toString() + ") is not in the library file\n";
            else if (!(known->second == view))
                found += where + ": " + id + " says " + view.toString() + ", the library file " +
                         known->second.toString() + "\n";
        }
    }
    for (const auto& [id, view] : inLibrary)
        if (seen[id] != 1)
            found += id + " (" + view.toString() + ") is in " + std::to_string(seen[id]) + " folder files\n";
    return found;
}

} // namespace quillo::test
