#pragma once
// Keeps every saved version of one file as a chain of byte-level differences
// in a companion file named like the file plus ".history", so that any
// earlier version can be rebuilt. Can follow an undo manager and record a
// new version after each executed command.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/history/FileHistoryFormat.h"
#include "core/signal/Signal.h"

namespace quillo {

class UndoManager;

class FileHistory {
public:
    using ContentSink = std::function<void(std::string_view content)>;
    // Obtains the file's current content and passes it to the sink.
    using DataCallback = std::function<void(const ContentSink&)>;

    // Continues an existing history of the file: the latest version in it is
    // the current data. Throws when an existing history cannot be read.
    FileHistory(std::filesystem::path file, DataCallback dataCallback);
    ~FileHistory();
    FileHistory(const FileHistory&) = delete;
    FileHistory& operator=(const FileHistory&) = delete;

    std::uint64_t revisionCount() const { return m_revisionCount; }
    const std::string& getCurrentData() const { return m_currentData; }
    std::filesystem::path historyPath() const;

    // Version n (from 0); empty when there is no such version.
    std::string getRevision(std::uint64_t n) const;
    // Length of version n; 0 when there is no such version.
    std::uint64_t getRevisionSize(std::uint64_t n) const;

    void connectToUndoManager(UndoManager* man);
    // Records the content that the data callback gives when it differs.
    void checkForNewVersion();

    // Appends a block for the content to the history and rewrites the file
    // with it. Content equal to the current data changes nothing.
    void addNewVersion(std::string_view content);

    // Walks the history file's blocks; throws when it cannot be read. A history
    // that does not fit the format is reported and walked up to that point.
    HistoryWalk parseHistory(const RevisionCallback& onRevision, const DifferenceCallback& onDiff) const;

private:
    struct Replay {
        std::string content;
        std::int64_t size = 0;
        std::uint64_t blocks = 0; // versions completely rebuilt
    };
    // Applies the blocks up to and including lastBlock.
    Replay replay(std::uint64_t lastBlock, bool buildContent) const;
    void reportCorrupt() const;

    std::filesystem::path m_filename;
    UndoManager* m_undoManager = nullptr;
    std::string m_currentData;
    DataCallback m_dataCallback;
    std::uint64_t m_revisionCount = 0;
    Connection m_commandConnection;
};

} // namespace quillo
