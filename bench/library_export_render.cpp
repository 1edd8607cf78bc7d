// Export rendering and metadata work against peer tools on the same files
// in the same run: 24 MP JPEGs rendered to 2,000 px JPEGs (exportFile
// through an image-cache context, no RAM reuse between runs) against
// vipsthumbnail; XMP sidecar writes (modifyXMPSidecar, each synced) against
// exiv2 setting the same property; a refresh of 1,000 up-to-date JPEG
// exports against "exiv2 -pa" over the sources. A peer benchmark reports an
// error when its tool is not installed.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/image/PixelCodec.h"
#include "cache/imagecache/ImageCache.h"
#include "cache/metadataio/MetadataIO.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "filesystem/checksum/NativeWeakChecksum.h"
#include "filesystem/io/FileReplacement.h"
#include "filesystem/url/URLLock.h"
#include "imageio/ImageSaver.h"
#include "library/export/ExportInformation.h"
#include "library/export/ExportRefresh.h"
#include "library/sidecar/SidecarMetadata.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/Library.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// The counts size the test library and are also reported by the peer benchmarks. Several benchmark
// names contain 1000 literally, so a change to smallImages needs new names too.
constexpr int largeImages = 4;
constexpr int smallImages = 1000;

// Every benchmark runs in one task of one event loop (see main), which the
// image cache's timers and workers belong to.
void runInLoop(const std::function<void()>& body) { body(); }

// The shell's "command -v" exits with 0 only when it finds the tool; its output is discarded to
// keep the benchmark report readable.
bool hasTool(const char* name)
{
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

// A photo-like image: smooth gradients with fine noise.
void writePhoto(const fs::path& path, int width, int height, const std::string& xmp)
{
    auto buffer = CountedRef<ImageBuffer>::create(width, height, PixelFormat::rgb24u);
    // The seed depends only on the size, for example 6000 * 31 + 4000 = 190000. Photos of one size
    // therefore have the same pixels in every run and differ only in their XMP packet.
    std::minstd_rand random(static_cast<unsigned>(width * 31 + height));
    std::vector<RGBColor> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The noise runs from 0 to 63/2048, about 0.03 or eight steps of an 8-bit channel. It
            // keeps the JPEG from being a trivially compressible gradient.
            const float noise = float(random() % 64) / 2048.0f;
            row[std::size_t(x)] = RGBColor(float(x) / float(width) + noise, float(y) / float(height),
                                           0.5f + noise, 1.0f);
        }
        // Rows are converted one at a time, so only a single row of float colours is in memory
        // beside the 8-bit buffer.
        encode(PixelFormat::rgb24u, buffer->getScanline(y), row);
    }
    MetadataMap metadata;
    // The packet is stored as raw bytes without a terminator; an empty string leaves the metadata
    // map empty.
    if (!xmp.empty())
        metadata[metadata_fields::xmlPacket] = std::vector<std::uint8_t>(xmp.begin(), xmp.end());
    ImageSaveSettings settings;
    settings.quality = 92;
    saveImageFile(CountedRef<const ImageBuffer>(buffer), path, "jpg", settings, metadata);
}

// Builds a small XMP packet in which all three document IDs are the same, so i = 7 gives doc-7
// three times. The rating starts at 2, which the two rating benchmarks later overwrite.
std::string packet(int i)
{
    return fmt::format(
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
        R"( xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmp:Rating="2" exif:DateTimeOriginal="2024-03-01T10:00:00")"
        R"( xmpMM:DocumentID="doc-{0}" xmpMM:InstanceID="doc-{0}" xmpMM:OriginalDocumentID="doc-{0}"/>)"
        R"(</rdf:RDF></x:xmpmeta>)",
        i);
}

