/*
 * Holds the process-wide set, constant-initialised and so ready before dynamic initialisers run.
 */
#include "core/features/ExperimentalFeatures.h"

namespace quillo {

constinit Monitor<ExperimentalFeatureSet> g_experimentalFeatures;

} // namespace quillo
