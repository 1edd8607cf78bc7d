#pragma once
// Runs this benchmark program again under unshare in new namespaces, marked
// by QUILLO_BENCH_NETNS, and brings up the new network namespace's loopback
// with multicast on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace quillo::bench {

// Whether this run is the one in the new namespaces.
inline bool inBenchNamespaces() { return std::getenv("QUILLO_BENCH_NETNS") != nullptr; }

// This program again, with its arguments, under unshare with the flags
// (such as "-n" or "-m"); returns only when it cannot be started.
[[noreturn]] inline void restartInNamespaces(char** argv, std::initializer_list<const char*> unshareFlags)
{
    std::vector<std::string> words = {"unshare"};
    words.insert(words.end(), unshareFlags.begin(), unshareFlags.end());
    words.insert(words.end(), {"env", "QUILLO_BENCH_NETNS=1", std::filesystem::read_symlink("/proc/self/exe").string()});
    for (char** arg = argv + 1; *arg; ++arg)
        words.emplace_back(*arg);
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    std::perror("unshare");
    std::exit(1);
}

// The loopback up and multicast-capable; false when ip fails.
inline bool bringUpLoopback() { return std::system("ip link set lo up && ip link set lo multicast on") == 0; }

} // namespace quillo::bench
