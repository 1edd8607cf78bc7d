#pragma once
// Programs a benchmark starts and runs: one started in the background with
// its output in a log file and ended by the benchmark (or by its death), and
// a shell command run to its end with its output read.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillo::bench {

// A program running in the background; ended (SIGTERM, then SIGKILL after
// a while) when this goes.
class ChildProcess {
public:
    ChildProcess() = default;
    // It ends with this process too (SIGTERM when the benchmark dies).
    ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& log)
    {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const std::string logPath = log.string();
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("Cannot start " + arguments.front());
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(127);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0)
                ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() { stop(); }
    ChildProcess(ChildProcess&& other) noexcept : m_pid(other.m_pid) { other.m_pid = -1; }
    ChildProcess& operator=(ChildProcess&& other) noexcept
    {
        if (this != &other) {
            stop();
            m_pid = other.m_pid;
            other.m_pid = -1;
        }
        return *this;
    }

    pid_t pid() const { return m_pid; }
    // Whether it still runs; one that ended is reaped.
    bool running()
    {
        if (m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) != 0)
            m_pid = -1;
        return m_pid > 0;
    }

    // Sends the signal and waits up to ten seconds for the end, then kills.
    void stop(int signal = SIGTERM)
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signal);
        for (int wait = 0; wait < 1000; ++wait) {
            if (::waitpid(m_pid, nullptr, WNOHANG) != 0) {
                m_pid = -1;
                return;
            }
            ::usleep(10'000);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// A word quoted for the shell.
inline std::string shellQuoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a command with bash (pipefail set); whether it succeeded.
inline bool runShell(const std::string& command)
{
    return std::system(("bash -o pipefail -c " + shellQuoted(command)).c_str()) == 0;
}

// What a shell command prints on its standard output.
inline std::string shellOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[8192];
        while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, read);
        ::pclose(pipe);
    }
    return output;
}

} // namespace quillo::bench
