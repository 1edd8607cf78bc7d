/*
 * Sets up by hand the two sides that a change detector compares: the files on disk and what the
 * library knows of them. place() keeps the sides equal, since it writes a file, puts its checksums
 * on the node and records its size and time, while a bare writeFile() changes the disk alone and
 * so leaves something to find. RecordedFileStates answers the detector's questions from these
 * records during a scan. scan() marks a folder, works off the outstanding scans and returns the
 * changes then held.
 */
#pragma once
// A sample library on real folders with a change detector over it: one
// event folder with img1.jpg, one shoe-box folder with img2.jpg, their
// checksums indexed and their sizes, times and weak checksums known.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "filesystem/checksum/Checksum.h"
#include "librarybase/search/DuplicateDetector.h"
#include "librarystorage/changes/ChangeDetector.h"
#include "tests/librarystorage/storage/StorageSupport.h"

namespace quillo::test {

// Keys are hashes of runtime IDs, so the records hold for the nodes of one loaded library and
// cannot be carried over to another load.
class RecordedFileStates : public KnownFileStates {
public:
    std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const override
    {
        auto it = states.find(file.runtimeID().toHash());
        // A file that was not recorded has no known state, which differs from a known state of
        // size 0.
        return it == states.end() ? std::nullopt : std::optional(it->second);
    }
    FixedBytes<16> weakChecksumOf(Node<FileNodeData> file) const override
    {
        auto it = weakChecksums.find(file.runtimeID().toHash());
        // Here an unrecorded file gives a default value and not an empty optional, so the result
        // alone does not tell whether it was recorded.
        return it == weakChecksums.end() ? FixedBytes<16>{} : it->second;
    }
    void record(Node<FileNodeData> file, const std::filesystem::path& path)
    {
        // The file must already lie at the path, because the weak checksum, size and time are all
        // read from it now. Recording again overwrites the earlier entry.
        weakChecksums[file.runtimeID().toHash()] = calculateWeakChecksum(URL::fromNativePath(path));
        struct stat info {};
        ::stat(path.c_str(), &info);
        // The time is held as whole nanoseconds: 2 seconds and 5 nanoseconds become 2,000,000,005.
        states[file.runtimeID().toHash()] = {static_cast<std::uint64_t>(info.st_size),
                                             info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
    }
    std::map<std::size_t, KnownFileState> states;
    std::map<std::size_t, FixedBytes<16>> weakChecksums;
};

inline void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // a caller reads the file's size or checksum. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

struct DetectorWorld {
    explicit DetectorWorld(const std::filesystem::path& base) : base(base)
    {
        library = sampleLibrary(base, &nodes);
        // No storage loads this library, so the root node is given its folder here.
        library->rootNode().loadURL(urlNode(base));
        nodes.event.files().get().forEach([&](Node<FileNodeData> file) { first = file; });
        nodes.folder.files().get().forEach([&](Node<FileNodeData> file) { second = file; });
        place(first, eventFolder() / "img1.jpg", "first photo content");
        place(second, shoeBoxFolder() / "img2.jpg", "second photo content, a little longer");
        // Comes after both place() calls, when the nodes already carry the checksums to be
        // indexed.
        duplicates.initialize(*library);
        detector = std::make_unique<ChangeDetector>(*library, urlNode(base), states, duplicates);
    }
    ~DetectorWorld()
    {
        // The detector was built on duplicates, so it goes before they are shut down.
        detector.reset();
        duplicates.shutdown();
    }

    void place(Node<FileNodeData> file, const std::filesystem::path& path, const std::string& content)
    {
        // Writing comes first, since the steps below all read the file back from disk.
        writeFile(path, content);
        file.checksum(calculateChecksum(URL::fromNativePath(path)));
        file.weakChecksum(calculateWeakChecksum(URL::fromNativePath(path)));
        states.record(file, path);
    }

    std::filesystem::path eventFolder() const { return base / "2020/07-01 Trip"; }
    std::filesystem::path shoeBoxFolder() const { return base / "2020/Individual Photos"; }

    // Scans the library folder and returns what is held.
    std::vector<DetectedChange> scan(URLNode folder = {})
    {
        // With no argument the URL is empty and the whole library folder is marked; a test can
        // pass one folder to narrow the scan.
        detector->markFolderForScan(folder ? folder : urlNode(base));
        detector->scanOutstandingURLs();
        std::vector<DetectedChange> held;
        // Copies the entries, so the returned list does not depend on what the detector does
        // later.
        detector->peekChanges([&](const auto& entries) { held = entries; });
        return held;
    }

    std::filesystem::path base;
    std::unique_ptr<Library> library;
    SampleNodes nodes;
    Node<FileNodeData> first;
    Node<FileNodeData> second;
    DuplicateDetector duplicates;
    RecordedFileStates states;
    std::unique_ptr<ChangeDetector> detector;
};

} // namespace quillo::test
