#pragma once
// The RAW worker processes, kept between loads: at most a few run at once,
// each serving one request at a time. A worker is replaced when it dies,
// overruns its time, answers anything malformed or has served its number of
// requests. Shutting the pool down kills and reaps every worker, also those
// in the middle of a request, whose loads then fail.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quillo {

class RawWorkerProcess;

class RawWorkerPool {
public:
    struct Options {
        std::size_t workers = defaultWorkerCount();
        std::uint32_t requestsPerWorker = 1000;
        // Empty: RawWorkerSettings::executable() at each start.
        std::string executable;
        // Zero: RawWorkerSettings::timeLimit() at each request.
        std::chrono::milliseconds timeLimit{0};
    };

    explicit RawWorkerPool(Options options);
    // Shuts the pool down; in a forked child, only lets go of the workers.
    ~RawWorkerPool();
    RawWorkerPool(const RawWorkerPool&) = delete;
    RawWorkerPool& operator=(const RawWorkerPool&) = delete;

    class Lease;
    // An idle worker, else a new one while fewer than Options::workers run,
    // else the next to come back. Throws when the pool is shut down or a
    // worker cannot be started.
    Lease lend();
    // How long a worker may take for one request.
    std::chrono::milliseconds timeLimit() const;

    // Ends every worker and refuses further loads; returns once all are reaped.
    void shutdown();

    // The live workers, idle or busy.
    std::vector<pid_t> workerIds() const;
    // Workers lent to loads now, including those being started.
    std::size_t busyCount() const;
    // Workers started since the pool was made.
    std::uint64_t workersStarted() const;

    // The hardware's concurrency, at least 1 and at most 8.
    static std::size_t defaultWorkerCount();
    // The process's pool, shut down when the process exits.
    static RawWorkerPool& shared();

    // A worker lent to one load; it goes back to the pool or is ended when
    // the lease goes.
    class Lease {
    public:
        Lease(RawWorkerPool& pool, std::unique_ptr<RawWorkerProcess> worker);
        ~Lease();
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;

        RawWorkerProcess& worker() const { return *m_worker; }
        std::chrono::milliseconds timeLimit() const { return m_pool->timeLimit(); }
        // The worker finished its request cleanly and may serve another.
        void keep() { m_keep = true; }
        // Ends the worker now; how it ended.
        std::string end();

    private:
        RawWorkerPool* m_pool;
        std::unique_ptr<RawWorkerProcess> m_worker;
        bool m_keep = false;
    };

private:
    std::unique_ptr<RawWorkerProcess> acquire();
    // Ends the worker unless "keep" and the pool may use it again; how it ended.
    std::string release(std::unique_ptr<RawWorkerProcess> worker, bool keep);

    const Options m_options;
    // A copy of the pool in a forked child leaves the workers to this process.
    const pid_t m_owner;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<RawWorkerProcess>> m_idle;
    std::vector<RawWorkerProcess*> m_busy;
    // Lent workers, including those being started.
    std::size_t m_lent = 0;
    std::uint64_t m_started = 0;
    bool m_closed = false;
};

} // namespace quillo
