// The processor cost of a 100,000-node revision's BSON peer form on one
// thread, the parts the HTTPS "get" of bench/peer_rest.cpp spreads over the
// pool: the server counting and encoding its slices, the client reading it
// whole or while it arrives.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "librarybase/revision/RevisionBsonArrival.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarybase/revision/RevisionWirePieces.h"
#include "librarybase/revision/RevisionWireStream.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;

constexpr int nodeCount = 100'000;

const std::shared_ptr<const LibraryRevision>& revision()
{
    static const auto shared = std::make_shared<const LibraryRevision>(test::sampleRevision(nodeCount));
    return shared;
}

const std::vector<std::uint8_t>& document()
{
    static const std::vector<std::uint8_t> bytes = revisionToBson(*revision());
    return bytes;
}

void BM_CountBsonSlices(benchmark::State& state)
{
    const RevisionWirePieces pieces(revision(), RevisionWireForm::bson, revisionWireSliceNodes);
    for (auto _ : state) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < pieces.sliceCount(); ++i)
            total += pieces.sliceLength(i);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_CountBsonSlices)->Unit(benchmark::kMillisecond);

// Into buffers of the counted lengths, as the server does.
void BM_EncodeBsonSlices(benchmark::State& state)
{
    const RevisionWirePieces pieces(revision(), RevisionWireForm::bson, revisionWireSliceNodes);
    std::vector<std::size_t> lengths;
    for (std::size_t i = 0; i < pieces.sliceCount(); ++i)
        lengths.push_back(pieces.sliceLength(i));
    for (auto _ : state) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < pieces.sliceCount(); ++i) {
            std::string slice;
            slice.reserve(lengths[i]);
            pieces.appendSlice(slice, i);
            total += slice.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_EncodeBsonSlices)->Unit(benchmark::kMillisecond);

void BM_ReadWholeBson(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(revisionFromBson(document()).nodes.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadWholeBson)->Unit(benchmark::kMillisecond);

// In 64 KiB arrivals, each batch read at once on this thread.
void BM_ReadArrivingBson(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = document();
    test::runInLoop([&] {
        for (auto _ : state) {
            RevisionBsonArrival arrival(256 * 1024, false);
            for (std::size_t end = 0; end < bytes.size();) {
                end = std::min(bytes.size(), end + 64 * 1024);
                arrival.arrived(std::span(bytes.data(), end));
            }
            const auto read = arrival.finish(bytes);
            if (!read)
                throw std::runtime_error("The arriving read fell back to the whole reader");
            benchmark::DoNotOptimize(read->nodes.size());
        }
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadArrivingBson)->Unit(benchmark::kMillisecond);

// The whole body as the server sends it: counted and encoded on the pool,
// read in 256 KiB pieces by a task on the loop.
void BM_ReadWireBody(benchmark::State& state)
{
    test::runInLoop([&] {
        std::vector<char> piece(256 * 1024);
        for (auto _ : state) {
            RevisionWireBody body = revisionWireBody(revision(), RevisionWireForm::bson);
            std::size_t total = 0;
            while (const std::size_t read = body.read(piece.data(), piece.size()))
                total += read;
            if (total != *body.length)
                throw std::runtime_error("The body's length differs from what was read");
        }
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadWireBody)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
