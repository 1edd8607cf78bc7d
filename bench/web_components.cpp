// Rendering the page's live components with 1,000 devices, 100 libraries
// and 50 activities, and one change sent to 100 subscribed connections.
#include <benchmark/benchmark.h>

#include "app-web/web/HtmlWriter.h"
#include "app-web/web/PageTemplates.h"
#include "app-web/web/WebFrontend.h"
#include "app-web/web/WebPairingUI.h"
#include "base/net/WebSocket.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace quillo::web {
namespace {

PageContent sampleContent()
{
    PageContent content;
    for (int i = 0; i < 100; ++i) {
        auto library = std::make_shared<LibraryInfo>();
        // The names here and in the devices below contain &, <, > or quotes, which have a meaning
        // of their own in HTML, so the lists aren't rendered from plain letters only.
        library->name = "Library " + std::to_string(i) + " & <friends>";
        library->numberOfImages = 1000 + i;
        // Sizes run from 2^20 bytes at i = 0 to 2^39 at i = 19 and then start again. The shift
        // needs the 64-bit operand, as an int would overflow from 2^31 on.
        library->size = std::int64_t(1) << (20 + i % 20);
        content.libraries.push_back(library);
    }
    for (int i = 0; i < 1000; ++i) {
        registry::SyncDeviceInfo device;
        device.name = "Device \"" + std::to_string(i) + "\"";
        // Cycles through the values 0 to 4, giving 200 devices in each state.
        device.state = static_cast<registry::SyncDeviceState>(i % 5);
        content.devices.push_back(device);
    }
    // Odd entries have an empty third field, so both the filled and the empty case are rendered,
    // 25 times each.
    for (int i = 0; i < 50; ++i)
        content.activities.push_back({"Scanning", "Folder " + std::to_string(i), i % 2 ? "" : "12 files", i, 100});
    content.request.state = PairingState::pairingCodeProvided;
    content.request.peer.name = "Phone";
    content.request.code = "123456";
    return content;
}

// Times one write function. Each iteration starts with a fresh HtmlWriter, so output doesn't pile
// up and "bytes" is the size of a single rendering; the writer's construction and destruction are
// part of the time.
template <class Write>
void renderLoop(benchmark::State& state, Write write)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        HtmlWriter out;
        write(out);
        bytes = out.result().size();
        benchmark::DoNotOptimize(out.result().data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_LibraryList(benchmark::State& state)
{
    const PageContent content = sampleContent();
    renderLoop(state, [&](HtmlWriter& out) { writeLibraryList(out, content.libraries); });
}
BENCHMARK(BM_LibraryList)->Unit(benchmark::kMicrosecond);

void BM_DeviceList(benchmark::State& state)
{
    const PageContent content = sampleContent();
    renderLoop(state, [&](HtmlWriter& out) { writeDeviceList(out, content.devices); });
}
BENCHMARK(BM_DeviceList)->Unit(benchmark::kMicrosecond);

void BM_ActivityList(benchmark::State& state)
{
    const PageContent content = sampleContent();
    renderLoop(state, [&](HtmlWriter& out) { writeActivityList(out, content.activities); });
}
BENCHMARK(BM_ActivityList)->Unit(benchmark::kMicrosecond);

void BM_PairingRequest(benchmark::State& state)
{
    const PageContent content = sampleContent();
    renderLoop(state, [&](HtmlWriter& out) { writePairingRequest(out, content.request); });
}
BENCHMARK(BM_PairingRequest)->Unit(benchmark::kMicrosecond);

void BM_Page(benchmark::State& state)
{
    const PageContent content = sampleContent();
    // Renders from the whole content instead of one list, and goes around renderLoop because
    // renderPage returns its result and takes no writer.
    for (auto _ : state)
        benchmark::DoNotOptimize(renderPage(content, "./"));
}
BENCHMARK(BM_Page)->Unit(benchmark::kMicrosecond);

// A connection that only counts what it is sent.
class CountingSocket final : public WebSocket {
public:
    const ConnectionInfo& connection() const override { return m_info; }
    std::optional<WebSocketMessage> read() override { return std::nullopt; }
    // Ignores the payload, so the benchmark adds almost nothing per message; the count is what the
    // waiting loop below watches.
    void write(std::string_view, bool) override { ++sent; }
    void close(int, std::string_view) override {}
    int closeCode() const override { return 0; }
    std::size_t sent = 0;

private:
    ConnectionInfo m_info;
};

// From a device-list change to its update on 100 connections, with no debounce delay.
void BM_ChangeToHundredConnections(benchmark::State& state)
{
    EventLoop loop;
    // The body runs as a task because it has to yield while it waits for the update. It ends with
    // loop.exit(), which lets loop.run() at the bottom return.
    runTask([&] {
        const PageContent content = sampleContent();
        Signal<> devicesChanged;
        WebPairingUI pairingUI({});
        WebFrontend::Timing timing{Duration::zero(), Duration::zero()};
        // The model refers to content, devicesChanged and pairingUI by reference or pointer. They
        // are declared before the frontend and are therefore destroyed after it; keep that order.
        WebFrontend frontend(WebFrontend::Model{{}, nullptr, [&] { return content.devices; }, &devicesChanged,
                                                &pairingUI, {}, {}},
                             timing);
        // Sized once and never grown, so the references handed to subscribeToComponent stay valid.
        std::vector<CountingSocket> sockets(100);
        for (auto& socket : sockets)
            frontend.subscribeToComponent("device-list", socket);
        for (auto _ : state) {
            // Compared with a snapshot and not with zero, because earlier rounds have already
            // raised the count. A round ends when the last subscribed socket has been written to;
            // the other 99 aren't looked at.
            const std::size_t before = sockets.back().sent;
            devicesChanged.emit();
            // yield() gives other tasks on this loop their turn; spinning without it would keep
            // them from running.
            while (sockets.back().sent == before)
                yield();
        }
        // Called while the sockets still exist: they are declared after the frontend and so are
        // destroyed before it.
        frontend.shutdown();
        loop.exit();
    });
    loop.run();
}
BENCHMARK(BM_ChangeToHundredConnections)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace quillo::web

BENCHMARK_MAIN();
