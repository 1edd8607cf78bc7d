#pragma once
#include <sys/resource.h>

namespace quillo {

// Raises the soft limit of open files to 4096 (never above the hard limit).
void setProcessLimits();

// The limit that setProcessLimits chooses for given current limits; 0 means leave it.
rlim_t chooseFileLimit(rlim_t soft, rlim_t hard);

// Installs the fault-signal handlers that write the fatal report and abort.
void setupErrorHandling();

} // namespace quillo
