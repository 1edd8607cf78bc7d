// Hostile metadata read through the product's paths: a 200 KB JPEG of
// 50,000 empty APP2 segments before a 16 x 12 picture (its header, and a
// metadata-only load), 64 KiB EXIF blocks whose entries share one Canon
// array or one text (parsed, every named field converted to XMP), and
// 1 MiB EXIF blocks in a PSD resource and a JPEG XL Exif box (read up to
// the cap, refused past it), a 1 MB PNG of compressed XMP chunks that each
// inflate past the limit (a metadata-only load), and a JPEG whose EXIF
// lies behind 1,024 one-byte APP1 segments. Each figure is the min, median
// and max of the repetitions.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/Figures.h"
#include "base/metadata/ExifReader.h"
#include "base/metadata/ExifTagField.h"
#include "base/metadata/XMPMetadataHandler.h"
#include "core/log/Log.h"
#include "imageio/ImageStreams.h"
#include "imageio/freeimage/FreeImageImageFormat.h"
#include "imageio/jpeg/JPEGDecoder.h"
#include "imageio/jpeg/JPEGImageFormat.h"
#include "imageio/jxl/JXLMetadataBoxes.h"
#include "imageio/psd/PSDImageFormat.h"
#include "tests/base/metadata/ExifBombs.h"
#include "tests/imageio/png/PNGChunkFixtures.h"
#include "tests/imageio/psd/PsdTestWriter.h"
#include "tests/imageio/support/JPEGFixtures.h"

