#pragma once
// Each thread's Little CMS context. Every colour-library call that takes a
// context gets the calling thread's; the library's errors go to the log.
#include <cstdint>

// The library's context type (cmsContext), declared without its header.
struct _cmsContext_struct;

namespace quillo {

using LCMSContext = ::_cmsContext_struct*;

// The calling thread's context, made on first use and deleted when the
// thread ends, after the thread's colour caches.
LCMSContext getLCMS();

// The error hook installed on every context: logs "LCMS error <code>: <text>".
void logLCMSError(LCMSContext context, std::uint32_t errorCode, const char* text);

namespace detail {
// Per-thread colour caches call this before they are built, so that the
// context outlives them (thread-local objects end in reverse order).
inline void ensureLCMSContext() { (void)getLCMS(); }
} // namespace detail

} // namespace quillo
