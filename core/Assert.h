#pragma once
// Internal checks: a violated invariant writes the fatal report and aborts.
// Outside data must never reach one of these; validate it and throw instead.
#include "core/process/FatalError.h"

#define QUILLO_ASSERT(condition, message)                                              \
    do {                                                                               \
        if (!(condition)) [[unlikely]]                                                 \
            ::quillo::internalError((message), __FILE__, __LINE__);                    \
    } while (false)

#define QUILLO_UNREACHABLE(message) ::quillo::internalError((message), __FILE__, __LINE__)
