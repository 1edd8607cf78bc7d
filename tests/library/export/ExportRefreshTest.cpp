// Export collection refresh on real folders with verbatim copies: skipped
// identical exports, targets that are the source, foreign files at targets,
// changed settings with unchanged and user-changed earlier exports, and
// cancellation.
#include <filesystem>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filesystem/checksum/NativeWeakChecksum.h"
#include "cache/imagecache/ImageCache.h"
#include "library/export/ExportRefresh.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/NodeLocation.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Writes outside any library through a temporary sibling, as the library's
// metadata access does; never replaces a file in writeNewFile.
class FolderExportContext : public ExportContext {
public:
    URLNode getXMPSidecar(URLNode, bool) override { return {}; }
    void writeFile(URLNode target, const std::function<void(FileStream&)>& writer) override
    {
        // Locks the parent folder, not just the target, because entries are created in that
        // folder.
        URLLock lock = writeLockURLNodes({target.parent()});
        createFileLocked(lock, target, writer);
    }
    void checkForChanges(URLNode) override {}
    Metadata loadMetadataWithSidecar(Node<FileNodeData>) override { return {}; }
    // A file that is missing or cannot be read gives a default checksum instead of an exception,
    // so the refresh can go on.
    FixedBytes<16> getWeakChecksum(URLNode url) override
    {
        try {
            return nativeWeakChecksum(url.url(), IOPriority{});
        } catch (const std::exception&) {
            return {};
        }
    }
    URLNode writeNewFile(URLNode target, const FileWriter& writer) override
    {
        // Refuses a taken name before writing, so the caller has to pick a free one first.
        if (fs::exists(target.toNativePath()))
            throw std::runtime_error("target exists");
        writeFile(target, writer);
        return target;
    }
    // Throws on purpose: the exports here must get by as plain copies, and one that needs pixels
    // fails.
    ImageData loadImage(Node<FileNodeData>, Vector2i) override { throw std::runtime_error("no images here"); }
};

// Counts the requests to delete library files and carries out none of them.
class NoStorage : public ExportFileStorage {
public:
    explicit NoStorage(Library& library) : m_library(library) {}
    Library& library() override { return m_library; }
    void deleteFiles(const std::vector<Node<FileNodeData>>&, ExportFileDeletion,
                     const std::vector<FixedBytes<16>>&) override
    {
        ++deletions;
    }
    int deletions = 0;

private:
    Library& m_library;
};

class ExportRefreshTest : public ::testing::Test {
protected:
    // Builds a library with one event, "e", whose two files exist both on disk and as nodes, and a
    // collection that exports both to the folder "out". That folder is not created here, so a test
    // can tell whether a refresh wrote anything.
    ExportRefreshTest()
    {
        RootNodeData root;
        root.loadURL = urlNode(dir.path() / "lib");
        root.hiddenItems = library.create(CollectionNodeData{});
        // The root node has to be set up before rootNode() is used to attach the event below.
        library.initializeRootNode(std::move(root));
        EventNodeData event;
        event.localPath = NodePath("e");
        for (const char* name : {"a.pdf", "b.txt"}) {
            dir.write(std::string("lib/e/") + name, std::string("content of ") + name);
            FileNodeData file;
            file.path = NodePath(name);
            // Filled with the first letter of the name: distinct for each file, but not computed
            // from the content.
            file.weakChecksum.fill(name[0]);
            files.push_back(library.create(std::move(file)));
            event.files.add(files.back());
        }
        library.rootNode().events().add(library.create(std::move(event)));
        ExportCollectionNodeData data;
        for (auto f : files)
            data.items.add(f);
        data.targetMode = ExportTargetMode::absolute;
        data.targetDirectory = urlNode(dir.path() / "out");
        collection = library.create(std::move(data));
    }