// Unlike a plain folder context, this one reads real metadata and decodes pixels through the image
// cache. It works on the cache passed in, which has to stay alive while exports run.
class CachedContext : public ExportContext {
public:
    explicit CachedContext(ImageCache& cache) : m_metadata(cache) {}
    URLNode getXMPSidecar(URLNode file, bool create) override
    {
        const fs::path path = file.toNativePath();
        const fs::path sidecar = path.parent_path() / (path.stem().string() + ".xmp");
        // The sidecar replaces the extension, so p0001.jpg maps to p0001.xmp. With create the path
        // is returned even if no file is there yet, and nothing is created here; otherwise a
        // missing sidecar gives an empty node.
        return create || fs::exists(sidecar) ? urlNode(sidecar) : URLNode();
    }
    void writeFile(URLNode target, const std::function<void(FileStream&)>& writer) override
    {
        // Held until the function returns, so the whole write happens under the folder lock.
        URLLock lock = writeLockURLNodes({target.parent()});
        createFileLocked(lock, target, writer);
    }
    void checkForChanges(URLNode) override {}
    Metadata loadMetadataWithSidecar(Node<FileNodeData> file) override { return m_metadata.loadMetadataWithSidecar(file); }
    FixedBytes<16> getWeakChecksum(URLNode url) override
    {
        try {
            return nativeWeakChecksum(url.url(), IOPriority{});
        } catch (const std::exception&) {
            // A failed read becomes a default checksum, so one unreadable file does not end the
            // run with an exception.
            return {};
        }
    }
    URLNode writeNewFile(URLNode target, const FileWriter& writer) override
    {
        writeFile(target, writer);
        // The target is handed back unchanged: no other name is chosen when a file already exists
        // there.
        return target;
    }
    ImageData loadImage(Node<FileNodeData> file, Vector2i size) override
    {
        m_metadata.cache().ramCache()->drop(id(file).id); // decode afresh every run
        return m_metadata.cache().load(id(file).id, getReadURLNode(file), size);
    }

private:
    SidecarMetadata m_metadata;
};

// Supplies the library to refreshes and drops their deletion requests. The library is held by
// reference and must outlive this object.
class NoStorage : public ExportFileStorage {
public:
    explicit NoStorage(Library& library) : m_library(library) {}
    Library& library() override { return m_library; }
    void deleteFiles(const std::vector<Node<FileNodeData>>&, ExportFileDeletion, const std::vector<FixedBytes<16>>&) override
    {
    }

private:
    Library& m_library;
};

// One library folder with the large photos in event "large", the small
// ones in "small", and an image cache.
class World {
public:
    World() : m_root(fs::temp_directory_path() / fmt::format("quillo-bench-render-{}", ::getpid()))
    {
        // Process IDs are reused, so a folder left by an earlier, interrupted run could still be
        // here. Clearing it keeps old cache entries and exports out of the measurements.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "lib/large");
        fs::create_directories(m_root / "lib/small");
        fs::create_directories(m_root / "sidecars");
        runInLoop([&] {
            // The cache is built inside runInLoop and held by pointer, so the destructor can also
            // end it there at a chosen moment.
            m_cache = std::make_unique<ImageCache>(m_root / "cache", nullptr, 2);
            RootNodeData data;
            data.loadURL = urlNode(m_root / "lib");
            m_library.initializeRootNode(std::move(data));
            // 6000 x 4000 makes the 24 megapixels of the benchmark names. The root node must be
            // initialised before this, since addEvent attaches the event to it.
            large = addEvent("large", largeImages, 6000, 4000);
            small = addEvent("small", smallImages, 64, 48);
            // These sidecars have a folder and a name prefix of their own, so getXMPSidecar never
            // pairs them with the photos and rewriting them leaves the export benchmarks
            // undisturbed.
            for (int i = 0; i < smallImages; ++i)
                std::ofstream(m_root / "sidecars" / fmt::format("s{:04}.xmp", i)) << packet(i);
            m_context = std::make_unique<CachedContext>(*m_cache);
        });
    }
    ~World()
    {
        // The cache keeps its files below m_root, so it is shut down and destroyed before the
        // folder is removed.
        runInLoop([&] {
            m_cache->shutdown();
            m_cache.reset();
        });
        fs::remove_all(m_root);
    }

    const fs::path& root() const { return m_root; }
    Library& library() { return m_library; }
    CachedContext& context() { return *m_context; }

