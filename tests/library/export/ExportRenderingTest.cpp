// Rendered exports from a real library folder through a real image cache:
// the pattern places the files, the rendering writes JPEGs of the planned
// size with the kept XMP, a rerun reads and touches nothing, and failures of the
// decode or the encoder leave an earlier export as it was.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filesystem/checksum/NativeWeakChecksum.h"
#include "filesystem/io/FileReplacement.h"
#include "filesystem/url/URLLock.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "imageio/ImageLoader.h"
#include "library/export/ExportInformation.h"
#include "library/export/ExportRefresh.h"
#include "library/export/ExportRendering.h"
#include "library/sidecar/SidecarMetadata.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/detail/NodeAccess.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo::export_rendering_test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Images come from the image cache; sidecars are the "<stem>.xmp" siblings;
// files are written through a temporary sibling and never replaced by
// writeNewFile.
class CachedExportContext : public ExportContext {
public:
    explicit CachedExportContext(ImageCache& cache) : m_metadata(cache) {}

    URLNode getXMPSidecar(URLNode file, bool create) override
    {
        ++sidecarLookups;
        const fs::path path = file.toNativePath();
        const fs::path sidecar = path.parent_path() / (path.stem().string() + ".xmp");
        return create || fs::exists(sidecar) ? urlNode(sidecar) : URLNode();
    }
    void writeFile(URLNode target, const std::function<void(FileStream&)>& writer) override
    {
        URLLock lock = writeLockURLNodes({target.parent()});
        createFileLocked(lock, target, writer);
    }
    void checkForChanges(URLNode) override {}
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file) override
    {
        return m_metadata.loadMetadataWithSidecar(file);
    }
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
        if (fs::exists(target.toNativePath()))
            throw std::runtime_error("target exists");
        writeFile(target, writer);
        return target;
    }
    ImageData loadImage(Node<FileNodeData> file, Vector2i size) override
    {
        ++imageLoads;
        if (failLoads)
            return {};
        return m_metadata.cache().load(id(file).id, getReadURLNode(file), size);
    }

    int imageLoads = 0;
    int sidecarLookups = 0; // each full metadata read of a source asks once
    bool failLoads = false;

private:
    SidecarMetadata m_metadata;
};

class NoStorage : public ExportFileStorage {
public:
    explicit NoStorage(Library& library) : m_library(library) {}
    Library& library() override { return m_library; }
    void deleteFiles(const std::vector<Node<FileNodeData>>&, ExportFileDeletion,
                     const std::vector<FixedBytes<16>>&) override
    {
    }

private:
    Library& m_library;
};

std::string capturedInMarch(int day)
{
    return test::xmpPacket("exif:DateTimeOriginal=\"2024-03-0" + std::to_string(day) +
                           "T10:00:00\" xmp:Rating=\"3\" xmpMM:DocumentID=\"doc-" + std::to_string(day) + "\"");
}

struct LoadedFile {
    Vector2i size;
    bool hasRating = false;
};

LoadedFile loadBack(const fs::path& path)
{
    LoadedFile result;
    XMPMetadataHandler handler([&](bool, std::string_view key, const XMPLazyValue&) {
        if (key == "xmp:Rating")
            result.hasRating = true;
        return true;
    });
    result.size = loadImage(URL::fromNativePath(path), handler, ImageLoadSettings::noImage()).uncroppedSize;
    return result;
}

struct ExportWorld {
    ExportWorld()
    {
        for (int i = 0; i < 3; ++i)
            test::writeJPEG(world.pathOf("e", names[i]), capturedInMarch(i + 1), 64, 48);
        world.addEvent("e", {names[0], names[1], names[2]});
        ExportCollectionNodeData data;
        for (const auto& name : names)
            data.items.add(world.file(name));
        data.targetMode = ExportTargetMode::absolute;
        data.targetDirectory = urlNode(out());
        data.exportSettings.filenamePattern = Text("<yyyy>/<mm>/<name>-<nnn>.<ext>");
        data.exportSettings.filenameStartCount = 1;
        data.exportSettings.imageFormat = ExportImageFormat::jpeg;
        data.exportSettings.imageFormatQuality = 80;
        data.exportSettings.sizeMode = ExportSizeMode::limitDimensions;
        data.exportSettings.sizeDimensionLimit = {32, 0};
        collection = world.library.create(std::move(data));
    }

