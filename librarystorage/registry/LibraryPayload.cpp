/*
 * Gives each payload state a short fixed name.
 */
#include "librarystorage/registry/LibraryPayload.h"

namespace quillo::registry {

std::string_view payloadStateName(PayloadState state)
{
    // With no default label, compilers can warn when a new state lacks a name; a value outside the
    // enumerators falls through to "unknown".
    switch (state) {
    case PayloadState::open: return "open";
    case PayloadState::suspending: return "suspending";
    case PayloadState::suspended: return "suspended";
    case PayloadState::resuming: return "resuming";
    case PayloadState::failed: return "failed";
    case PayloadState::closing: return "closing";
    case PayloadState::closed: return "closed";
    }
    return "unknown";
}

} // namespace quillo::registry