namespace {

using namespace quillo;
using Bytes = std::vector<std::uint8_t>;

// Seven repetitions, reported as min, median and max.
benchmark::internal::Benchmark* spread(benchmark::internal::Benchmark* b)
{
    return b->Unit(benchmark::kMillisecond)->Repetitions(7)->Apply(bench::reportSpread);
}

// Every named field converted, as an import would.
struct ConvertingHandler {
    std::size_t properties = 0;
    XMPMetadataHandler handler{[this](bool, std::string_view, const XMPLazyValue& value) {
        benchmark::DoNotOptimize(value.get());
        ++properties;
        return true;
    }};
};

// Metadata-only loads of the file by one reader, every field converted;
// the properties of the last load.
template <class Format, class File>
std::size_t loadMetadataOnly(benchmark::State& state, const File& file, std::string_view extension)
{
    std::size_t properties = 0;
    for (auto _ : state) {
        ConvertingHandler converting;
        MetadataSink sink(converting.handler);
        MemoryInputStream stream(file);
        ImageLoadResult result;
        if (Format::load(stream, extension, sink, ImageLoadSettings::noImage(), result) != ImageIOStatus::ok)
            state.SkipWithError("not loaded");
        converting.handler.finalize();
        properties = converting.properties;
    }
    return properties;
}

Bytes manyEmptyAPP2()
{
    JPEGEncodeOptions options;
    options.segments.assign(50000, JPEGMarkerSegment{0xE2, {}});
    return test::makeJPEG(16, 12, options);
}

void BM_JpegHeader50000EmptyAPP2(benchmark::State& state)
{
    const Bytes file = manyEmptyAPP2();
    for (auto _ : state) {
        JPEGDecoder decoder;
        if (!decoder.readHeader(file, true))
            state.SkipWithError("header not read");
        benchmark::DoNotOptimize(decoder.markers().size());
        benchmark::DoNotOptimize(decoder.iccProfile().size());
    }
    state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_JpegHeader50000EmptyAPP2)->Apply([](auto* b) { spread(b); });

void BM_JpegMetadataLoad50000EmptyAPP2(benchmark::State& state)
{
    const Bytes file = manyEmptyAPP2();
    loadMetadataOnly<JPEGImageFormat>(state, file, "jpg");
}
BENCHMARK(BM_JpegMetadataLoad50000EmptyAPP2)->Apply([](auto* b) { spread(b); });

void parseAndConvert(benchmark::State& state, const Bytes& block)
{
    std::size_t properties = 0;
    for (auto _ : state) {
        ConvertingHandler converting;
        parseExif(block, [&](const ExifTagInfo& tag) {
            if (const auto field = fieldOfTag(tag))
                converting.handler.set(*field, tag.value, tag.endian);
            return true;
        });
        converting.handler.finalize();
        properties = converting.properties;
    }
    state.counters["bytes"] = static_cast<double>(block.size());
    state.counters["properties"] = static_cast<double>(properties);
}

void BM_ExifCanonArrays64KiB(benchmark::State& state)
{
    parseAndConvert(state, test::sharedCanonArrayBlock(65536));
}
BENCHMARK(BM_ExifCanonArrays64KiB)->Apply([](auto* b) { spread(b); });

void BM_ExifSharedText64KiB(benchmark::State& state)
{
    parseAndConvert(state, test::sharedTextBlock(65536));
}
BENCHMARK(BM_ExifSharedText64KiB)->Apply([](auto* b) { spread(b); });

// A Canon block just under the cap, or one byte over it.
Bytes oneMiBBlock(bool overCap)
{
    Bytes block = test::sharedCanonArrayBlock(maxExifBlockSize - 256);
    block.resize(maxExifBlockSize + (overCap ? 1 : 0), 0);
    return block;
}

void BM_PsdExif1MiB(benchmark::State& state)
{
    test::PsdTestDocument doc;
    doc.width = 4;
    doc.height = 4;
    doc.realMergedData = true;
    for (int c = 0; c < 3; ++c)
        doc.composite.push_back(test::PsdTestWriter::fill(4, 4, 100));
    const Bytes block = oneMiBBlock(state.range(0) != 0);
    doc.exif1.assign(block.begin(), block.end());
    const std::string file = test::PsdTestWriter::write(doc);
    loadMetadataOnly<PSDImageFormat>(state, file, "psd");
    state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_PsdExif1MiB)->ArgName("overCap")->Arg(0)->Arg(1)->Apply([](auto* b) { spread(b); });

void BM_JxlExifBox1MiB(benchmark::State& state)
{
    Bytes box = {0, 0, 0, 0};
    const Bytes block = oneMiBBlock(state.range(0) != 0);
    box.insert(box.end(), block.begin(), block.end());
    for (auto _ : state) {
        ConvertingHandler converting;
        MetadataSink sink(converting.handler);
        processJXLBox(sink, JXLBoxType{'E', 'x', 'i', 'f'}, box);
        converting.handler.finalize();
    }
    state.counters["bytes"] = static_cast<double>(box.size());
}
BENCHMARK(BM_JxlExifBox1MiB)->ArgName("overCap")->Arg(0)->Arg(1)->Apply([](auto* b) { spread(b); });

void BM_PngXmpChunksPastTheLimit1MB(benchmark::State& state)
{
    const Bytes file = test::png::pngOfOverLimitXMPChunks(1000000, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    loadMetadataOnly<FreeImageImageFormat>(state, file, "png");
    state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_PngXmpChunksPastTheLimit1MB)->Apply([](auto* b) { spread(b); });

void BM_JpegExifBehind1024ShortAPP1(benchmark::State& state)
{
    JPEGEncodeOptions options;
    options.segments.assign(1024, JPEGMarkerSegment{0xE1, {'x'}});
    options.segments.push_back(test::exifSegment(6));
    const Bytes file = test::makeJPEG(16, 12, options);
    const std::size_t properties = loadMetadataOnly<JPEGImageFormat>(state, file, "jpg");
    state.counters["properties"] = static_cast<double>(properties);
}
BENCHMARK(BM_JpegExifBehind1024ShortAPP1)->Apply([](auto* b) { spread(b); });

} // namespace

int main(int argc, char** argv)
{
    setLogLevel(LogLevel::none);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
