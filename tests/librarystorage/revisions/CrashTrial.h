#pragma once
// A crash trial of the folder revision store: a child process stores new
// HEAD revisions in a loop until it is killed with SIGKILL at a random
// moment; the reopened store must have a HEAD whose revision loads and
// whose content gives its id. Used by a test and by a benchmark tool.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LoopTest.h"

extern char** environ;

namespace quillo::test {

// The child's loop: never returns.
[[noreturn]] inline void storeHeadsUntilKilled(const std::filesystem::path& folder, int items)
{
    runInLoop([&] {
        auto store = openRevStorage(folder);
        LibraryRevision previous = store->head().isZero() ? sampleRevision(items)
                                                          : store->loadFullRevision(store->head());
        const std::string process = std::to_string(::getpid());
        for (int n = 1;; ++n) {
            LibraryRevision next = sampleRevision(items, {previous.info.hash},
                                                  {{Text("Seq"), Text(process + "/" + std::to_string(n))}},
                                                  {{n % items, "edit " + std::to_string(n)}});
            if (store->head().isZero())
                next = sampleRevision(items, {}, {{Text("Seq"), Text(process)}});
            store->storeNewHeadRevision(next, false);
            previous = std::move(next);
        }
    });
    std::_Exit(1);
}

// Starts `program` with `arguments` (argv[0] included).
inline pid_t spawnChild(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("Failed to start the child process");
    return pid;
}

inline void killChild(pid_t pid)
{
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Reopens the store: empty text when HEAD loads and matches its id, else what is wrong.
inline std::string checkReopened(const std::filesystem::path& folder, bool* hadHead = nullptr)
{
    std::string problem;
    runInLoop([&] {
        try {
            auto store = openRevStorage(folder);
            if (hadHead)
                *hadHead = !store->head().isZero();
            if (store->head().isZero())
                return;
            const LibraryRevision head = store->loadFullRevision(store->head());
            if (head.info.hash != store->head())
                problem = "the HEAD revision loads with another id";
            head.verifyHash();
        } catch (const std::exception& error) {
            problem = error.what();
        }
    });
    return problem;
}

} // namespace quillo::test
