// Export collections: a refresh of 1,000 up-to-date exports (no file data is
// read or written), and a verbatim copy of a 256 MiB file through exportFile
// against cp of the same file in the same run (plain, and synced like the
// export's temporary sibling).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "filesystem/checksum/NativeWeakChecksum.h"
#include "filesystem/url/URLLock.h"
#include "cache/imagecache/ImageCache.h"
#include "library/export/ExportRefresh.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
using quillo::test::runInLoop;
namespace fs = std::filesystem;

// Serves the two export benchmarks with plain file access: sidecar and metadata lookups come back
// empty, writes go straight to disk, and two counters record how much work a refresh caused.
class FolderContext : public ExportContext {
public:
    URLNode getXMPSidecar(URLNode, bool) override { return {}; }
    void writeFile(URLNode target, const std::function<void(FileStream&)>& writer) override
    {
        // The lock covers the parent folder rather than the file itself and is held until the
        // write returns, because createFileLocked works under the caller's lock.
        URLLock lock = writeLockURLNodes({target.parent()});
        createFileLocked(lock, target, writer);
    }
    void checkForChanges(URLNode) override {}
    Metadata loadMetadataWithSidecar(Node<FileNodeData>) override { return {}; }
    FixedBytes<16> getWeakChecksum(URLNode url) override
    {
        // Counted before the read, so a checksum that fails with an exception is included in the
        // total.
        ++checksums;
        try {
            return nativeWeakChecksum(url.url(), IOPriority{});
        } catch (const std::exception&) {
            // A file that cannot be read gives a default checksum, so the exception never reaches
            // the export code.
            return {};
        }
    }
    URLNode writeNewFile(URLNode target, const FileWriter& writer) override
    {
        // Only files that arrive through writeNewFile are counted; a direct call to writeFile
        // leaves the counter alone.
        ++written;
        writeFile(target, writer);
        return target;
    }
    // Nothing in this file is meant to render, so a request for pixels ends in an exception
    // instead of distorting the timing.
    ImageData loadImage(Node<FileNodeData>, Vector2i) override { throw std::runtime_error("no images here"); }
    int written = 0;
    int checksums = 0;
};

// Ignores every deletion request, so a refresh cannot remove files through it. It keeps only a
// reference, so the library must outlive it.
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

fs::path benchFolder()
{
    // The process ID keeps parallel runs apart. Within one process every call gives the same
    // folder, so each benchmark removes it before the next one fills it.
    const fs::path folder = fs::temp_directory_path() / fmt::format("quillo-bench-export-{}", ::getpid());
    fs::create_directories(folder);
    return folder;
}

void BM_RefreshUpToDateExports(benchmark::State& state)
{
    const fs::path root = benchFolder();
    Library library;
    RootNodeData rootData;
    rootData.loadURL = urlNode(root / "lib");
    library.initializeRootNode(std::move(rootData));
    EventNodeData event;
    event.localPath = NodePath("e");
    ExportCollectionNodeData collectionData;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = fmt::format("doc{:04}.pdf", i);
        fs::create_directories(root / "lib/e");
        std::ofstream(root / "lib/e" / name) << "document " << i;
        FileNodeData file;
        file.path = NodePath(name.c_str());
        // The checksum is made from the index, not from the content. The cast keeps one byte: i =
        // 0 fills with 1, and i = 256 fills with 1 again, so values repeat among the 1,000 files.
        file.weakChecksum.fill(static_cast<std::uint8_t>(i + 1));
        const auto node = library.create(std::move(file));
        event.files.add(node);
        collectionData.items.add(node);
    }
    library.rootNode().events().add(library.create(std::move(event)));
    collectionData.targetMode = ExportTargetMode::absolute;
    collectionData.targetDirectory = urlNode(root / "out");
    const auto collection = library.create(std::move(collectionData));
    FolderContext context;
    NoStorage storage(library);
    // This untimed refresh does the real exporting. Without it the first timed pass would measure
    // 1,000 copies instead of an up-to-date check.
    runInLoop([&] { refreshExportCollection(collection, storage, context, {}); });
    context.written = 0;
    context.checksums = 0;
    for (auto _ : state)
        runInLoop([&] { benchmark::DoNotOptimize(refreshExportCollection(collection, storage, context, {})); });
    // Both counters are totals over all timed iterations. Any filesWritten above 0 means that the
    // timed refreshes were exporting after all.
    state.counters["filesWritten"] = context.written;
    state.counters["checksumsRead"] = context.checksums;
    fs::remove_all(root);
}
BENCHMARK(BM_RefreshUpToDateExports)->Unit(benchmark::kMillisecond);

constexpr std::uintmax_t copySize = 256u << 20;

struct CopyFixture {
    fs::path root = benchFolder();
    Library library;
    Node<FileNodeData> file;

    CopyFixture()
    {
        RootNodeData rootData;
        rootData.loadURL = urlNode(root / "lib");
        library.initializeRootNode(std::move(rootData));
        fs::create_directories(root / "lib/e");
        {
            // The enclosing block closes the stream, so all data has left its buffer before the
            // file is used as a source.
            std::ofstream out(root / "lib/e/big.bin", std::ios::binary);
            std::string chunk(1 << 20, 'x');
            for (std::uintmax_t written = 0; written < copySize; written += chunk.size()) {
                // Puts the MiB index, 0 to 255, into the first byte, so no two of the 256 chunks
                // are identical.
                chunk[0] = static_cast<char>(written >> 20);
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            }
        }
        FileNodeData data;
        data.path = NodePath("big.bin");
        file = library.create(std::move(data));
        EventNodeData event;
        event.localPath = NodePath("e");
        event.files.add(file);
        library.rootNode().events().add(library.create(std::move(event)));
    }
    ~CopyFixture() { fs::remove_all(root); }
};

void BM_VerbatimExportCopy(benchmark::State& state)
{
    CopyFixture fixture;
    FolderContext context;
    ExportedFileInformation plan;
    plan.source = fixture.file;
    plan.copyVerbatim = true;
    plan.target = urlNode(fixture.root / "out/big.bin");
    for (auto _ : state) {
        runInLoop([&] { exportFile(plan, context); });
        // The target is deleted off the clock, so each iteration creates a new file and deletion
        // costs nothing in the result.
        state.PauseTiming();
        fs::remove(fixture.root / "out/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copySize));
}
// Wall-clock time is needed because a copy spends much of its time waiting for the disk, which CPU
// time would leave out.
BENCHMARK(BM_VerbatimExportCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// cp alone leaves the data in the page cache; with durable the copy is
// synced as the export's temporary sibling is.
void BM_CpCopy(benchmark::State& state)
{
    CopyFixture fixture;
    // cp does not create missing folders, so the target folder has to exist first.
    fs::create_directories(fixture.root / "out");
    const std::string target = (fixture.root / "out/big.bin").string();
    std::string command = fmt::format("cp '{}' '{}'", (fixture.root / "lib/e/big.bin").string(), target);
    // Argument 0 times cp alone and 1 adds the sync. The && passes on a failure of either command
    // as a non-zero status.
    if (state.range(0) != 0)
        command += fmt::format(" && sync '{}'", target);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
        state.PauseTiming();
        fs::remove(fixture.root / "out/big.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * copySize));
}
BENCHMARK(BM_CpCopy)->ArgName("durable")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
