/*
 * Declares the log channel that moveWithRetry sends its warnings to.
 */
#pragma once
#include "core/log/Log.h"

namespace quillo {

inline constexpr LogChannel columnStoreLog{"nurvel.container.columnstore"};

} // namespace quillo
