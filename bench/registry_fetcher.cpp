// Missing-file fetcher: one file of QUILLO_FETCH_MIB MiB (1,024 by default)
// fetched through a "quillo-file" handler that reads a local file, into a
// library folder, as one whole download per iteration. The handler either
// names the local file (argument 0) or serves it as a stream of its own
// (argument 1), as a handler of a remote copy would. The source is kept
// in QUILLO_FETCH_SOURCE when given (so a copy with cp can read the same
// file), else in a temporary folder.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "base/drives/DriveList.h"
#include "base/storage/Storage.h"
#include "base/storage/StorageHandler.h"
#include "core/runtime/Task.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/Library.h"
#include "librarystorage/registry/FileFetcher.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;
namespace fs = std::filesystem;

// Serves every "quillo-file" URL from one local file.
class LocalFileHandler final : public StorageHandler {
public:
    // Registered once for the process; each benchmark sets its source.
    static LocalFileHandler& serve(URL source, bool streamed)
    {
        static LocalFileHandler* instance = [] {
            auto made = std::make_shared<LocalFileHandler>();
            addStorageHandler(made);
            return made.get();
        }();
        instance->m_source = std::move(source);
        instance->m_streamed = streamed;
        return *instance;
    }

    std::string urlSchema() const override { return std::string(quilloFileScheme); }
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override
    {
        StorageNode file = lookupFileNode(m_source);
        return m_streamed ? StorageNode(this, file.info(), url) : file;
    }
    StorageNode createDirectory(const URL&) const override { refuse(); }
    StorageNode createFile(const URL&) const override { refuse(); }
    FileStream openFile(const URL&, FileMode, IOPriority) const override { refuse(); }
    FileStream readFileStream(const URL&, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override
    {
        return lookupFileNode(m_source).readStream(offset, length, priority);
    }
    std::string readBinary(const URL&, IOPriority) const override { refuse(); }
    void writeBinary(const URL&, std::string_view, IOPriority) const override { refuse(); }
    void rename(const URL&, const URL&) const override { refuse(); }
    bool remove(const URL&) const override { return false; }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { refuse(); }

private:
    [[noreturn]] static void refuse() { throw std::runtime_error("not served"); }
    URL m_source;
    bool m_streamed = false;
};

std::uint64_t sourceBytes()
{
    const char* mib = std::getenv("QUILLO_FETCH_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}

fs::path makeFolder()
{
    std::string pattern = (fs::temp_directory_path() / "quillo-bench-fetch-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("Failed to create a temporary folder");
    return pattern;
}

// The source file, written once with the wanted size.
fs::path sourceFile(const fs::path& folder)
{
    const char* given = std::getenv("QUILLO_FETCH_SOURCE");
    fs::path source = given ? fs::path(given) : folder / "source.bin";
    if (fs::exists(source) && fs::file_size(source) == sourceBytes())
        return source;
    std::ofstream out(source, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + 7);
    for (std::uint64_t written = 0; written < sourceBytes(); written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return source;
}

void BM_FetchOneFile(benchmark::State& state)
{
    const fs::path folder = makeFolder();
    const fs::path source = sourceFile(folder);
    test::runInLoop([&] {
        LocalFileHandler::serve(urlNode(source).url(), state.range(0) != 0);
        Library library;
        library.initializeRootNode(RootNodeData{});
        library.rootNode().loadURL(urlNode(folder / "lib"));
        EventNodeData eventData;
        eventData.localPath = NodePath(Text("Trip"));
        auto event = library.create(std::move(eventData));
        event.runtimeFlags().storeLocally(true);
        library.rootNode().events().add(event);
        FileNodeData data;
        data.path = NodePath(Text("big.bin"));
        data.checksum.fill(1);
        auto file = library.create(std::move(data));
        event.files().add(file);
        for (auto _ : state) {
            file.localFlags().missing(true);
            registry::FileFetcher::downloadFile(file);
            state.PauseTiming();
            if (file.localFlags().missing())
                state.SkipWithError("the download failed");
            fs::remove(folder / "lib" / "Trip" / "big.bin");
            state.ResumeTiming();
        }
        shutdownDriveWatcher();
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sourceBytes()));
    std::error_code ignored;
    fs::remove(folder / "source.bin", ignored);
    fs::remove_all(folder, ignored);
}
BENCHMARK(BM_FetchOneFile)->ArgName("streamed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