    // Nodes stand in file name order: index 12 is p0012.jpg.
    std::vector<Node<FileNodeData>> large, small;

private:
    std::vector<Node<FileNodeData>> addEvent(const std::string& name, int count, int width, int height)
    {
        EventNodeData event;
        event.localPath = NodePath(name.c_str());
        std::vector<Node<FileNodeData>> files;
        for (int i = 0; i < count; ++i) {
            const std::string fileName = fmt::format("p{:04}.jpg", i);
            writePhoto(m_root / "lib" / name / fileName, width, height, packet(i));
            FileNodeData file;
            file.path = NodePath(fileName.c_str());
            // Derived from the index rather than the content and reduced to one byte, so i = 255
            // fills with 0 and the values start over at i = 256.
            file.weakChecksum.fill(static_cast<std::uint8_t>(i + 1));
            files.push_back(m_library.create(std::move(file)));
            event.files.add(files.back());
        }
        // The event is moved into the library only after the loop, when its file list is complete.
        m_library.rootNode().events().add(m_library.create(std::move(event)));
        return files;
    }

    fs::path m_root;
    Library m_library;
    std::unique_ptr<ImageCache> m_cache;
    std::unique_ptr<CachedContext> m_context;
};

// Optional rather than a plain global, so that main can destroy it while the event loop still
// exists.
std::optional<World> sharedWorld;

World& world()
{
    // Built on first use, which writes over a thousand JPEGs. Each benchmark calls this before its
    // timed loop so that the cost stays out of the results.
    if (!sharedWorld)
        sharedWorld.emplace();
    return *sharedWorld;
}

// Quality 90 and the 2000 pixel limit match the options given to vipsthumbnail below; change both
// together or the comparison no longer holds.
ExportSettings renderSettings()
{
    ExportSettings settings;
    settings.imageFormat = ExportImageFormat::jpeg;
    settings.imageFormatQuality = 90;
    settings.sizeMode = ExportSizeMode::limitDimensions;
    settings.sizeDimensionLimit = {2000, 2000};
    return settings;
}

