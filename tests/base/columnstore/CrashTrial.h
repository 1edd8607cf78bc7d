#pragma once
// Kill trials of a column store: a child process writes, frees and flushes
// rows in rounds that follow from a seed, reporting each completed flush on
// a pipe; the parent kills it at a random moment, replays the same rounds in
// a model, reopens the store and checks every row. A used row must hold a
// value it had at the last reported flush or at the one that was under way;
// a row untouched since the last reported flush must hold its value.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ColumnStoreRows.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"

namespace quillo::test::crash {

constexpr std::uint32_t capacity = 64;
constexpr int items = 96;
constexpr int opsPerRound = 12;
const RowId emptyId{};

struct Cell {
    int item;
    std::uint64_t version;
    std::size_t length;
    bool operator==(const Cell&) const = default;
};

inline std::string valueOf(const Cell& cell)
{
    std::string value(cell.length, '\0');
    std::mt19937_64 random(cell.version * 1000 + static_cast<std::uint64_t>(cell.item));
    for (std::size_t i = 0; i < value.size(); i += 8) {
        auto word = random();
        for (std::size_t j = 0; j < 8 && i + j < value.size(); ++j)
            value[i + j] = static_cast<char>(word >> (8 * j));
    }
    return value;
}

// The rows after a number of rounds.
struct Model {
    std::map<std::uint64_t, Cell> rows;
    std::map<int, std::uint64_t> rowOfItem;
    std::uint64_t nextRow = 0;
    std::set<int> touched; // by the last round

    // One round; with a store, the same operations on it.
    void round(std::uint64_t seed, std::uint64_t number, BlobStore* store)
    {
        std::mt19937_64 random(seed * 1'000'003 + number);
        touched.clear();
        for (int op = 0; op < opsPerRound; ++op) {
            int item = static_cast<int>(random() % items);
            std::size_t length = random() % 10 == 0 ? 40'000 + random() % 20'000 : 1 + random() % 3000;
            bool freeIt = random() % 4 == 0;
            touched.insert(item);
            auto found = rowOfItem.find(item);
            if (found == rowOfItem.end()) {
                std::uint64_t row = nextRow++;
                Cell cell{item, number * 100 + static_cast<std::uint64_t>(op), length};
                if (store) {
                    auto allocated = store->allocRow(rowId(static_cast<std::uint64_t>(item)));
                    if (allocated != row)
                        std::abort();
                    store->column<1>().set(row, valueOf(cell));
                }
                rows[row] = cell;
                rowOfItem[item] = row;
            } else if (freeIt) {
                if (store)
                    store->deallocRow(found->second);
                rows.erase(found->second);
                rowOfItem.erase(found);
            } else {
                Cell cell{item, number * 100 + static_cast<std::uint64_t>(op), length};
                if (store)
                    store->column<1>().set(found->second, valueOf(cell));
                rows[found->second] = cell;
            }
        }
    }
};

// The child: rounds until killed, "n\n" on the descriptor after each flush.
[[noreturn]] inline void runChild(const std::filesystem::path& folder, std::uint64_t seed, int reportFd)
{
    setLogLevel(LogLevel::error);
    // Small caches: blocks are written back in the middle of rounds too.
    columnstore::setFragmentCacheLimit(512 * 1024);
    EventLoop loop;
    runTask([&] {
        BlobStore store(folder, capacity, emptyId);
        Model model;
        for (std::uint64_t number = 1;; ++number) {
            model.round(seed, number, &store);
            store.flush();
            auto line = std::to_string(number) + "\n";
            if (::write(reportFd, line.data(), line.size()) < 0)
                std::_Exit(3);
        }
    });
    loop.run();
    std::_Exit(2);
}

struct Outcome {
    std::uint64_t reportedRounds = 0;
    std::uint64_t discardedRows = 0;
    std::string failure; // empty when every row checks out
};

// Starts the child program (argv, with the seed and folder in the
// environment), kills it after the delay and checks the folder.
inline Outcome runTrial(const std::vector<std::string>& childArgs, const std::filesystem::path& folder,
                        std::uint64_t seed, std::chrono::microseconds killAfter)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 3);
        ::setenv("QUILLO_CRASH_CHILD_DIR", folder.c_str(), 1);
        ::setenv("QUILLO_CRASH_CHILD_SEED", std::to_string(seed).c_str(), 1);
        std::vector<char*> argv;
        for (const auto& arg : childArgs)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::_Exit(127);
    }
    ::close(fds[1]);
    std::this_thread::sleep_for(killAfter);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::string reported;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        reported.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    Outcome outcome;
    if (WIFEXITED(status))
        outcome.failure = "the child ended by itself with status " + std::to_string(WEXITSTATUS(status));
    auto end = reported.rfind('\n');
    if (end != std::string::npos) {
        auto start = reported.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        outcome.reportedRounds = std::stoull(reported.substr(start, end - start));
    }
    if (!outcome.failure.empty())
        return outcome;

    Model last, next;
    for (std::uint64_t number = 1; number <= outcome.reportedRounds; ++number)
        last.round(seed, number, nullptr);
    next = last;
    next.round(seed, outcome.reportedRounds + 1, nullptr);

    auto check = [&] {
        BlobStore store(folder, capacity, emptyId);
        const std::uint64_t rowCount = store.maxIndex() + 1;
        std::set<std::uint64_t> used;
        for (std::uint64_t row = 0; row < rowCount && outcome.failure.empty(); ++row) {
            auto id = store.column<0>()[row];
            if (id == emptyId)
                continue;
            used.insert(row);
            auto value = store.column<1>()[row];
            auto matches = [&](const Model& model) {
                auto found = model.rows.find(row);
                return found != model.rows.end() && id == rowId(static_cast<std::uint64_t>(found->second.item)) &&
                       value == valueOf(found->second);
            };
            if (!matches(last) && !matches(next))
                outcome.failure = "row " + std::to_string(row) + " holds a value it never had at a flush";
        }
        for (const auto& [row, cell] : last.rows)
            if (outcome.failure.empty() && !next.touched.count(cell.item) && !used.count(row))
                outcome.failure = "row " + std::to_string(row) + " lost its flushed value";
        outcome.discardedRows = last.rows.size() - std::min<std::size_t>(last.rows.size(), used.size());
        store.close();
    };
    std::exception_ptr error;
    EventLoop loop;
    runTask([&] {
        try {
            // Killed before the store existed, there is nothing to check.
            if (std::filesystem::exists(folder / "format.json"))
                check();
        } catch (...) {
            error = std::current_exception();
        }
        loop.exit();
    });
    loop.run();
    if (error)
        std::rethrow_exception(error);
    return outcome;
}

// For a program that may be started as the child: runs it when the
// environment asks for it.
inline void runChildIfAsked()
{
    const char* folder = std::getenv("QUILLO_CRASH_CHILD_DIR");
    const char* seed = std::getenv("QUILLO_CRASH_CHILD_SEED");
    if (folder && seed)
        runChild(folder, std::stoull(seed), 3);
}

} // namespace quillo::test::crash
