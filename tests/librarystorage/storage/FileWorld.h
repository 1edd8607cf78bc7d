#pragma once
// A library in a real folder with one event ("Trip") and one shoe-box
// folder, a RAM image cache and the duplicate index running; files are
// written on disk and entered with their strong checksum. The user's trash
// lies in the test's folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/drives/DriveList.h"
#include "cache/imagecache/ImageCache.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeURLs.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo::test {

class FileWorld {
public:
    explicit FileWorld(const TempDir& temp) : m_base(temp.path() / "lib")
    {
        auto library = sampleLibrary(m_base, &nodes);
        createMissingBuiltinNodes(*library, nullptr);
        cache = std::make_shared<ImageCache>(std::filesystem::path(), nullptr, 1);
        storage = std::make_unique<BramoLibraryStorageFolder>(urlNode(m_base), cache);
        storage->assignLibrary(std::move(library));
        storage->duplicateDetector().initialize(storage->library());
    }
    ~FileWorld()
    {
        storage->dispose(true);
        storage.reset();
        cache->shutdown();
        shutdownDriveWatcher();
    }

    std::filesystem::path trip() const { return m_base / "2020/07-01 Trip"; }
    std::filesystem::path box() const { return m_base / "2020/Individual Photos"; }
    std::filesystem::path base() const { return m_base; }

    // Writes the file below the container's folder and enters it, under
    // the given ID when one is named (to fix the order of IDs).
    template <class T>
    Node<FileNodeData> add(Node<T> container, const std::string& path, const std::string& content,
        bool numbered = false, NodeID id = NodeID::generate())
    {
        const auto native = container.url().toNativePath() / path;
        std::filesystem::create_directories(native.parent_path());
        std::ofstream(native, std::ios::binary) << content;
        FileNodeData data;
        data.checksum = calculateChecksum(URL::fromNativePath(native));
        data.flags.set(FileFlag::deduplicatedFilename, numbered);
        const auto file = storage->library().create(std::move(data), id);
        container.files().add(file);
        setLocation(file, urlNode(native));
        return file;
    }

    SampleNodes nodes;
    std::shared_ptr<ImageCache> cache;
    std::unique_ptr<BramoLibraryStorageFolder> storage;

private:
    std::filesystem::path m_base;
};

// Sets XDG_DATA_HOME to a folder of the test and puts the old value back.
class UserTrashHome {
public:
    explicit UserTrashHome(const std::filesystem::path& data)
    {
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            m_old = old;
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    ~UserTrashHome()
    {
        if (m_old.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", m_old.c_str(), 1);
    }

private:
    std::string m_old;
};

} // namespace quillo::test