void BM_ExportRender24MPTo2000px(benchmark::State& state)
{
    World& w = world();
    const fs::path out = w.root() / "out-ours";
    fs::create_directories(out);
    std::vector<ExportedFileInformation> plans;
    // The plans are collected once before the clock starts, so the timed loop contains only
    // exportFile for each photo.
    runInLoop([&] {
        for (const auto file : w.large)
            plans.push_back(collectExportedFileInformation(file, urlNode(out), renderSettings(),
                                                           [](URLNode) { return 0; }, {}, w.context()));
    });
    for (auto _ : state)
        runInLoop([&] {
            for (const auto& plan : plans)
                exportFile(plan, w.context(), true);
        });
    state.counters["files"] = static_cast<double>(plans.size());
    // The width comes from the first plan, not from a written file, and shows which size was
    // requested. It needs at least one large image.
    state.counters["width"] = plans.front().outputSize.x();
}
// Three iterations are fixed because each one renders every large photo; otherwise the library
// would choose the count itself.
BENCHMARK(BM_ExportRender24MPTo2000px)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Vipsthumbnail24MPTo2000px(benchmark::State& state)
{
    World& w = world();
    if (!hasTool("vipsthumbnail")) {
        state.SkipWithError("vipsthumbnail is not installed");
        return;
    }
    const fs::path out = w.root() / "out-vips";
    fs::create_directories(out);
    // All photos go into one command, so the cost of starting the process is shared among them.
    std::string command = "vipsthumbnail";
    for (int i = 0; i < largeImages; ++i)
        command += fmt::format(" {}", (w.root() / "lib/large" / fmt::format("p{:04}.jpg", i)).string());
    // vipsthumbnail replaces %s with the input's base name, so p0000.jpg is written to
    // out-vips/p0000.jpg. The quotes keep the shell from treating the brackets as a pattern.
    command += fmt::format(" -s 2000 -o '{}/%s.jpg[Q=90,optimize_coding,interlace]'", out.string());
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("vipsthumbnail failed");
    state.counters["files"] = largeImages;
}
BENCHMARK(BM_Vipsthumbnail24MPTo2000px)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ModifyXMPSidecars1000(benchmark::State& state)
{
    World& w = world();
    int rating = 0;
    for (auto _ : state) {
        XMPFields fields;
        // The remainder changes with every pass: 1, 2 and 3 in the three iterations, starting from
        // files that hold 2. No pass therefore writes the value that is already there.
        fields.emplace("xmp:Rating", XMPValue(std::int64_t(++rating % 5)));
        runInLoop([&] {
            for (int i = 0; i < smallImages; ++i)
                modifyXMPSidecar(urlNode(w.root() / "sidecars" / fmt::format("s{:04}.xmp", i)), fields);
        });
    }
    state.counters["files"] = smallImages;
}
BENCHMARK(BM_ModifyXMPSidecars1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Exiv2SetRating1000(benchmark::State& state)
{
    World& w = world();
    if (!hasTool("exiv2")) {
        state.SkipWithError("exiv2 is not installed");
        return;
    }
    int rating = 0;
    for (auto _ : state) {
        // Built anew in each pass because the rating changes. After the cd, the shell expands
        // s*.xmp, and a single exiv2 process handles all files, whereas modifyXMPSidecar is called
        // once per file.
        const std::string command =
            fmt::format("cd '{}' && exiv2 -q -M'set Xmp.xmp.Rating {}' s*.xmp", (w.root() / "sidecars").string(),
                        ++rating % 5);
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("exiv2 failed");
    }
    state.counters["files"] = smallImages;
}
BENCHMARK(BM_Exiv2SetRating1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RefreshUpToDateJPEGExports1000(benchmark::State& state)
{
    World& w = world();
    // One collection for every call of this function, exported once.
    static Node<ExportCollectionNodeData> collection;
    static NoStorage storage(w.library());
    // The node is empty only on the first call. Google Benchmark calls this function repeatedly
    // while it looks for an iteration count, and the later calls reuse the finished exports.
    if (!collection) {
        ExportCollectionNodeData data;
        for (const auto file : w.small)
            data.items.add(file);
        data.targetMode = ExportTargetMode::absolute;
        data.targetDirectory = urlNode(w.root() / "out-small");
        data.exportSettings = renderSettings();
        // The small photos are 64 x 48, so the usual limit of 2000 would not reduce them; 32 does.
        data.exportSettings.sizeDimensionLimit = {32, 32};
        runInLoop([&] {
            collection = w.library().create(std::move(data));
            // Exports all files once, untimed, so that the loop below measures only the check that
            // nothing has changed.
            refreshExportCollection(collection, storage, w.context(), {});
        });
    }
    for (auto _ : state)
        runInLoop([&] { benchmark::DoNotOptimize(refreshExportCollection(collection, storage, w.context(), {})); });
    state.counters["files"] = smallImages;
}
BENCHMARK(BM_RefreshUpToDateJPEGExports1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Exiv2PrintAll1000(benchmark::State& state)
{
    World& w = world();
    if (!hasTool("exiv2")) {
        state.SkipWithError("exiv2 is not installed");
        return;
    }
    // The listing is discarded, so the time reflects reading and formatting the metadata rather
    // than printing it to a terminal.
    const std::string command = fmt::format("cd '{}' && exiv2 -pa p*.jpg >/dev/null 2>&1", (w.root() / "lib/small").string());
    for (auto _ : state)
        std::system(command.c_str());
    state.counters["files"] = smallImages;
}
BENCHMARK(BM_Exiv2PrintAll1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the program here, before any test files are written.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    EventLoop loop;
    // RunSpecifiedBenchmarks returns only when all selected benchmarks are done, so they all share
    // this one task and its loop.
    runTask([&] {
        benchmark::RunSpecifiedBenchmarks();
        // Must come before loop.exit, because destroying the World shuts down an image cache whose
        // timers and workers belong to this loop.
        sharedWorld.reset();
        loop.exit();
    });
    loop.run();
    benchmark::Shutdown();
    return 0;
}