    fs::path out() const { return world.temp.path() / "out"; }

    test::CachedLibraryFolder world;
    const std::string names[3] = {"a.jpg", "b.jpg", "c.jpg"};
    Node<ExportCollectionNodeData> collection;
    CachedExportContext context{world.cache};
    NoStorage storage{world.library};
};

TEST(ExportRendering, ThePatternPlacesRenderedJPEGsAndARerunTouchesNothing)
{
    test::runInLoop([] {
        ExportWorld w;
        EXPECT_THAT(refreshExportCollection(w.collection, w.storage, w.context, {}), IsEmpty());
        EXPECT_THAT(test::listFiles(w.out() / "2024/03"), ElementsAre("a-001.jpg", "b-002.jpg", "c-003.jpg"));
        std::vector<fs::file_time_type> times;
        for (const char* name : {"a-001.jpg", "b-002.jpg", "c-003.jpg"}) {
            SCOPED_TRACE(name);
            const LoadedFile loaded = loadBack(w.out() / "2024/03" / name);
            EXPECT_EQ(loaded.size, Vector2i(32, 24));
            EXPECT_TRUE(loaded.hasRating);
            // The plan asks the saver for a progressive JPEG (start-of-frame 2).
            EXPECT_NE(test::readNative(w.out() / "2024/03" / name).find("\xFF\xC2"), std::string::npos);
            times.push_back(fs::last_write_time(w.out() / "2024/03" / name));
        }

        test::LogCapture log;
        const int loadsBefore = w.context.imageLoads;
        w.context.sidecarLookups = 0;
        EXPECT_THAT(refreshExportCollection(w.collection, w.storage, w.context, {}), IsEmpty());
        int skipped = 0;
        for (const auto& line : log.lines())
            skipped += line.find("Skip identical") != std::string::npos;
        EXPECT_EQ(skipped, 3);
        EXPECT_EQ(w.context.imageLoads, loadsBefore);
        EXPECT_EQ(w.context.sidecarLookups, 0) << "an up-to-date export read its source's metadata";
        int i = 0;
        for (const char* name : {"a-001.jpg", "b-002.jpg", "c-003.jpg"})
            EXPECT_EQ(fs::last_write_time(w.out() / "2024/03" / name), times[i++]) << name;
    });
}

TEST(ExportRendering, PlansUseTheSaversSettingsAndFailuresKeepTheEarlierExport)
{
    test::runInLoop([] {
        ExportWorld w;
        ASSERT_THAT(refreshExportCollection(w.collection, w.storage, w.context, {}), IsEmpty());
        const fs::path target = w.out() / "2024/03/a-001.jpg";
        const std::string before = test::readNative(target);

        ExportedFileInformation plan;
        plan.source = w.world.file("a.jpg");
        plan.target = urlNode(target);
        plan.formatExtension = "jpg";
        plan.outputSize = {32, 24};
        plan.imageSettings.quality = 80;
        plan.imageSettings.flags = ImageSaveFlags{ImageSaveFlag::optimize, ImageSaveFlag::progressive};

        const struct {
            const char* name;
            bool failLoad;
            const char* extension;
            const char* message;
        } cases[] = {
            {"no decoded image", true, "jpg", "Failed to load source image"},
            {"no encoder for the format", false, "nosuchformat", "Failed to write image file"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            w.context.failLoads = c.failLoad;
            plan.formatExtension = c.extension;
            try {
                exportFile(plan, w.context, true);
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), c.message);
            }
            EXPECT_EQ(test::readNative(target), before);
            EXPECT_THAT(test::listFiles(target.parent_path()), ElementsAre("a-001.jpg", "b-002.jpg", "c-003.jpg"));
        }

        // A portrait reorientation decodes at the stored size and writes it upright.
        w.context.failLoads = false;
        plan.formatExtension = "jpg";
        plan.outputSize = {24, 32};
        plan.reorientation = ReorientationMode::rotate90CW;
        plan.target = urlNode(w.out() / "turned.jpg");
        exportFile(plan, w.context, false);
        EXPECT_EQ(loadBack(w.out() / "turned.jpg").size, Vector2i(24, 32));
    });
}

} // namespace
} // namespace quillo::export_rendering_test
