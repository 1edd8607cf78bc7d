/*
 * Prepares the process in two independent steps: raising the soft limit of open files and
 * installing handlers for fault signals. The handler bypasses the logger and writes its report
 * straight to standard error in a similar line format, then aborts. Faults that come before
 * setupErrorHandling has run get no such report.
 */
#include "core/process/ProcessSetup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

#include "core/log/Log.h"

namespace quillo {
namespace {

constexpr LogChannel logger("quillo.core.process");
constexpr rlim_t wantedFileLimit = 4096;

// Everything below runs inside a signal handler: no allocation, no locks,
// only write(2) of text formatted into fixed buffers.
thread_local volatile sig_atomic_t t_inFaultHandler = 0;

// write may take only part of the text, so the loop goes on with the rest: after 50 of 80 bytes,
// the next call offers 30. An interrupted call is repeated; on another error the remaining text is
// dropped.
void writeText(const char* text, size_t length)
{
    while (length > 0) {
        ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void writeText(const char* text) { writeText(text, std::strlen(text)); }

void writeLine(const char* text)
{
    writeText("[FATAL] [quillo.core.process] ");
    writeText(text);
    writeText("\n");
}

// "   Failing address: 0x" and 16 upper-case hexadecimal digits.
void writeFailingAddress(const void* address)
{
    char buffer[64] = "   Failing address: 0x";
    size_t pos = std::strlen(buffer);
    auto value = reinterpret_cast<std::uintptr_t>(address);
    // Takes four bits at a time from the top, which keeps leading zeros: 0x1F ends in 001F after
    // twelve more zeros.
    for (int shift = 60; shift >= 0; shift -= 4)
        buffer[pos++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
    buffer[pos] = 0;
    writeLine(buffer);
}

const char* faultKind(int signal)
{
    switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGILL: return "illegal instruction error";
    case SIGFPE: return "floating-point exception";
    }
    return "fault";
}

void faultHandler(int signal, siginfo_t* info, void*)
{
    if (t_inFaultHandler) {
        // A fault inside the report: returning would re-run the faulting
        // instruction forever, so end the process with the default action.
        std::signal(signal, SIG_DFL);
        std::abort();
    }
    t_inFaultHandler = 1;

    writeLine("");
    char line[128] = "An unrecoverable ";
    // strncat adds its terminator beyond the count it is given, hence the extra 1 taken off.
    std::strncat(line, faultKind(signal), sizeof(line) - std::strlen(line) - 1);
    std::strncat(line, " was encountered.", sizeof(line) - std::strlen(line) - 1);
    writeLine(line);
    writeFailingAddress(info ? info->si_addr : nullptr);
    writeLine("   Callstack:");
    void* frames[64];
    int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);

    // Restores the default action, so that abort does not run a SIGABRT handler installed
    // elsewhere.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

} // namespace

rlim_t chooseFileLimit(rlim_t soft, rlim_t hard)
{
    // Limits of 1024 soft and 8192 hard give 4096; 256 and 1024 give 1024. An unlimited soft value
    // compares as larger than 4096 and is left alone.
    if (soft >= wantedFileLimit)
        return 0;
    return hard < wantedFileLimit ? hard : wantedFileLimit;
}

void setProcessLimits()
{
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        logger.error("Failed to get FD limit");
        return;
    }
    rlim_t soft = chooseFileLimit(limits.rlim_cur, limits.rlim_max);
    if (soft == 0)
        return;
    // Only the soft limit changes; the hard one goes back as it was read.
    limits.rlim_cur = soft;
    if (::setrlimit(RLIMIT_NOFILE, &limits) != 0)
        logger.error("Failed to set FD limit to {} of {}", soft, limits.rlim_max);
}

void setupErrorHandling()
{
    // backtrace() loads its unwinder on first use; do that now, outside any handler.
    void* warmup[1];
    ::backtrace(warmup, 1);

    struct sigaction action {};
    action.sa_sigaction = faultHandler;
    // SA_NODEFER keeps the signal unblocked while its handler runs, so a second fault enters
    // faultHandler again and reaches the t_inFaultHandler check.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        ::sigaction(signal, &action, nullptr);
}

} // namespace quillo
