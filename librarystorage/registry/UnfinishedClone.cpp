#include "librarystorage/registry/UnfinishedClone.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/storage/NativeFiles.h"

namespace quillo::registry {

namespace {

constexpr std::size_t maxKeptEntries = 10'000;
constexpr std::size_t maxMarkBytes = 4 * 1024 * 1024;

struct MarkContent {
    bool createdFolder = false;
    std::set<std::string> kept;
};

MarkContent readMark(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + file.string());
    std::string text(maxMarkBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxMarkBytes)
        throw std::runtime_error("The clone mark " + file.string() + " is too large");
    MarkContent content;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "folder created")
            content.createdFolder = true;
        else if (line.rfind("kept ", 0) == 0)
            content.kept.insert(line.substr(5));
    }
    return content;
}

} // namespace

void markCloneStarted(const std::filesystem::path& folder, const CloneMark& mark)
{
    const bool created = createFoldersDurably(folder);
    std::string text = "unfinished clone\nlibrary " + mark.libraryID.toString() + "\nsource-instance " +
                       mark.sourceInstance.toString() + "\ninstance " + mark.instanceID.toString() + "\n";
    text += created ? "folder created\n" : "folder existing\n";
    if (!created) {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find('\n') != std::string::npos || name == cloneMarkName)
                continue;
            if (++count > maxKeptEntries)
                throw std::runtime_error("The folder " + folder.string() +
                                         " holds too many entries to clone a library into it; choose an empty one");
            text += "kept " + name + "\n";
        }
    }
    writeFileReplacing(folder / cloneMarkName, text);
}

bool hasCloneMark(const std::filesystem::path& folder)
{
    return nativeEntryExists(folder / cloneMarkName);
}

void markCloneFinished(const std::filesystem::path& folder)
{
    removeFileDurably(folder / cloneMarkName);
}

void removeUnfinishedClone(const std::filesystem::path& folder)
{
    const std::filesystem::path markFile = folder / cloneMarkName;
    const MarkContent content = readMark(markFile);
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != cloneMarkName && !content.kept.count(name))
            made.push_back(entry.path());
    }
    for (const auto& path : made)
        std::filesystem::remove_all(path);
    syncDirectory(folder);
    removeFileDurably(markFile);
    if (content.createdFolder) {
        std::error_code error;
        // Left when something else was put there meanwhile.
        if (std::filesystem::remove(folder, error))
            syncDirectory(folder.parent_path());
    }
}

} // namespace quillo::registry
