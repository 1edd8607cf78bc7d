#pragma once
// Where the event loop is held: while the loop has not turned for longer than
// a threshold, a watchdog thread samples the loop thread's stack by signal
// every millisecond. At the end the functions are listed by how many samples
// they appear in (each at most once per sample), so the step that holds the
// loop shows at the top. For finding stalls by hand; off unless asked for.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace quillo::bench {

class StallStacks {
public:
    static constexpr int depth = 64;
    static constexpr std::size_t capacity = 20000;

    explicit StallStacks(double thresholdMs)
        : m_threshold(std::chrono::microseconds(static_cast<long>(thresholdMs * 1000))), m_loop(pthread_self())
    {
        void* warm[4];
        ::backtrace(warm, 4); // loads the unwinder outside the handler
        instance() = this;
        struct sigaction action = {};
        action.sa_handler = &StallStacks::onSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber(), &action, nullptr);
        m_lastTurn.store(now());
        m_thread = std::thread([this] { watch(); });
    }
    ~StallStacks()
    {
        m_stopped = true;
        m_thread.join();
        signal(signalNumber(), SIG_IGN);
        instance() = nullptr;
        report();
    }
    StallStacks(const StallStacks&) = delete;
    StallStacks& operator=(const StallStacks&) = delete;

    // Called by the loop's watcher at each of its turns.
    void turned() { m_lastTurn.store(now(), std::memory_order_relaxed); }

private:
    struct Sample {
        int frames = 0;
        std::array<void*, depth> stack{};
    };

    static int signalNumber() { return SIGRTMIN + 3; }
    static StallStacks*& instance()
    {
        static StallStacks* current = nullptr;
        return current;
    }
    static long now()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    static void onSignal(int)
    {
        StallStacks* self = instance();
        if (!self)
            return;
        // The loop turned since the watchdog decided: no stall any more.
        if (self->m_lastTurn.load(std::memory_order_relaxed) != self->m_sampledTurn.load(std::memory_order_relaxed))
            return;
        const std::size_t slot = self->m_count.fetch_add(1);
        if (slot >= capacity)
            return;
        Sample& sample = self->m_samples[slot];
        sample.frames = ::backtrace(sample.stack.data(), depth);
    }

    void watch()
    {
        while (!m_stopped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const long lastTurn = m_lastTurn.load(std::memory_order_relaxed);
            m_sampledTurn.store(lastTurn, std::memory_order_relaxed);
            if (now() - lastTurn > m_threshold.count())
                pthread_kill(m_loop, signalNumber());
        }
    }

    // "module+offset" resolved with addr2line, one call per module.
    std::map<void*, std::string> names(const std::set<void*>& addresses) const
    {
        std::map<std::string, std::vector<std::pair<void*, std::uintptr_t>>> byModule;
        for (void* address : addresses) {
            Dl_info info{};
            if (dladdr(address, &info) && info.dli_fname)
                byModule[info.dli_fname].emplace_back(
                    address, reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1);
        }
        std::map<void*, std::string> result;
        for (const auto& [module, entries] : byModule) {
            std::string command = fmt::format("addr2line -f -C -e '{}'", module);
            for (const auto& entry : entries)
                command += fmt::format(" {:#x}", entry.second);
            FILE* pipe = popen(command.c_str(), "r");
            if (!pipe)
                continue;
            char line[4096];
            for (const auto& entry : entries) {
                if (!fgets(line, sizeof line, pipe))
                    break;
                std::string function(line);
                function.erase(function.find_last_not_of('\n') + 1);
                if (!fgets(line, sizeof line, pipe))
                    break;
                if (function.size() > 160)
                    function = function.substr(0, 160) + "...";
                result[entry.first] = function;
            }
            pclose(pipe);
        }
        return result;
    }

    void report() const
    {
        const std::size_t count = std::min(m_count.load(), capacity);
        if (count == 0) {
            std::fprintf(stderr, "stall stacks: no stall over the threshold\n");
            return;
        }
        std::set<void*> addresses;
        for (std::size_t i = 0; i < count; ++i)
            addresses.insert(m_samples[i].stack.begin(), m_samples[i].stack.begin() + m_samples[i].frames);
        const auto named = names(addresses);
        std::map<std::string, std::size_t> inclusive;
        std::map<std::string, std::size_t> leaf;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // A sample caught as the watcher itself resumes is no stall.
            bool watcher = false;
            for (int f = 2; f < m_samples[i].frames && !watcher; ++f) {
                const auto found = named.find(m_samples[i].stack[f]);
                watcher = found != named.end() && found->second.find("quillo::bench::Stall") != std::string::npos;
            }
            if (watcher)
                continue;
            ++kept;
            std::set<std::string> seen;
            // Frames 0 and 1 are the handler and the signal trampoline.
            for (int f = 2; f < m_samples[i].frames; ++f) {
                const auto found = named.find(m_samples[i].stack[f]);
                const std::string name = found == named.end() ? "?" : found->second;
                if (f == 2)
                    ++leaf[name];
                if (seen.insert(name).second)
                    ++inclusive[name];
            }
        }
        const auto print = [&](const char* title, const std::map<std::string, std::size_t>& counts) {
            std::vector<std::pair<std::size_t, std::string>> sorted;
            for (const auto& [name, n] : counts)
                sorted.emplace_back(n, name);
            std::sort(sorted.rbegin(), sorted.rend());
            std::fprintf(stderr, "stall stacks, %s (%zu samples):\n", title, kept);
            for (std::size_t i = 0; i < std::min<std::size_t>(sorted.size(), 40); ++i)
                std::fprintf(stderr, "  %6zu  %s\n", sorted[i].first, sorted[i].second.c_str());
        };
        print("inclusive", inclusive);
        print("leaf", leaf);
    }

    std::chrono::microseconds m_threshold;
    pthread_t m_loop;
    std::atomic<long> m_lastTurn{0};
    std::atomic<long> m_sampledTurn{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<std::size_t> m_count{0};
    std::vector<Sample> m_samples = std::vector<Sample>(capacity);
    std::thread m_thread;
};

// Starts the sampler when QUILLO_BENCH_STALL_STACKS=MS asks for it; call
// turned() at each turn of the loop's watcher while it runs.
inline void startStallStacksIfAsked(std::optional<StallStacks>& stacks)
{
    if (const char* threshold = std::getenv("QUILLO_BENCH_STALL_STACKS"))
        stacks.emplace(std::atof(threshold));
}

} // namespace quillo::bench
