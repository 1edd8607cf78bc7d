/*
 * Checks a queue of per-file jobs whose results are fetched by URL. The tests add files, let the
 * workers run by yielding, and hold jobs at gates so that the order of start, finish and fetch is
 * under control. Everything runs as cooperating tasks in one loop, so a test has to yield or wait
 * before it can see progress.
 */
#include "filesystem/io/FileProcessor.h"

#include <map>

#include <gtest/gtest.h>

#include "core/runtime/ManualEvent.h"
#include "support/LoopTest.h"

namespace quillo {
namespace {

using test::runInLoop;

// The name comes back from URL::name(), which Gates uses as its key.
URL url(const std::string& name) { return URL::parse("file:///" + name); }

// Jobs that wait until the test opens their gate.
class Gates {
public:
    // Notes the start before waiting, so started lists jobs that have begun, finished or not.
    // References into m_gates stay valid while other jobs insert, as std::map does not move its
    // elements. For "c" with factor 2 the result is "cx2".
    std::string run(const URL& file, const int& factor)
    {
        started.push_back(file.name());
        auto& gate = m_gates[file.name()];
        if (!gate)
            gate = std::make_unique<ManualEvent>();
        // The flag decides, not the event: a gate opened before its job starts lets the job
        // through without waiting.
        while (!m_open[file.name()])
            gate->waitUninterruptible();
        return file.name() + "x" + std::to_string(factor);
    }
    void open(const std::string& name)
    {
        // Set before the event goes out, since a woken job looks at the flag again. If the job has
        // not started, there is no event yet and the flag alone is enough.
        m_open[name] = true;
        auto& gate = m_gates[name];
        if (gate)
            gate->emit();
    }
    std::vector<std::string> started;

private:
    std::map<std::string, std::unique_ptr<ManualEvent>> m_gates;
    std::map<std::string, bool> m_open;
};

// Gives other tasks 20 turns to run. No clock is involved, and a job waiting at a closed gate
// stays there.
void settle()
{
    for (int i = 0; i < 20; ++i)
        yield();
}

// 1000 files need a capacity of 1024, as 512 is too small. Adding them in one call counts as a
// single input event, not one for each file.
TEST(FileProcessor, CapacityGrowsByDoublingAndWorkersWakeOnce)
{
    runInLoop([] {
        FileProcessor<int, int> processor([](const URL&, const int& n) { return n; });
        std::vector<URL> urls;
        for (int i = 0; i < 1000; ++i)
            urls.push_back(url(std::string("f").append(std::to_string(i))));
        std::uint64_t before = processor.inputEvents();
        processor.addFiles(urls, 7);
        EXPECT_EQ(processor.capacity(), 1024u);
        EXPECT_EQ(processor.inputEvents(), before + 1);
        // The last file added; once its result is there, the queue has been emptied.
        EXPECT_EQ(processor.result(url("f999")), 7);
        EXPECT_EQ(processor.queued(), 0u);
        processor.finalize();
    });
}

TEST(FileProcessor, AResultWaitsForItsOwnJob)
{
    runInLoop([] {
        // Declared before the processor and so destroyed after it, because the workers' function
        // holds a reference to it.
        Gates gates;
        FileProcessor<std::string, int> processor(
            [&](const URL& file, const int& factor) { return gates.run(file, factor); });
        processor.addFiles({url("a"), url("b"), url("c")}, 2);
        settle();
        EXPECT_EQ(gates.started, (std::vector<std::string>{"a", "b"})); // two workers

        std::string result;
        Task asker = runTask([&] { result = processor.result(url("c")); });
        gates.open("b");
        settle();
        EXPECT_EQ(gates.started, (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_TRUE(processor.hasResult(url("b")));
        // The result of "b" is ready, but the asker wants "c" and has to go on waiting, though it
        // may have been woken.
        EXPECT_TRUE(result.empty());
        gates.open("c");
        asker.join();
        EXPECT_EQ(result, "cx2");
        gates.open("a");
        EXPECT_EQ(processor.result(url("a")), "ax2");
    });
}

// "a" and "b" occupy both workers, so "c" and "d" are still queued when finalize starts; it drops
// them at once, then blocks until the running two are done.
TEST(FileProcessor, FinalizeDropsQueuedJobsAndWaitsForRunningOnes)
{
    runInLoop([] {
        Gates gates;
        FileProcessor<std::string, int> processor(
            [&](const URL& file, const int& factor) { return gates.run(file, factor); });
        processor.addFiles({url("a"), url("b"), url("c"), url("d")}, 1);
        settle();
        bool finalized = false;
        Task finalizer = runTask([&] {
            processor.finalize();
            finalized = true;
        });
        settle();
        EXPECT_FALSE(finalized);
        EXPECT_EQ(processor.queued(), 0u);
        gates.open("a");
        gates.open("b");
        finalizer.join();
        EXPECT_TRUE(finalized);
        EXPECT_EQ(gates.started, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(processor.result(url("a")), "ax1");
        // A dropped job will never have a result, so asking for it has to throw instead of waiting
        // forever.
        EXPECT_THROW(processor.result(url("c")), std::runtime_error);
    });
}

TEST(FileProcessor, ALaterResultReplacesAnEarlierOne)
{
    runInLoop([] {
        int calls = 0;
        FileProcessor<int> processor([&](const URL&) { return ++calls; });
        processor.addFiles({url("a")});
        EXPECT_EQ(processor.result(url("a")), 1);
        processor.addFiles({url("a")});
        // Needed because the first result is still stored: without these turns, result() could
        // return 1 before the second job has run.
        settle();
        EXPECT_EQ(processor.result(url("a")), 2);
    });
}

} // namespace
} // namespace quillo
