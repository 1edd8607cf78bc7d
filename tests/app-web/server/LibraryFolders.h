#pragma once
// Library folders for the server's tests, written by the folder storage:
// the sample library with its two files on disk.
#include <filesystem>
#include <fstream>
#include <string>
#include "base/drives/DriveList.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"

namespace quillo::test {

enum class CatalogName { current, legacy };

inline const std::string sampleFileContent = "sample photo bytes";
inline constexpr std::size_t sampleFileBytes = 2 * 18;

inline void writeLibrary(const std::filesystem::path& folder, CatalogName name = CatalogName::current)
{
    runInLoop([&] {
        {
            BramoLibraryStorageFolder storage(urlNode(folder));
            storage.assignLibrary(sampleLibrary(folder));
            storage.dispose(false);
        }
        shutdownDriveWatcher();
    });
    for (const char* file : {"2020/07-01 Trip/img1.jpg", "2020/Individual Photos/img2.jpg"}) {
        std::filesystem::create_directories((folder / file).parent_path());
        std::ofstream(folder / file, std::ios::binary) << sampleFileContent;
    }
    if (name == CatalogName::legacy)
        std::filesystem::rename(folder / libraryFileName, folder / "library.sdl");
}

} // namespace quillo::test
