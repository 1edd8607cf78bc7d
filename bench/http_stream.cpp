// A 256 MiB body streamed over loopback HTTPS: our server writes it in
// pieces and our client reads it in pieces (MB/s, growth of the resident
// set), beside curl fetching a file of the same size from
// "openssl s_server -WWW" in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/support/OpenSSLPeer.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScratchFolder.h"
#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/HttpServer.h"
#include "base/net/Tls.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"

namespace {

using namespace quillo;

constexpr std::uint64_t bodySize = std::uint64_t(256) << 20;
// Size of the server's source block and of the client's read buffer. The body is a whole multiple
// of it: 268435456 / 65536 = 4096 pieces.
constexpr std::size_t pieceSize = 64 << 10;

// Samples the resident set while a body is read.
struct RssPeak {
    // Must stay declared before peak, which is initialised from it: members are initialised in the
    // order of their declaration.
    std::int64_t start = bench::currentRSS();
    std::int64_t peak = start;
    void sample() { peak = std::max(peak, bench::currentRSS()); }
    double growthMiB() const { return double(peak - start) / (1 << 20); }
};

// The serving child: its pid, port and resident set once listening.
struct ServingChild {
    pid_t pid = 0;
    std::uint16_t port = 0;
    std::int64_t rssBefore = 0;
};

// Serves GET "/big" (chunked or with its length) in a child process, as
// s_server does for curl.
ServingChild startServer(const TlsFiles& files, bool chunked)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    // The child gets 0 and serves until it is killed. A failed fork gives -1 and takes the
    // parent's branch, where the read meets the end of the pipe and the function throws.
    const pid_t child = ::fork();
    if (child != 0) {
        ::close(pipeEnds[1]);
        ServingChild started;
        started.pid = child;
        // Blocks until the child has sent both values, in the order read here. Closing the write
        // end above lets this read end with 0 bytes if the child dies early, instead of waiting
        // for ever.
        const bool ready = ::read(pipeEnds[0], &started.port, sizeof started.port) == sizeof started.port &&
                           ::read(pipeEnds[0], &started.rssBefore, sizeof started.rssBefore) == sizeof started.rssBefore;
        ::close(pipeEnds[0]);
        if (!ready)
            throw std::runtime_error("The server did not start");
        return started;
    }
    ::close(pipeEnds[0]);
    test::runInLoop([&] {
        const std::string piece(pieceSize, 'q');
        HttpRouter router;
        router.add("GET", "/big", [&](HttpRequest&) {
            HttpResponse response;
            response.headers.emplace_back("Content-Type", "application/octet-stream");
            auto left = std::make_shared<std::uint64_t>(bodySize);
            // The count is shared because the reader outlives this handler call; each request gets
            // a fresh one. The piece can be captured by reference as it lives as long as the
            // serving task.
            response.bodyReader = [&piece, left](char* data, std::size_t size) -> std::size_t {
                // Bounded by what is left, the caller's room and the source block, so neither
                // buffer is overrun. Once nothing is left it returns 0.
                const std::size_t n = std::min<std::uint64_t>({*left, size, piece.size()});
                std::copy_n(piece.data(), n, data);
                *left -= n;
                return n;
            };
            if (!chunked)
                response.bodyLength = bodySize;
            return response;
        });
        TlsServerContext tls(files);
        HttpServer httpServer(router, &tls);
        // Port 0 lets the system pick a free one, so the real number is known only after
        // listening.
        httpServer.listen(parseSocketAddress("127.0.0.1:0"));
        const std::uint16_t bound = httpServer.localAddress().port;
        const std::int64_t rss = bench::currentRSS();
        // Releases the parent, which may connect at once, so this must follow listen().
        if (::write(pipeEnds[1], &bound, sizeof bound) != sizeof bound || ::write(pipeEnds[1], &rss, sizeof rss) != sizeof rss)
            _exit(1);
        // Keeps the router, TLS context, server and piece alive while requests are served; leaving
        // this scope would destroy them. SIGTERM from childGrowthMiB() ends it.
        for (;;)
            sleep(std::chrono::hours(1));
    });
    // _exit skips the exit handlers and stdio buffers inherited from the parent, whose pending
    // output could otherwise appear twice.
    _exit(0);
}

