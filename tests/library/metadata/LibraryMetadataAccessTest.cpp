// Metadata access of a library folder: library URLs go to the storage,
// other URLs to the global cache; files outside the library are replaced
// through a temporary sibling.
#include <filesystem>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "library/metadata/LibraryMetadataAccess.h"
#include "librarybase/store/Library.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RecordingStorage : public LibraryFileStorage {
public:
    explicit RecordingStorage(Library& library) : m_library(library) {}
    Library& library() override { return m_library; }
    Node<FileNodeData> getXMPSidecar(Node<FileNodeData> file, bool create) override
    {
        calls.push_back(fmt::format("sidecar {} {}", file.path().view(), create));
        return sidecar;
    }
    Node<FileNodeData> createFile(EventOrShoeBoxFolder container, const std::string& relativePath,
                                  const FileWriter&) override
    {
        calls.push_back(fmt::format("create {} {}", id(container) == id(event) ? "event" : "other", relativePath));
        return {};
    }
    void checkForChanges(const std::vector<Node<FileNodeData>>& files) override
    {
        for (auto f : files)
            calls.push_back(fmt::format("changed {}", f.path().view()));
    }

    std::vector<std::string> calls;
    Node<FileNodeData> sidecar;
    Node<EventNodeData> event;

private:
    Library& m_library;
};

class RecordingGlobalCache : public GlobalMetadataFiles {
public:
    URLNode getXMPSidecar(URLNode file, bool create) override
    {
        calls.push_back(fmt::format("sidecar {} {}", file.encodedName(), create));
        return answer;
    }
    void checkForModifications(URLNode file, bool force) override
    {
        calls.push_back(fmt::format("modified {} {}", file.encodedName(), force));
    }
    std::vector<std::string> calls;
    URLNode answer;
};

class LibraryMetadataAccessTest : public ::testing::Test {
protected:
    LibraryMetadataAccessTest()
    {
        RootNodeData data;
        data.loadURL = urlNode(dir.path() / "lib");
        library.initializeRootNode(std::move(data));
        FileNodeData photo;
        photo.path = NodePath("a.JPG");
        FileNodeData side;
        side.path = NodePath("a.xmp");
        file = library.create(std::move(photo));
        sidecar = library.create(std::move(side));
        EventNodeData event;
        event.localPath = NodePath("2024/e");
        event.files.add(file);
        event.files.add(sidecar);
        storage.event = library.create(std::move(event));
        library.rootNode().events().add(storage.event);
    }
    URLNode url(const char* relative) { return urlNode(dir.path() / relative); }

    test::TempDir dir;
    Library library;
    Node<FileNodeData> file, sidecar;
    RecordingStorage storage{library};
    RecordingGlobalCache global;
};

TEST_F(LibraryMetadataAccessTest, SidecarsOfLibraryFilesComeFromTheStorage)
{
    LibraryMetadataAccess access(&global, &storage);
    storage.sidecar = sidecar;
    EXPECT_EQ(access.getXMPSidecar(url("lib/2024/e/a.JPG"), true), url("lib/2024/e/a.xmp"));
    storage.sidecar = {};
    EXPECT_FALSE(access.getXMPSidecar(url("lib/2024/e/a.JPG"), false));
    EXPECT_FALSE(access.getXMPSidecar(url("lib/2024/e"), true)) << "an event is no file";
    EXPECT_THAT(storage.calls, ElementsAre("sidecar a.JPG true", "sidecar a.JPG false"));
    EXPECT_THAT(global.calls, IsEmpty());

    global.answer = url("elsewhere/b.xmp");
    EXPECT_EQ(access.getXMPSidecar(url("elsewhere/b.JPG"), true), url("elsewhere/b.xmp"));
    EXPECT_THAT(global.calls, ElementsAre("sidecar b.JPG true"));
}

TEST_F(LibraryMetadataAccessTest, WithoutLibraryStorageEverythingGoesToTheGlobalCache)
{
    LibraryMetadataAccess access(&global, nullptr);
    access.getXMPSidecar(url("lib/2024/e/a.JPG"), false);
    access.checkForChanges(url("lib/2024/e/a.JPG"));
    EXPECT_THAT(global.calls, ElementsAre("sidecar a.JPG false", "modified a.JPG false"));

    LibraryMetadataAccess neither(nullptr, nullptr);
    EXPECT_FALSE(neither.getXMPSidecar(url("lib/2024/e/a.JPG"), true));
}

TEST_F(LibraryMetadataAccessTest, ChangeNotices)
{
    LibraryMetadataAccess access(&global, &storage);
    access.checkForChanges(url("lib/2024/e/a.JPG"));
    access.checkForChanges(url("lib/2024/e"));
    access.checkForChanges(url("elsewhere/b.JPG"));
    EXPECT_THAT(storage.calls, ElementsAre("changed a.JPG"));
    EXPECT_THAT(global.calls, ElementsAre("modified a.JPG false", "modified b.JPG false"));
}

TEST_F(LibraryMetadataAccessTest, NewFilesInsideAnEventGoThroughTheStorage)
{
    LibraryMetadataAccess access(&global, &storage);
    test::runInLoop([&] {
        access.writeFile(url("lib/2024/e/sub/new.xmp"), [](FileStream& out) { out.write("x"); });
    });
    EXPECT_THAT(storage.calls, ElementsAre("create event sub/new.xmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lib/2024/e/sub/new.xmp")) << "the storage writes it";
}

TEST_F(LibraryMetadataAccessTest, FilesOutsideTheLibraryAreReplacedWhole)
{
    LibraryMetadataAccess access(&global, &storage);
    dir.write("elsewhere/b.xmp", "old bytes\n");
    test::runInLoop([&] {
        EXPECT_THROW(access.writeFile(url("elsewhere/b.xmp"),
                                      [](FileStream& out) {
                                          out.write("half");
                                          throw std::runtime_error("writer failed");
                                      }),
                     std::runtime_error);
        EXPECT_EQ(test::readNative(dir.path() / "elsewhere/b.xmp"), "old bytes\n");
        EXPECT_THAT(test::listFiles(dir.path() / "elsewhere"), ElementsAre("b.xmp"));

        access.writeFile(url("elsewhere/b.xmp"), [](FileStream& out) { out.write("new bytes"); });
        EXPECT_EQ(test::readNative(dir.path() / "elsewhere/b.xmp"), "new bytes");
        EXPECT_THAT(test::listFiles(dir.path() / "elsewhere"), ElementsAre("b.xmp"));
    });
    EXPECT_THAT(global.calls, ElementsAre("modified b.xmp false"));
    EXPECT_THAT(storage.calls, IsEmpty());

    LibraryMetadataAccess neither(nullptr, nullptr);
    test::runInLoop([&] {
        neither.writeFile(url("c.xmp"), [](FileStream& out) { out.write("c"); });
    });
    EXPECT_EQ(test::readNative(dir.path() / "c.xmp"), "c");
}

TEST_F(LibraryMetadataAccessTest, TargetsThatNameNoLocalFileAreRefused)
{
    LibraryMetadataAccess access(nullptr, nullptr);
    test::runInLoop([&] {
        try {
            access.writeFile(urlNode(URL::parse("http://example.com/x.xmp")), [](FileStream&) {});
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), "Failed to create file node");
        }
    });
}

} // namespace
} // namespace quillo