    // Runs one refresh in a loop and returns its errors. Library, collection and output folder
    // persist between calls, so a second call in the same test is a rerun over the earlier
    // records.
    std::vector<FileExportError> refresh(ExportProgress progress = {})
    {
        std::vector<FileExportError> errors;
        test::runInLoop([&] { errors = refreshExportCollection(collection, storage, context, progress); });
        return errors;
    }
    // Lists the targets recorded in the library, which can differ from the files on disk. Sorted,
    // so that tests need not rely on the order of the records.
    std::vector<std::string> exportedNames()
    {
        std::vector<std::string> names;
        collection.exportedItems().get().forEach(
            [&](Node<ExportedFileNodeData> n) { names.push_back(std::string(n.targetPath().view())); });
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> messages(const std::vector<FileExportError>& errors)
    {
        std::vector<std::string> result;
        for (const auto& e : errors)
            result.push_back(e.message);
        return result;
    }

    test::TempDir dir;
    Library library;
    std::vector<Node<FileNodeData>> files;
    Node<ExportCollectionNodeData> collection;
    FolderExportContext context;
    // Holds a reference to library, so it is declared after it and destroyed before it.
    NoStorage storage{library};
};

TEST_F(ExportRefreshTest, RerunSkipsIdenticalExportsWithoutTouchingThem)
{
    EXPECT_THAT(refresh(), IsEmpty());
    EXPECT_EQ(test::readNative(dir.path() / "out/a.pdf"), "content of a.pdf");
    EXPECT_EQ(test::readNative(dir.path() / "out/b.txt"), "content of b.txt");
    ASSERT_EQ(exportedNames().size(), 2u);
    const auto mtime = fs::last_write_time(dir.path() / "out/a.pdf");

    // Starts after the first refresh, so the messages found below come from the second one.
    test::LogCapture log;
    EXPECT_THAT(refresh(), IsEmpty());
    EXPECT_GE(log.find("Skip identical: a.pdf"), 0);
    EXPECT_GE(log.find("Skip identical: b.txt"), 0);
    // An unchanged write time shows that the file was left alone and not rewritten with equal
    // content.
    EXPECT_EQ(fs::last_write_time(dir.path() / "out/a.pdf"), mtime);
    EXPECT_EQ(exportedNames().size(), 2u);
    EXPECT_THAT(test::listFiles(dir.path() / "out"), ElementsAre("a.pdf", "b.txt"));
}

TEST_F(ExportRefreshTest, AForeignFileAtATargetSurvives)
{
    // Placed before the first refresh, so no record claims this file and the export has to move to
    // another name.
    dir.write("out/a.pdf", "the user's own file");
    EXPECT_THAT(refresh(), IsEmpty());
    EXPECT_EQ(test::readNative(dir.path() / "out/a.pdf"), "the user's own file");
    EXPECT_EQ(test::readNative(dir.path() / "out/a (1).pdf"), "content of a.pdf");
    const auto names = exportedNames();
    EXPECT_TRUE(std::find(names.begin(), names.end(), urlToAbsoluteNodePath(urlNode(dir.path() / "out/a (1).pdf"))) !=
                names.end())
        << "the record names the file written";
}

TEST_F(ExportRefreshTest, FileRelativeTargetsThatAreTheSourceAreRefused)
{
    // A JPEG whose planned target is its own name: its planning needs a
    // sidecar this context cannot make, and nothing touches the source.
    dir.write("lib/e/c.jpg", "jpeg bytes");
    FileNodeData jpeg;
    jpeg.path = NodePath("c.jpg");
    const auto c = library.create(std::move(jpeg));
    // The event gives the new file its folder, lib/e; adding it to the collection is what gets it
    // exported.
    library.rootNode().events().get().forEach([&](Node<EventNodeData> event) { event.files().add(c); });
    collection.items().add(c);
    collection.targetMode(ExportTargetMode::fileRelative);
    const auto errors = refresh();
    // The two documents get as far as a target and are refused because it is their own source. The
    // JPEG fails earlier, while its information is collected.
    EXPECT_THAT(messages(errors), ::testing::UnorderedElementsAre(
                                      "Failed to export file: the target is the source file",
                                      "Failed to export file: the target is the source file",
                                      "Failed to collect file information"));
    EXPECT_EQ(test::readNative(dir.path() / "lib/e/a.pdf"), "content of a.pdf");
    EXPECT_EQ(test::readNative(dir.path() / "lib/e/b.txt"), "content of b.txt");
    EXPECT_EQ(test::readNative(dir.path() / "lib/e/c.jpg"), "jpeg bytes");
    EXPECT_THAT(test::listFiles(dir.path() / "lib/e"), ElementsAre("a.pdf", "b.txt", "c.jpg"));
    EXPECT_THAT(exportedNames(), IsEmpty());
}

TEST_F(ExportRefreshTest, ChangedSettingsRedoExportsAndKeepUserChanges)
{
    ASSERT_THAT(refresh(), IsEmpty());
    // From here on the file no longer matches what was exported, which is how the refresh
    // recognizes a user's change.
    dir.write("out/b.txt", "changed by the user");
    auto settings = collection.exportSettings();
    // The quality has no effect on plain copies, but it is part of the settings, and any change
    // there makes the earlier exports outdated.
    settings.imageFormatQuality = 80;
    collection.exportSettings(settings);
    EXPECT_THAT(refresh(), IsEmpty());
    EXPECT_EQ(test::readNative(dir.path() / "out/a.pdf"), "content of a.pdf");
    EXPECT_EQ(test::readNative(dir.path() / "out/b.txt"), "changed by the user");
    // The edited b.txt keeps its name, so the new copy moves aside; the untouched a.pdf is redone
    // under its old name.
    EXPECT_EQ(test::readNative(dir.path() / "out/b (1).txt"), "content of b.txt");
    EXPECT_THAT(test::listFiles(dir.path() / "out"), ElementsAre("a.pdf", "b (1).txt", "b.txt"));
    // Three files but two records: one record for each exported item.
    EXPECT_EQ(exportedNames().size(), 2u);

    // Removed from the collection: the unchanged export goes, its record too.
    collection.items().remove(files[0]);
    EXPECT_THAT(refresh(), IsEmpty());
    EXPECT_FALSE(fs::exists(dir.path() / "out/a.pdf"));
    EXPECT_EQ(exportedNames().size(), 1u);
}

TEST_F(ExportRefreshTest, DisabledRemovesUnchangedExports)
{
    ASSERT_THAT(refresh(), IsEmpty());
    dir.write("out/b.txt", "changed by the user");
    // A refresh of a disabled collection only cleans up. The export that still matches is deleted
    // and the edited one stays on disk, but both records go.
    collection.targetMode(ExportTargetMode::disabled);
    EXPECT_THAT(refresh(), IsEmpty());
    EXPECT_THAT(test::listFiles(dir.path() / "out"), ElementsAre("b.txt"));
    EXPECT_THAT(exportedNames(), IsEmpty());
}

TEST_F(ExportRefreshTest, AFailedRemovalIsReportedAndStaysRecorded)
{
    ASSERT_THAT(refresh(), IsEmpty());
    // The export is replaced by a folder of the same name that is not empty, so removing it as a
    // file has to fail.
    fs::remove(dir.path() / "out/a.pdf");
    dir.write("out/a.pdf/inside", "a folder now stands where the export was");
    collection.items().remove(files[0]);
    test::LogCapture log;
    const auto errors = refresh();
    ASSERT_EQ(errors.size(), 1u);
    // The error names the export that could not be removed and not the source file.
    EXPECT_EQ(errors[0].file, urlNode(dir.path() / "out/a.pdf"));
    EXPECT_THAT(errors[0].message, ::testing::StartsWith("Failed delete obsolete export file: "));
    EXPECT_TRUE(log.contains("Failed to delete obsolete export file: "));
    EXPECT_EQ(exportedNames().size(), 2u) << "the record of the export that could not be removed stays";
    EXPECT_TRUE(fs::exists(dir.path() / "out/a.pdf/inside"));
}

TEST_F(ExportRefreshTest, CancelledAtTheFirstReport)
{
    // Returning false from the progress callback cancels. The first report comes before any
    // writing, so not even the output folder is created.
    const auto errors = refresh([](const ExportCollectionProgress&) { return false; });
    ASSERT_EQ(errors.size(), 1u);
    // Cancellation concerns the whole run, so its single error carries no file.
    EXPECT_FALSE(errors[0].file);
    EXPECT_EQ(errors[0].message, "The operation got cancelled");
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
    EXPECT_THAT(exportedNames(), IsEmpty());
}

} // namespace
} // namespace quillo