// Growth of a finished child's peak resident set over its size once listening, in MiB.
double childGrowthMiB(const ServingChild& child)
{
    ::kill(child.pid, SIGTERM);
    int status = 0;
    // wait4 reports this one child, while getrusage(RUSAGE_CHILDREN) would give the largest peak
    // among the children waited for so far.
    rusage usage{};
    ::wait4(child.pid, &status, 0, &usage);
    // Linux reports ru_maxrss in KiB, hence the 1024. A peak of 20480 KiB over a start of 15728640
    // bytes gives 5242880 / 1048576 = 5 MiB.
    return double(std::int64_t(usage.ru_maxrss) * 1024 - child.rssBefore) / (1 << 20);
}

void BM_StreamedBody(benchmark::State& state)
{
    setLogLevel(LogLevel::warn);
    const bool chunked = state.range(0) != 0;
    bench::ScratchFolder folder("http-stream");
    const TlsFiles server = bench::makeCertificate(folder.path(), "server");
    const TlsFiles client = bench::makeCertificate(folder.path(), "client");
    const ServingChild child = startServer(server, chunked);
    const std::uint16_t port = child.port;
    double growth = 0;
    for (auto _ : state) {
        test::runInLoop([&] {
            HttpClientSettings settings;
            settings.tls = client;
            HttpClient httpClient(settings);
            HttpRequest request;
            request.method = "GET";
            request.target = "/big";
            RssPeak rss;
            HttpReplyStream reply = httpClient.open(SocketAddress{"127.0.0.1", port}, request);
            std::vector<char> buffer(pieceSize);
            std::uint64_t total = 0;
            std::uint64_t nextSample = 0;
            while (std::size_t n = reply.read(buffer.data(), buffer.size())) {
                total += n;
                // Samples at the first read and then whenever another 16 MiB mark is reached, so
                // most reads don't pay for it.
                if (total >= nextSample) {
                    rss.sample();
                    nextSample += 16 << 20;
                }
            }
            // SetBytesProcessed below counts a full body per iteration, so a short one would
            // inflate the rate.
            if (total != bodySize)
                throw std::runtime_error("short body");
            growth = std::max(growth, rss.growthMiB());
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
    state.counters["clientRssGrowthMiB"] = growth;
    // Ends the child, so it has to come after the last request. The peak covers all the
    // iterations.
    state.counters["serverRssGrowthMiB"] = childGrowthMiB(child);
}
// Real time, since much of the work happens in the serving process, which this process's CPU time
// leaves out.
BENCHMARK(BM_StreamedBody)->Arg(0)->Arg(1)->ArgName("chunked")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The peer: curl fetching the same number of bytes from openssl s_server.
void BM_CurlFromOpenSSLServer(benchmark::State& state)
{
    if (!bench::hasCurlAndOpenSSL()) {
        state.SkipWithError("curl or openssl is missing");
        return;
    }
    bench::ScratchFolder folder("http-stream-peer");
    const TlsFiles server = bench::makeCertificate(folder.path(), "server");
    {
        // The inner scope closes the stream, so the file is written out before the server starts.
        std::ofstream file(folder.path() / "big.bin", std::ios::binary);
        const std::string piece(pieceSize, 'q');
        for (std::uint64_t written = 0; written < bodySize; written += piece.size())
            file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    bench::OpenSSLWebServer peer(folder.path(), server);
    if (!peer.waitFor("big.bin")) {
        state.SkipWithError("openssl s_server did not start");
        return;
    }
    for (auto _ : state) {
        if (!peer.fetch("big.bin")) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bodySize));
}
BENCHMARK(BM_CurlFromOpenSSLServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
