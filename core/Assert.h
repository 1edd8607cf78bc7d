#pragma once
// Internal checks: a violated invariant writes the fatal report and aborts.
// Outside data must never reach one of these; validate it and throw instead.
// Built with QUILLO_ASSERTIONS=0 the checks compile to nothing: the condition
// and the message are not evaluated, so they must not have side effects.
#include "core/process/FatalError.h"

#ifndef QUILLO_ASSERTIONS
#define QUILLO_ASSERTIONS 1
#endif

#if QUILLO_ASSERTIONS
#define QUILLO_ASSERT(condition, message)                                              \
    do {                                                                               \
        if (!(condition)) [[unlikely]]                                                 \
            ::quillo::internalError((message), __FILE__, __LINE__);                    \
    } while (false)
#else
#define QUILLO_ASSERT(condition, message)                                              \
    do {                                                                               \
        (void)sizeof(!(condition));                                                    \
    } while (false)
#endif

#define QUILLO_UNREACHABLE(message) ::quillo::internalError((message), __FILE__, __LINE__)
